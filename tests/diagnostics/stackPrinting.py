#!/usr/bin/env python3
"""The Smalltalk stack that vmFatalError prints, on built images run by the native runner: the
cases of stackCases.py as golden text (addresses masked), each ending with status 255 (exit -1).

usage: stackPrinting.py MKIMAGE PEMRAX_RUN WORKDIR"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stackCases  # noqa: E402


def main():
    mkimage, runner, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    fixture = os.path.join(work, "stackFixture.st")
    with open(fixture, "w") as f:
        f.write(stackCases.FIXTURE)
    failed = 0
    for number, (name, expression, expected) in enumerate(stackCases.CASES):
        image = os.path.join(work, "stack%d.image" % number)
        subprocess.run([mkimage, "-o", image, fixture, "--eval", expression], check=True)
        p = subprocess.run([runner, image], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        got = stackCases.masked(p.stdout)
        if p.returncode != 255 or got != expected:
            failed += 1
            print("FAIL %s: status %d\n  expected %r\n  got      %r\n  output %r" % (name, p.returncode, expected, got,
                                                                               p.stdout[-2000:]))
        else:
            print("ok   %s" % name)
    print("%d passed, %d failed" % (len(stackCases.CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
