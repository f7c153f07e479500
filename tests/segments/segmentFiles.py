#!/usr/bin/env python3
"""Image segments through a built image and files, read by a reader written apart from the machine.

Run 1 stores a graph (Strings, a ByteArray, a Float, large integers, an instance of a class without
a compact index, a three-word-header Array closing a cycle, nil, and a String a global also holds),
writes the segment's words to stored.seg, the number of out-pointers to stored.info, and saves
itself (the out-pointers survive in the snapshot). This script then reads stored.seg with struct:
the version word (6502, high byte from the first word of "doesNotUnderstand:" in this byte order),
the chunk walk, every reference landing on an object start or an out-pointers slot, the bytes of
the Strings and numbers. It writes the same segment in the other byte order (each word swapped,
byte-object bodies kept as bytes, the other machine's version word) and hostile variants. Run 2
loads each file, collects after each, and saves again; the saved image must pass checkimage.py
and resume (run 3) with the same answers.

usage: segmentFiles.py MKIMAGE PEMRAX_RUN WORKDIR [--stress]"""
import math
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'imagecheck'))
import checkimage  # noqa: E402  (the image decoder written apart from the machine)

VERSION = 6502
OUT_TAG = 0x80000000

FLOAT = math.sqrt(3.5)
LARGE = 2 ** 100
NEGATIVE = 2 ** 64

PROGRAM = """| g big s outs load results |
g := {'a String' copy. #[0 1 2 3 254 255] copy. 'odd' copy. 3.5 sqrt. 2 raisedTo: 100. (2 raisedTo: 64) negated.
	ImageSegment new. Array new: 100. nil}.
big := g at: 8. big at: 100 put: g. big := nil.
Smalltalk at: #SegmentFileOutside put: 'kept outside' copy.
g at: 9 put: (Smalltalk at: #SegmentFileOutside).
s := ImageSegment storeRoots: {g}.
g := nil.
s writeWordsTo: '%(work)s/stored.seg'.
HostFile write: s outPointers size printString to: '%(work)s/stored.info'.
outs := s outPointers.
s := nil.
Smalltalk snapshotPrimitive
	ifFalse: [#saved]
	ifTrue: [
		load := [:name | | segment |
			segment := ImageSegment readWordsFrom: '%(work)s/', name outPointers: outs.
			(segment primitiveLoad: segment words outPointers: outs) ifNil: [#failed] ifNotNil: [:roots | roots first]].
		results := OrderedCollection new.
		#('stored.seg' 'other.seg') do: [:name | | r |
			r := load value: name.
			results add: (r isSymbol ifTrue: [r] ifFalse: [
				{r first. (r at: 2) asArray. r third. (r at: 4) printString. (r at: 5) printString.
				 (r at: 6) printString. (r at: 7) class name. (r at: 8) size. (r at: 8) last == r.
				 (r at: 9) == (Smalltalk at: #SegmentFileOutside). r first == (load value: name)} printString]).
			Smalltalk garbageCollect].
		#(%(hostile)s) do: [:name | results add: (load value: name). Smalltalk garbageCollect].
		Smalltalk snapshotPrimitive.
		results asArray]
"""


def expected_loaded():
    return ("#('a String' #(0 1 2 3 254 255) 'odd' '%r' '%d' '%d' #ImageSegment 100 true true false)"
            % (FLOAT, LARGE, -NEGATIVE))


# ---- the segment as a reader outside the machine sees it -------------------------------------------

def version_word(byteorder):
    """6502 and the high byte of the selector's first word as that byte order reads it."""
    return VERSION | (int.from_bytes(b'does', byteorder) & 0xFF000000)


class Segment:
    def __init__(self, data):
        if len(data) % 4:
            raise ValueError('not whole words')
        self.words = list(struct.unpack('<%dI' % (len(data) // 4), data))
        self.objects = []  # (chunk start, header index, header type, byte size from the base header)
        i = 1
        while i < len(self.words):
            word = self.words[i]
            kind = word & 3
            if kind == 2:
                raise ValueError('a free chunk at word %d' % i)
            extra = {0: 2, 1: 1, 3: 0}[kind]
            h = i + extra
            header = self.words[h]
            if header & 3 != kind:
                raise ValueError('header words disagree at word %d' % i)
            size = self.words[i] & ~3 if kind == 0 else header & 0xFC
            if size < 4 or h + size // 4 > len(self.words):
                raise ValueError('a chunk of size %d at word %d' % (size, i))
            self.objects.append((i, h, kind, size))
            i = h + size // 4
        if i != len(self.words):
            raise ValueError('the chunks do not end at the segment end')
        self.offsets = {4 * (h + 1): n for n, (_, h, _, _) in enumerate(self.objects)}

    def header(self, n):
        return self.words[self.objects[n][1]]

    def format(self, n):
        return (self.header(n) >> 8) & 15

    def body(self, n):
        _, h, _, size = self.objects[n]
        return range(h + 1, h + size // 4)

    def byte_ranges(self):
        """Word indices whose bytes are bytes (byte objects, the bytecodes of methods)."""
        for n in range(len(self.objects)):
            f = self.format(n)
            body = self.body(n)
            if f >= 12:
                first = self.words[body[0]]
                literals = (first >> 10) & 0xFF if first & 1 else 0  # header value bits 9-16
                yield body[1 + literals:]
            elif f >= 8:
                yield body

    def reference_fields(self, n):
        """Word indices holding references: the class word and the traced slots."""
        start, h, kind, _ = self.objects[n]
        fields = [h - 1] if kind in (0, 1) else []
        f, body = self.format(n), self.body(n)
        compact = (self.header(n) >> 12) & 31
        if f <= 4:
            if f == 3 and compact in (13, 14):  # a context: up to its stack pointer
                sp = self.words[body[2]]
                depth = sp >> 1 if sp & 1 and sp < 2 ** 31 else 0
                body = body[:min(len(body), 6 + depth)]
            fields += list(body)
        elif f >= 12:
            first = self.words[body[0]]
            literals = (first >> 10) & 0xFF if first & 1 else 0
            fields += list(body[:1 + literals])
        return fields

    def byte_objects(self):
        for n in range(len(self.objects)):
            f = self.format(n)
            if 8 <= f <= 11:
                raw = struct.pack('<%dI' % len(self.body(n)), *(self.words[i] for i in self.body(n)))
                yield raw[:len(raw) - (f & 3)]

    def other_byte_order(self):
        """The bytes the same segment has when a machine of the other byte order wrote it."""
        as_bytes = set()
        for r in self.byte_ranges():
            as_bytes.update(r)
        out = bytearray(struct.pack('>I', version_word('big')))
        for i in range(1, len(self.words)):
            w = self.words[i]
            out += struct.pack('<I', w) if i in as_bytes else struct.pack('>I', w)
        return bytes(out)

    def data(self):
        return struct.pack('<%dI' % len(self.words), *self.words)


def read_checks(seg, out_count):
    """What every stored segment must satisfy; a list of faults."""
    faults = []
    if seg.words[0] != version_word('little'):
        faults.append('version word %#x' % seg.words[0])
    for n in range(len(seg.objects)):
        if seg.header(n) & 0xC0000000:
            faults.append('object %d has its mark or root bit set' % n)
        for i in seg.reference_fields(n):
            v = seg.words[i]
            if i == seg.objects[n][1] - 1:
                v &= ~3  # a class word keeps its header type
            elif v & 1:
                continue
            if v & 2:
                faults.append('word %d: type bits 2' % i)
            elif v & OUT_TAG:
                slot = (v & ~OUT_TAG) // 4
                if (v & ~OUT_TAG) % 4 or not 1 <= slot <= out_count:
                    faults.append('word %d: out-pointer %#x of %d' % (i, v, out_count))
            elif v not in seg.offsets:
                faults.append('word %d: offset %#x is no object start' % (i, v))
    found = set(seg.byte_objects())
    for wanted in (b'a String', b'odd', bytes([0, 1, 2, 3, 254, 255]), LARGE.to_bytes(13, 'little'),
                   NEGATIVE.to_bytes(9, 'little')):
        if wanted not in found:
            faults.append('no byte object %r' % wanted)
    if b'kept outside' in found:
        faults.append('the String a global holds was copied')
    bits = struct.unpack('>II', struct.pack('>d', FLOAT))
    floats = [n for n in range(len(seg.objects)) if seg.format(n) == 6 and
              tuple(seg.words[i] for i in seg.body(n)) == bits]
    if len(floats) != 1:
        faults.append('the Float is there %d times' % len(floats))
    return faults


# ---- hostile variants ------------------------------------------------------------------------------

def hostile_variants(seg, out_count):
    g = 1  # the roots Array is object 0, the graph's Array object 1
    g_slot = lambda k: seg.objects[g][1] + k  # noqa: E731  (slot k, from 1)
    string = next(n for n in range(len(seg.objects)) if 8 <= seg.format(n) <= 11)
    with_class_word = next(n for n in range(2, len(seg.objects)) if seg.objects[n][2] == 1)
    three_word = next(n for n in range(2, len(seg.objects)) if seg.objects[n][2] == 0)
    short = next(n for n in range(2, len(seg.objects)) if seg.objects[n][2] == 3)
    multiword = next(n for n in range(2, len(seg.objects)) if len(seg.body(n)) >= 2)
    oop = lambda n: 4 * (seg.objects[n][1] + 1)  # noqa: E731

    def variant(change):
        words = list(seg.words)
        change(words)
        return struct.pack('<%dI' % len(words), *words)

    def put(index, value):
        return lambda w: w.__setitem__(index, value)

    out_ref = next(k for k in range(1, 10) if seg.words[g_slot(k)] & OUT_TAG and seg.words[g_slot(k)] & 1 == 0)
    return [
        ('past-end', variant(put(g_slot(1), 4 * (len(seg.words) + 3)))),
        ('middle', variant(put(g_slot(1), oop(multiword) + 4))),
        ('unaligned', variant(put(g_slot(1), oop(string) + 2))),
        ('non-class', variant(put(seg.objects[with_class_word][1] - 1, oop(string) | 1))),
        ('size-zero', variant(put(seg.objects[three_word][0], 0))),
        ('out-beyond', variant(put(g_slot(out_ref), OUT_TAG | 4 * (out_count + 1)))),
        ('compact-zero', variant(put(seg.objects[short][1], seg.header(short) & ~0x1F000))),
        ('version', variant(put(0, 0x12345678))),
        ('truncated', seg.data()[:-4]),
    ]


# ---- the runs ----------------------------------------------------------------------------------------

def run(command, env, timeout=900):
    merged = dict(os.environ)
    merged.update(env)
    p = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=merged, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout.strip(), p.stderr.strip()


def main():
    mkimage, runner, work = sys.argv[1:4]
    env = {'PEMRAX_GC_STRESS': '25'} if '--stress' in sys.argv[4:] else {}
    os.makedirs(work, exist_ok=True)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    passed = failed = 0

    def check(name, ok, detail=''):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print('FAIL %s %s' % (name, detail))
        return ok

    # The hostile names are fixed before run 1 builds them into the program.
    names = ['past-end', 'middle', 'unaligned', 'non-class', 'size-zero', 'out-beyond', 'compact-zero', 'version',
             'truncated']
    image = os.path.join(work, 'segments.image')
    program = PROGRAM % {'work': work, 'hostile': ' '.join("'%s.seg'" % n for n in names)}
    code, out, err = run([mkimage, '-o', image, '--eval', program], {})
    if not check('build the image', code == 0, err):
        return 1
    code, out, err = run([runner, image], env)
    if not check('run 1 stores and saves', code == 0 and out == '#saved', '%d %r %r' % (code, out, err[-2000:])):
        return 1

    data = open(os.path.join(work, 'stored.seg'), 'rb').read()
    out_count = int(open(os.path.join(work, 'stored.info')).read())
    try:
        seg = Segment(data)
    except ValueError as e:
        check('the chunk walk', False, str(e))
        return 1
    for fault in read_checks(seg, out_count):
        check('the stored segment', False, fault)
    check('the stored segment reads as expected', not read_checks(seg, out_count))
    other = seg.other_byte_order()
    check('the other byte order differs', other != data and len(other) == len(data))
    open(os.path.join(work, 'other.seg'), 'wb').write(other)
    variants = hostile_variants(seg, out_count)
    check('one file for each hostile name', [v[0] for v in variants] == names)
    for name, content in variants:
        open(os.path.join(work, name + '.seg'), 'wb').write(content)

    code, out, err = run([runner, image], env)
    loaded = expected_loaded()
    expected = '#(%s %s %s)' % (quoted(loaded), quoted(loaded), ' '.join('#failed' for _ in variants))
    check('run 2 loads both byte orders and refuses every hostile file', code == 0 and out == expected,
          '\n  got      %d %r\n  expected %r\n  %s' % (code, out, expected, err[-2000:]))
    check_tool = subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'imagecheck', 'checkimage.py'), image,
                                 '--no-hash-sequence', '--quiet'], capture_output=True, text=True)
    check('the image saved after them passes checkimage.py', check_tool.returncode == 0,
          check_tool.stdout[-2000:] + check_tool.stderr[-2000:])
    code, out3, err = run([runner, image], env)
    check('the saved image resumes with the same answers', code == 0 and out3 == out, '%d %r %r' % (code, out3, err))
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


def quoted(text):
    """A String's printString."""
    return "'" + text.replace("'", "''") + "'"


if __name__ == '__main__':
    sys.exit(main())
