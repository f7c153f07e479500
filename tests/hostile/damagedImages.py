#!/usr/bin/env python3
"""Hostile images: an image the builder makes, damaged one way at a time, run by the machine.

Each damage below changes a few words of a good image (a header bit, a special object, a class
slot, a method header, the active context) the way a bit flip or a hand edit would. The machine
must end each run with "image file is corrupt: <the reason>" and a failure status, or, for the
damages it can live with, give the good image's answer: never a signal, a hang or a silent exit.

usage: damagedImages.py MKIMAGE RUNNER WORKDIR [--wine WINE]
RUNNER is pemrax-run, or Pemrax.exe when --wine is given (the image is then passed as
"-headless IMAGE" and the answer is read from the log the tool image writes to stdout)."""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'imagecheck'))
import checkimage  # noqa: E402  (the image decoder written apart from the builder)

EXPRESSION = "Smalltalk garbageCollect. ((1 to: 10) inject: 0 into: [:a :b | a + b]) printString , 'x' , (3/4) printString"
ANSWER = "55x3/4"


class Damageable:
    """A good image decoded, with word access by oop for the damages to use."""

    def __init__(self, path):
        self.image = checkimage.Image(path)
        self.check = checkimage.Checker(self.image, hash_sequence=False)
        self.check.check()
        if self.check.errors:
            raise SystemExit('damagedImages: the good image fails its check: %s' % self.check.errors[:3])
        self.data = bytearray(open(path, 'rb').read())
        self.special = self.check.special
        self.nil = self.special[0]

    def offset(self, address):
        return self.image.start + self.image.header_size + (address - self.image.old_base)

    def word(self, address):
        return struct.unpack_from('<I', self.data, self.offset(address))[0]

    def put(self, address, value):
        struct.pack_into('<I', self.data, self.offset(address), value & 0xFFFFFFFF)

    def slot_address(self, oop, i):
        return oop + 4 + 4 * i

    def slot(self, oop, i):
        return self.word(self.slot_address(oop, i))

    def put_slot(self, oop, i, value):
        self.put(self.slot_address(oop, i), value)

    def put_special(self, i, value):
        self.put_slot(self.image.special_oop, i, value)

    def class_named(self, name):
        for oop in self.check.order:
            if self.check.class_name(oop) == name and \
                    self.check.name_of_class_of(self.check.class_of(oop)) == 'Metaclass':
                return oop
        raise SystemExit('damagedImages: no class %s in the image' % name)

    def instance_of(self, class_name, minimum_slots=0):
        for oop in self.check.order:
            if self.check.name_of_class_of(oop) == class_name and self.check.slots(oop) >= minimum_slots:
                return oop
        raise SystemExit('damagedImages: no %s in the image' % class_name)

    def method_of(self, class_name, selector):
        md = self.slot(self.class_named(class_name), 1)
        methods = self.slot(md, 1)
        for i in range(self.check.slots(md) - 2):
            key = self.slot(md, 2 + i)
            if key != self.nil and self.check.string(key) == selector:
                return self.slot(methods, i)
        raise SystemExit('damagedImages: no %s>>%s' % (class_name, selector))

    def two_word_object(self):
        return next(oop for oop in self.check.order if self.check.objects[oop][0] == 1)

    def active_context(self):
        scheduler = self.slot(self.special[3], 1)
        return self.slot(self.slot(scheduler, 1), 1)

    def set_header_bits(self, oop, mask, value):
        self.put(oop, (self.word(oop) & ~mask) | value)


def small_int(v):
    return (v << 1) | 1


def set_format(d, oop, fmt):
    d.set_header_bits(oop, 0xF00, fmt << 8)


def set_compact(d, oop, index):
    d.set_header_bits(oop, 0x1F000, index << 12)


def compact_index_of(d, class_name):
    cls = d.class_named(class_name)
    for k, c in d.check.compact_table.items():
        if c == cls:
            return k
    raise SystemExit('damagedImages: %s is not compact' % class_name)


def empty_compact_index(d):
    for k in range(1, 32):
        if k not in d.check.compact_table and k != 4:
            return k
    raise SystemExit('damagedImages: no empty compact index')


def method_header(d, m, change):
    h = d.check.int_value(d.slot(m, 0))
    d.put_slot(m, 0, small_int(change(h)))


def literal_count(d, m):
    return (d.check.int_value(d.slot(m, 0)) >> 9) & 0xFF


def put_bytecode(d, m, i, value):
    """Byte i of the bytecodes of method m (the first is 0)."""
    address = m + 4 + 4 * (1 + literal_count(d, m)) + i
    word = address & ~3
    shift = 8 * (address & 3)
    d.put(word, (d.word(word) & ~(0xFF << shift)) | (value << shift))


def put_bytecodes(d, m, i, values):
    for k, value in enumerate(values):
        put_bytecode(d, m, i + k, value)


def set_fixed_fields(d, cls, n):
    """The fixed field count of a class's instanceSpecification (stored + 1, in bits 1-6 and 16-17)."""
    w = d.slot(cls, 2) & ~((0x3F << 2) | (3 << 17))
    d.put_slot(cls, 2, w | (((n + 1) & 0x3F) << 2) | (((n + 1) >> 6) << 17))


def nil_array_in_place(d, oop):
    """A byte object (with a one-word header) turned into an Array of as many nils as it had words."""
    set_compact(d, oop, compact_index_of(d, 'Array'))
    set_format(d, oop, 2)
    for i in range(d.check.slots(oop)):
        d.put_slot(oop, i, d.nil)


def last_bytecode(d, m):
    return d.check.byte_count(m) - 4 * (1 + literal_count(d, m)) - 1


# The bytecodes of Object>>printString: 0 push {WriteStream}, 1 push {String}, 2 push 16,
# 3 send #new:, 4 send #on:, 5 pop into temp 0, 6 push self, 7 push temp 0, 8 send #printOn:,
# 9 pop, then push temp 0, send #contents, return top; literal 0 {WriteStream}.
def print_string(d):
    return d.method_of('Object', 'printString')


# (what, damage, expected text[, expression]): "corrupt: <reason>" for a refusal, "says: <text>" for a
# failure status with that text, or the good answer; an expression of its own replaces EXPRESSION.
DAMAGES = [
    ("method context class replaced by Array",
     lambda d: d.put_special(10, d.special[7]), "corrupt: a context class does not make contexts"),
    ("block context class replaced by nil",
     lambda d: d.put_special(11, d.nil), "corrupt: a context class does not make contexts"),
    ("Character class replaced by a SmallInteger",
     lambda d: d.put_special(19, small_int(3)), "corrupt: the Character class is not a class of characters"),
    ("Float class replaced by the Array class",
     lambda d: d.put_special(9, d.special[7]), "corrupt: a word class of the machine is not a word class"),
    ("special selectors replaced by a Symbol",
     lambda d: d.put_special(23, d.special[20]), "corrupt: the special selectors are not an Array of 64"),
    ("Character table replaced by nil",
     lambda d: d.put_special(24, d.nil), "corrupt: the Character table is not an Array of 256"),
    ("compact classes replaced by a Symbol",
     lambda d: d.put_special(28, d.special[20]), "corrupt: a compact class index beyond the compact classes"),
    ("a compact class replaced by a String",
     lambda d: d.put_slot(d.special[28], compact_index_of(d, 'Array') - 1, d.special[20]),
     "corrupt: a compact class is not a class"),
    ("scheduler's process lists replaced by a SmallInteger",
     lambda d: d.put_slot(d.slot(d.special[3], 1), 0, small_int(7)),
     "corrupt: the scheduler is missing or misshapen"),
    ("the timer semaphore slot holds an Array",
     lambda d: d.put_special(29, d.special[23]), "corrupt: a semaphore slot holds no Semaphore"),
    ("special objects array turned into bytes",
     lambda d: set_format(d, d.image.special_oop, 8), "corrupt: the special objects array is missing"),
    ("a method dictionary turned into bytes",
     lambda d: set_format(d, d.slot(d.class_named('Object'), 1), 8), "corrupt: a superclass is not a class"),
    ("the special selectors turned into a word object",
     lambda d: set_format(d, d.special[23], 6), "corrupt: the special selectors are not an Array of 64"),
    ("a Character turned into a word object",
     lambda d: set_format(d, d.slot(d.special[24], 65), 6), "corrupt: an object's format does not fit its class"),
    ("a Float turned into a pointer object",
     lambda d: set_format(d, d.instance_of('Float'), 1), "corrupt: a pointer outside the heap"),
    ("a compact index changed to Float's",
     lambda d: set_compact(d, d.special[23], compact_index_of(d, 'Float')),
     "corrupt: an object's format does not fit its class"),
    ("a compact index changed to an empty one",
     lambda d: set_compact(d, d.special[23], empty_compact_index(d)), "corrupt: an object names an empty compact class"),
    ("instanceSpecification of Object replaced by nil",
     lambda d: d.put_slot(d.class_named('Object'), 2, d.nil), "corrupt: a superclass is not a class"),
    ("instanceSpecification with format 5",
     lambda d: d.put_slot(d.class_named('Object'), 2, d.slot(d.class_named('Object'), 2) | (5 << 8)),
     "corrupt: a superclass is not a class"),
    ("instanceSpecification of Array replaced by a String",
     lambda d: d.put_slot(d.class_named('Array'), 2, d.special[20]), "corrupt: the Array class is not an Array class"),
    ("a class's compact index in its instanceSpecification changed",
     lambda d: d.put_slot(d.class_named('Array'), 2, d.slot(d.class_named('Array'), 2) ^ (1 << 12)),
     "corrupt: a class names a compact index that is not its own"),
    ("method dictionary replaced by a SmallInteger",
     lambda d: d.put_slot(d.class_named('Object'), 1, small_int(5)), "corrupt: a superclass is not a class"),
    ("method dictionary's methods replaced by a String",
     lambda d: d.put_slot(d.slot(d.class_named('Object'), 1), 1, d.special[20]),
     "corrupt: a superclass is not a class"),
    ("superclass replaced by a String",
     lambda d: d.put_slot(d.class_named('Integer'), 0, d.special[20]), "corrupt: a superclass is not a class"),
    ("superclass replaced by a SmallInteger",
     lambda d: d.put_slot(d.class_named('Integer'), 0, small_int(1)), "corrupt: a superclass is not a class"),
    ("a method with more temporaries than its small context holds",
     lambda d: method_header(d, d.method_of('Object', 'printString'), lambda h: (h & ~(0x3F << 18)) | (40 << 18)),
     "corrupt: a compiled method whose temporaries do not fit its context"),
    ("a method with more arguments than temporaries",
     lambda d: method_header(d, d.method_of('Object', 'printString'), lambda h: h | (5 << 24)),
     "corrupt: a compiled method whose temporaries do not fit its context"),
    ("a method with more literals than it holds",
     lambda d: method_header(d, d.method_of('Object', 'printString'), lambda h: h | (200 << 9)),
     "corrupt: a pointer outside the heap"),
    ("a method header that is not a SmallInteger",
     lambda d: d.put_slot(d.method_of('Object', 'printString'), 0, d.nil),
     "corrupt: a compiled method without a header"),
    ("the active context's pc beyond its method",
     lambda d: d.put_slot(d.active_context(), 1, small_int(100000)), "corrupt: the active process's context cannot run"),
    ("the active context's stack pointer at 1000",
     lambda d: d.put_slot(d.active_context(), 2, small_int(1000)), "corrupt: the active process's context cannot run"),
    ("the active context's method replaced by a String",
     lambda d: d.put_slot(d.active_context(), 3, d.special[20]), "corrupt: the active process's context cannot run"),
    ("a class word naming a Symbol",
     lambda d: d.put(d.two_word_object() - 4, d.special[20] | 1), "corrupt: an object's class is not a class"),
    ("Integer made its own superclass (lookup must end)",
     lambda d: d.put_slot(d.class_named('Integer'), 0, d.class_named('Integer')), "!fatal"),
    ("a literal variable that is a SmallInteger",
     lambda d: d.put_slot(print_string(d), 1, small_int(3)), "corrupt: a literal variable is not an association"),
    ("a literal variable that is a one-slot object",
     lambda d: d.put_slot(print_string(d), 1, d.instance_of('Character', 1)),
     "corrupt: a literal variable is not an association"),
    ("a push of a literal variable past the literals",
     lambda d: put_bytecode(d, print_string(d), 0, 64 + 31), "corrupt: a bytecode names a literal the method does not have"),
    ("a send of a literal past the literals",
     lambda d: put_bytecode(d, print_string(d), 4, 224 + 15), "corrupt: a bytecode names a literal the method does not have"),
    ("a push of temporary 40 in a small context",
     lambda d: put_bytecodes(d, print_string(d), 3, [128, 0x40 | 40]),
     "corrupt: a bytecode names a temporary outside its context"),
    ("a jump past the end of the bytecodes",
     lambda d: put_bytecodes(d, print_string(d), 3, [164, 200]), "corrupt: a jump outside its method's bytecodes"),
    ("a two-byte instruction as the last byte",
     lambda d: put_bytecode(d, print_string(d), last_bytecode(d, print_string(d)), 131),
     "corrupt: a method's bytecodes run past its end"),
    ("the last return replaced by a pop",
     lambda d: put_bytecode(d, print_string(d), last_bytecode(d, print_string(d)), 135),
     "corrupt: a method's bytecodes run past its end"),
    ("a pop from an empty stack",
     lambda d: put_bytecode(d, d.method_of('Point', 'x'), 0, 135),
     "corrupt: a bytecode takes more from the stack than it holds"),
    ("bytecode 127",
     lambda d: put_bytecode(d, print_string(d), 9, 127), "corrupt: a method holds a bytecode that stops the machine"),
    ("a store into a literal (129 kind 2)",
     lambda d: put_bytecodes(d, print_string(d), 3, [129, 0x80]),
     "corrupt: a method holds a bytecode that stops the machine"),
    ("receiver variable 15 of a Point",
     lambda d: put_bytecode(d, d.method_of('Point', 'x'), 0, 15),
     "corrupt: a bytecode names a receiver variable its class does not have"),
    ("a receiver variable in a method of Object, which has none",
     lambda d: put_bytecode(d, print_string(d), 6, 0),
     "corrupt: a bytecode names a receiver variable its class does not have"),
    ("a receiver variable in a method of String, a byte class",
     lambda d: put_bytecode(d, d.method_of('String', '='), 0, 0),
     "corrupt: a bytecode names a receiver variable its class does not have"),
    ("a large method whose large-context flag is cleared",
     lambda d: method_header(d, d.method_of('Float', 'shortestDigits'), lambda h: h & ~(1 << 17)),
     "corrupt: a method's stack outgrows its context"),
    # Instances of one class, some bigger than others: only the smallest lacks the third field.
    ("Association's fixed fields raised to three, above what its instances hold",
     lambda d: set_fixed_fields(d, d.class_named('Association'), 3),
     "corrupt: an object has fewer slots than its class's fixed fields"),
    ("a class with fewer fields than its superclass, and no instances",
     lambda d: set_fixed_fields(d, d.class_named('NonBooleanReceiver'), 0),
     "corrupt: a class has fewer fields than its superclass"),
    ("the active context's stack pointer at the top of its frame",
     lambda d: d.put_slot(d.active_context(), 2, small_int(16)), "corrupt: a context's pc or stack does not fit its method"),
    ("one trailing byte after the heap",
     lambda d: d.data.extend(b'\x01'), ANSWER),
    ("three trailing bytes after the heap",
     lambda d: d.data.extend(b'\x01\x02\x03'), ANSWER),
    # An error described with a damaged class name: the description is not a String.
    ("the name of BlockCannotReturn made an Array of nils",
     lambda d: nil_array_in_place(d, d.slot(d.class_named('BlockCannotReturn'), 6)),
     "says: the image quit with an answer that is not a string", "[^3] value"),
]


def build_good_image(mkimage, workdir, expression=EXPRESSION, name='good.image'):
    path = os.path.join(workdir, name)
    subprocess.run([mkimage, '-o', path, '--eval', expression], check=True, capture_output=True)
    return path


def run_image(runner, wine, path, timeout=60):
    command = [wine, runner, '-headless', path] if wine else [runner, path]
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, 'timed out after %d s' % timeout
    text = (done.stdout + done.stderr).decode('utf-8', 'replace').replace('\r\n', '\n')
    return done.returncode, text


def image_at_length(good, workdir, length):
    """A copy of the good image whose absolute path has exactly `length` characters."""
    base = os.path.join(os.path.abspath(workdir), 'long')
    name = 'x.image'
    room = length - len(base) - 1 - len(name)
    parts = []
    while room > 0:
        part = 'd' * min(room - 1, 50) if room > 1 else ''
        if not part:  # one character left: lengthen the file name instead
            name = 'y' + name
            room -= 1
            break
        parts.append(part)
        room -= len(part) + 1
    directory = os.path.join(base, *parts)
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    assert len(path) == length, (len(path), length)
    with open(good, 'rb') as f, open(path, 'wb') as g:
        g.write(f.read())
    return path


def check_long_paths(runner, wine, good, workdir):
    """A path one character over the host's limit is named as too long; one at the limit runs.
    Under Wine the path is seen as Z: followed by it, and the terminator counts (259 left)."""
    limit = 259 - 2 if wine else 260
    failed = 0
    for length, expected in ((limit, ANSWER), (limit + 1, 'the path is too long'), (400, 'the path is too long')):
        status, text = run_image(runner, wine, image_at_length(good, workdir, length))
        ok = status == 0 and ANSWER in text if expected == ANSWER else status not in (0, None) and expected in text
        if not ok:
            failed += 1
            print('FAILED: an image path of %d characters: expected %r, status %s:\n%s' %
                  (length, expected, status, text.strip()[-600:]))
    return failed


def main():
    args = sys.argv[1:]
    wine = None
    if '--wine' in args:
        i = args.index('--wine')
        wine = args[i + 1]
        del args[i:i + 2]
    if len(args) != 3:
        print(__doc__)
        return 2
    mkimage, runner, workdir = args
    os.makedirs(workdir, exist_ok=True)
    good = build_good_image(mkimage, workdir)
    status, text = run_image(runner, wine, good)
    if status != 0 or ANSWER not in text:
        print('the good image does not answer %r: status %s\n%s' % (ANSWER, status, text))
        return 1
    failed = 0
    path = os.path.join(workdir, 'damaged.image')
    goods = {EXPRESSION: good}
    for row in DAMAGES:
        what, damage, expected = row[:3]
        expression = row[3] if len(row) > 3 else EXPRESSION
        if expression not in goods:
            goods[expression] = build_good_image(mkimage, workdir, expression, 'good%d.image' % len(goods))
        d = Damageable(goods[expression])
        damage(d)
        with open(path, 'wb') as f:
            f.write(d.data)
        status, text = run_image(runner, wine, path)
        if status is None:
            ok = False
        elif status < 0:
            ok = False  # a signal
        elif expected == ANSWER:
            ok = status == 0 and ANSWER in text
        elif expected.startswith('says: '):
            ok = status != 0 and expected[len('says: '):] in text
        elif expected == '!fatal':
            ok = status != 0 and 'exception' not in text.lower() and text.strip() != ''
        else:
            ok = status != 0 and ('image file is ' + expected) in text
        if not ok:
            failed += 1
            print('FAILED: %s: expected %r, status %s:\n%s' % (what, expected, status, text.strip()[-600:]))
    failed += check_long_paths(runner, wine, good, workdir)
    print('%d damaged images, %d failed' % (len(DAMAGES), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
