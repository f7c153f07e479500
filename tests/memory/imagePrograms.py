#!/usr/bin/env python3
"""The collector and the snapshot through built images: allocation-heavy programs give the right
answers, also under the stress switch of the native test build (a young collection at every
allocation, a full one every Nth, a heap check after each); a snapshot taken by a running image
resumes with true, holds only live objects and loads again.

usage: imagePrograms.py PEMRAX_EVAL PEMRAX_RUN MKIMAGE WORKDIR [--stress]"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(HERE, "gcPrograms.st")

# (name, expression, expected printString, also under stress with this expression or None)
CASES = [
    ("binary trees depth 16", "(TreeNode depth: 16) count", "131071", "(TreeNode depth: 11) count"),
    ("long OrderedCollection",
     "| oc | oc := OrderedCollection new. 1 to: 200000 do: [:i | oc add: i printString]. "
     "(oc inject: 0 into: [:a :s | a + s size]) - 1088895",
     "0",
     "| oc | oc := OrderedCollection new. 1 to: 2000 do: [:i | oc add: i printString]. "
     "(oc inject: 0 into: [:a :s | a + s size]) - 6893"),
    ("large strings",
     "| s t | s := String new: 3000000 withAll: $a. t := s , s. {t size. t last. (t at: 4000000)}",
     "#(6000000 $a $a)", "| s | s := String new: 100000 withAll: $b. (s , s) size"),
    ("many large objects die",
     "| keep | keep := Array new: 10. 1 to: 300 do: [:i | keep at: i \\\\ 10 + 1 put: (Array new: 100000)]. "
     "(keep inject: 0 into: [:a :e | a + e size])",
     "1000000", None),
    ("identity hashes survive collections",
     "| objs hashes | objs := (1 to: 500) collect: [:i | Object new]. hashes := objs collect: [:o | o identityHash]. "
     "Smalltalk garbageCollect. 1 to: 20000 do: [:i | Array new: 5]. Smalltalk garbageCollect. "
     "(objs collect: [:o | o identityHash]) = hashes",
     "true", "| o h | o := Object new. h := o identityHash. Smalltalk garbageCollect. o identityHash = h"),
    ("weak slots",
     "| w o | o := Object new. w := WeakArray new: 3. w at: 1 put: o. w at: 2 put: Object new. w at: 3 put: 3. "
     "Smalltalk garbageCollect. {(w at: 1) == o. w at: 2. w at: 3}",
     "#(true nil 3)",
     "| w o | o := Object new. w := WeakArray new: 2. w at: 1 put: o. w at: 2 put: Object new. "
     "Smalltalk garbageCollect. {(w at: 1) == o. w at: 2}"),
]

CASES.append(
    ("named collector primitives",
     "| o | o := Object new. {Smalltalk isYoung: o. Smalltalk isYoung: Smalltalk. Smalltalk isYoung: 3. "
     "Smalltalk forceTenure == Smalltalk. Smalltalk garbageCollectMost > 0. Smalltalk isYoung: o}",
     "#(true false #failed true true false)", None))

SNAPSHOT = ("| keep | keep := (1 to: 1000) collect: [:i | i printString]. 1 to: 50000 do: [:i | Array new: 10]. "
            "Smalltalk snapshotPrimitive ifTrue: [#resumed -> (keep at: 777)] ifFalse: [#saved]")


def run(command, env=None, timeout=600):
    merged = dict(os.environ)
    merged.update(env or {})
    p = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=merged, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.strip(), p.stderr.strip()


def main():
    evaluate, runner, mkimage, work = sys.argv[1:5]
    stress = "--stress" in sys.argv[5:]
    os.makedirs(work, exist_ok=True)
    failures = passed = 0

    def check(name, ok, detail):
        nonlocal failures, passed
        if ok:
            passed += 1
        else:
            failures += 1
            print("FAIL %s: %s" % (name, detail))

    for name, expression, expected, stressed in CASES:
        if not stress:
            code, out, err = run([evaluate, PROGRAMS, expression])
            check(name, code == 0 and out == expected,
                  "status %d, out %r, expected %r, err %r" % (code, out, expected, err[-2000:]))
        elif stressed is not None:
            # A smaller version of the program, which must answer under stress what it answers without.
            plainCode, plainOut, _ = run([evaluate, PROGRAMS, stressed])
            code, out, err = run([evaluate, PROGRAMS, stressed], {"PEMRAX_GC_STRESS": "25"})
            check(name + " (stress)", plainCode == 0 and code == 0 and out == plainOut,
                  "status %d, out %r, without stress %r, err %r" % (code, out, plainOut, err[-2000:]))

    image = os.path.join(work, "snapshot.image")
    env = {"PEMRAX_GC_STRESS": "25"} if stress else {}
    code, out, err = run([mkimage, "-o", image, PROGRAMS, "--eval", SNAPSHOT])
    check("snapshot: build", code == 0, err)
    built = os.path.getsize(image)
    code, out, err = run([runner, image], env)
    check("snapshot: the running image gets false", code == 0 and out == "#saved", "%d %r %r" % (code, out, err))
    saved = os.path.getsize(image)
    # 50000 dead Arrays of 10 slots (2.2 MB) were made before the snapshot: none of them is in it.
    check("snapshot: only live objects", saved < built + 100000, "built %d, saved %d" % (built, saved))
    check("snapshot: no temporary left", not os.path.exists(image + ".tmp"), "found " + image + ".tmp")
    code, out, err = run([runner, image], env)
    check("snapshot: the saved image resumes with true", code == 0 and out == "#resumed->'777'", "%d %r %r" % (code, out, err))

    print("%d passed, %d failed" % (passed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
