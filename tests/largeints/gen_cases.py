#!/usr/bin/env python3
"""The case rows for LargeIntCases.st, the answers worked out with Python's integers from the rules
of the large-integer primitives (classes and byte lengths included), not from the module's code.

An operand is a SmallInteger (a Python int in -2^30 .. 2^30-1) or a large integer given by its
bytes: ('P', bytes) or ('N', bytes), least significant byte first, high zeros allowed. An answer
is written as LargeIntCases describe: writes it.

usage: gen_cases.py [--seed N] [--batch N] OUTPUT-DIRECTORY
Writes batch-NNN.txt files, one Smalltalk expression each (LargeIntCases check: #(...))."""
import argparse
import os
import random

SMALL_MIN, SMALL_MAX = -(1 << 30), (1 << 30) - 1
FAIL = 'fail'


class Large:
    def __init__(self, negative, data):
        self.negative, self.data = negative, bytes(data)

    @property
    def magnitude(self):
        return int.from_bytes(self.data, 'little')


def is_small(x):
    return isinstance(x, int) and not isinstance(x, bool)


def converted(x):
    """A SmallInteger as the primitives take it: 1-4 bytes of its magnitude, negative class."""
    if not is_small(x):
        return x
    m = abs(x)
    n = 1 if m <= 0xFF else 2 if m <= 0xFFFF else 3 if m <= 0xFFFFFF else 4
    return Large(x < 0, m.to_bytes(n, 'little'))


def large(negative, value, length):
    return Large(negative, value.to_bytes(length, 'little'))


def normalised(negative, value):
    if value < (1 << 30) or (negative and value == 1 << 30):
        return -value if negative else value
    return large(negative, value, (value.bit_length() + 7) // 8)


def describe(x):
    if x is FAIL:
        return FAIL
    if isinstance(x, bool):
        return 'true' if x else 'false'
    if is_small(x):
        return str(x)
    if isinstance(x, tuple):
        return '{' + ' '.join(describe(e) for e in x) + '}'
    return ('N' if x.negative else 'P') + ''.join('%02X' % b for b in x.data)


def literal(x):
    if isinstance(x, bool):
        return 'true' if x else 'false'
    if is_small(x):
        return str(x)
    if isinstance(x, str):
        return x
    return '#(%s %s)' % ('N' if x.negative else 'P', ' '.join(str(b) for b in x.data))


# ---- the primitives' rules ----------------------------------------------------------------------

def add(a, b):
    a, b = converted(a), converted(b)
    longer = max(len(a.data), len(b.data))
    s = a.magnitude + b.magnitude
    return large(a.negative, s, longer + 1 if s >> (8 * longer) else longer)


def subtract(a, b):
    a, b = converted(a), converted(b)
    la, lb = len(a.data), len(b.data)
    if la == lb:
        while la > 1 and a.data[la - 1] == b.data[la - 1]:
            la, lb = la - 1, lb - 1
    b_larger = lb > la or (la == lb and la > 0 and a.data[la - 1] < b.data[la - 1])
    x, y = (b, a) if b_larger else (a, b)
    length = lb if b_larger else la
    xm = int.from_bytes(x.data[:length], 'little')
    ym = int.from_bytes(y.data[:length], 'little')
    return normalised(a.negative != b_larger, (xm - ym) % (1 << (8 * length)) if length else 0)


def multiply(a, b, negative):
    if not isinstance(negative, bool):
        return FAIL
    a, b = converted(a), converted(b)
    return normalised(negative, a.magnitude * b.magnitude)


def is_normalised(x):
    if is_small(x):
        return True
    n = len(x.data.rstrip(b'\0'))
    if n != len(x.data) or n == 0:
        return False
    v = x.magnitude
    return n > 4 or (v > 1 << 30 if x.negative else v >= 1 << 30)


def divide(a, b, negative, require_normalised):
    if not isinstance(negative, bool):
        return FAIL
    if require_normalised and not (is_normalised(a) and is_normalised(b)):
        return FAIL
    a, b = converted(a), converted(b)
    if b.magnitude == 0:
        return FAIL
    la, lb = len(a.data), len(b.data)
    if not require_normalised:
        la, lb = len(a.data.rstrip(b'\0')), len(b.data.rstrip(b'\0'))
    if la < lb:
        return (0, a)
    q, r = divmod(a.magnitude, b.magnitude)
    return (large(negative, q, la - lb + 1), large(a.negative, r, max(1, (r.bit_length() + 7) // 8)))


def compare(a, b):
    if is_small(a) and is_small(b):
        return (a > b) - (a < b)
    if is_small(a):
        return -1
    if is_small(b):
        return 1
    if len(a.data) != len(b.data):
        return 1 if len(a.data) > len(b.data) else -1
    for x, y in zip(reversed(a.data), reversed(b.data)):
        if x != y:
            return 1 if x > y else -1
    return 0


def logic(a, b, op):
    if op not in (0, 1, 2):
        return FAIL
    a, b = converted(a), converted(b)
    if a.negative or b.negative:
        return FAIL
    x, y = a.magnitude, b.magnitude
    return normalised(False, x & y if op == 0 else x | y if op == 1 else x ^ y)


def shift(a, s):
    if not is_small(s):
        return FAIL
    a = converted(a)
    m = a.magnitude
    if s >= 0:
        if m == 0:
            return 0
        return large(a.negative, m << s, (s + m.bit_length() + 7) // 8)
    return normalised(a.negative, m >> -s)


def any_bit(a, start, stop):
    if not (is_small(start) and is_small(stop)) or start < 1 or stop < 1:
        return FAIL
    m = converted(a).magnitude
    return any((m >> (i - 1)) & 1 for i in range(start, min(stop, m.bit_length()) + 1))


def as_large(a):
    return converted(a)


def normalize(a):
    if is_small(a):
        return a
    return normalised(a.negative, a.magnitude)


def normalize_positive(a):
    return FAIL if is_small(a) else normalised(False, a.magnitude)


def normalize_negative(a):
    return FAIL if is_small(a) or not a.negative else normalised(True, a.magnitude)


# ---- operands ------------------------------------------------------------------------------------

SMALLS = [0, 1, -1, 255, -255, 256, -256, 65535, 65536, 0xFFFFFF, 0x1000000, SMALL_MAX, SMALL_MIN, 7, -7]


def random_large(rng, length=None, negative=None, high_zeros=0):
    if length is None:
        length = rng.choice([1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 200])
    data = bytearray(rng.getrandbits(8) for _ in range(length))
    style = rng.random()
    if style < 0.15:
        data[-1] = 0x80  # tops that test the division's estimate
    elif style < 0.3:
        for i in range(len(data)):
            data[i] = 0xFF
    elif style < 0.4:
        data[-1] = rng.choice([1, 0x3F, 0x40])
    if data[-1] == 0:
        data[-1] = 1
    return Large(rng.random() < 0.5 if negative is None else negative, bytes(data) + bytes(high_zeros))


def normal(rng, negative=None):
    """A normalised large integer (never one that fits a SmallInteger)."""
    while True:
        x = random_large(rng, negative=negative)
        if is_normalised(x):
            return x


def any_operand(rng):
    r = rng.random()
    if r < 0.25:
        return rng.choice(SMALLS)
    if r < 0.35:
        return random_large(rng, high_zeros=rng.choice([1, 2, 5]))
    return normal(rng)


def rows(rng):
    out = []

    def row(selector, *operands, answer):
        out.append((selector, operands, answer))

    for _ in range(300):
        a, b = any_operand(rng), any_operand(rng)
        row('add:to:', a, b, answer=add(a, b))
        row('addWith:with:', a, b, answer=add(a, b))
        row('subtract:from:', b, a, answer=subtract(a, b))
        row('subtractWith:with:', a, b, answer=subtract(a, b))
        f = rng.random() < 0.5
        row('multiply:by:negative:', a, b, f, answer=multiply(a, b, f))
        row('multiplyWith:with:negative:', a, b, f, answer=multiply(a, b, f))
        row('compare:with:', a, b, answer=compare(a, b))
        row('compareWith:with:', a, b, answer=compare(a, b))
        for op, name in enumerate(['and:with:', 'or:with:', 'xor:with:']):
            row(name, a, b, answer=logic(a, b, op))
        op = rng.choice([0, 1, 2])
        row('logic:with:op:', a, b, op, answer=logic(a, b, op))
        s = rng.choice([0, 1, 7, 8, 9, 31, 32, 33, 100, -1, -7, -8, -9, -31, -32, -33, -100, -2000])
        row('shift:by:', a, s, answer=shift(a, s))
        row('shiftMagnitude:by:', a, s, answer=shift(a, s))
        row('underscoreShift:by:', a, s, answer=shift(a, s))
        start = rng.randint(1, 80)
        stop = max(1, start + rng.randint(-3, 40))
        row('anyBit:from:to:', a, start, stop, answer=any_bit(a, start, stop))
        row('asLarge:', a, answer=as_large(a))
        row('normalize:', a, answer=normalize(a))
        if not is_small(a):
            row('normalizeNegative:' if a.negative else 'normalizePositive:', a,
                answer=(normalize_negative if a.negative else normalize_positive)(a))
    # division: normalised operands for the receiver form, anything for the With form; divisors
    # with tops 0x80 and 0xFF and quotient digits 0xFF
    for _ in range(400):
        b = normal(rng) if rng.random() < 0.8 else rng.choice([v for v in SMALLS if v])
        qlen = rng.randint(1, 30)
        a = normal(rng) if rng.random() < 0.3 else None
        if a is None:
            q = int.from_bytes(bytes(rng.choice([0xFF, rng.getrandbits(8)]) for _ in range(qlen)), 'little') or 1
            bm = converted(b).magnitude
            v = q * bm + rng.randrange(bm)
            a = normalised(rng.random() < 0.5, v)
        f = rng.random() < 0.5
        row('divide:by:negative:', a, b, f, answer=divide(a, b, f, True))
        row('divideWith:with:negative:', a, b, f, answer=divide(a, b, f, False))
    for _ in range(60):  # unnormalised operands: the receiver form refuses, the With form strips
        a = random_large(rng, high_zeros=rng.choice([1, 3]))
        b = random_large(rng, length=rng.randint(1, 6), high_zeros=rng.choice([0, 2]))
        row('divide:by:negative:', a, b, False, answer=divide(a, b, False, True))
        row('divideWith:with:negative:', a, b, False, answer=divide(a, b, False, False))
    return out


# The edge cases and failures, written out.
EDGES = [
    ('add:to:', (5, 3)), ('add:to:', (255, 1)), ('subtract:from:', (Large(False, b'\x01\x00\x00\x00\x01'),) * 2),
    ('shift:by:', (1, 3)), ('shift:by:', (Large(False, (1 << 40).to_bytes(6, 'little')), -40)),
    ('shift:by:', (Large(False, b'\xff' * 6), -49)), ('compare:with:', (-7, Large(False, b'\0\0\0\0\1'))),
    ('compare:with:', (Large(True, b'\0\0\0\0\1'), -7)), ('normalize:', (Large(False, b'\0\0\0\x40'),)),
    ('normalize:', (Large(True, b'\0\0\0\x40'),)), ('and:with:', (-5, Large(False, b'\0\0\0\0\1'))),
    ('and:with:', (0, Large(False, b'\x12\0\0\0\1'))), ('multiply:by:negative:', (0, Large(False, b'\0\0\0\0\1'), True)),
    ('divide:by:negative:', (Large(False, b'\0\0\0\0\1'), 0, False)),
    ('divideWith:with:negative:', (Large(False, b'\0\0\0\0\1'), Large(False, b'\0\0'), False)),
    ('divide:by:negative:', (Large(False, b'\0\0\0\0\1'), Large(False, b'\0\0\0\0\0\1'), False)),
    ('divide:by:negative:', (Large(False, (6 << 40).to_bytes(6, 'little')), Large(False, (3 << 40).to_bytes(6, 'little')), False)),
    ('anyBit:from:to:', (Large(False, b'\0\0\0\0\1'), 0, 5)), ('anyBit:from:to:', (-8, 4, 4)),
    ('anyBit:from:to:', (-8, 1, 3)), ('logic:with:op:', (1, 2, 3)), ('logic:with:op:', (1, 2, -1)),
    ('normalizePositive:', (Large(False, b'\x05\0\0'),)), ('normalizeNegative:', (Large(False, b'\x05\0\0'),)),
    ('normalizePositive:', (Large(True, b'\x05\0\0'),)),
]


def edge_answer(selector, operands):
    table = {
        'add:to:': lambda a, b: add(a, b), 'subtract:from:': lambda b, a: subtract(a, b),
        'shift:by:': shift, 'compare:with:': compare, 'normalize:': normalize,
        'and:with:': lambda a, b: logic(a, b, 0), 'multiply:by:negative:': multiply,
        'divide:by:negative:': lambda a, b, f: divide(a, b, f, True),
        'divideWith:with:negative:': lambda a, b, f: divide(a, b, f, False),
        'anyBit:from:to:': any_bit, 'logic:with:op:': logic,
        'normalizePositive:': normalize_positive, 'normalizeNegative:': normalize_negative,
    }
    return table[selector](*operands)


def expression(batch):
    items = []
    for selector, operands, answer in batch:
        items.append("#('%s' %s '%s')" % (selector, ' '.join(literal(o) for o in operands), describe(answer)))
    return 'LargeIntCases check: #(%s)' % ' '.join(items)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--seed', type=int, default=5101)
    parser.add_argument('--batch', type=int, default=150)
    parser.add_argument('output')
    args = parser.parse_args()
    rng = random.Random(args.seed)
    all_rows = [(s, o, edge_answer(s, o)) for s, o in EDGES] + rows(rng)
    os.makedirs(args.output, exist_ok=True)
    for i in range(0, len(all_rows), args.batch):
        with open(os.path.join(args.output, 'batch-%03d.txt' % (i // args.batch)), 'w') as f:
            f.write(expression(all_rows[i:i + args.batch]) + '\n')
    print('%d rows in %d batches' % (len(all_rows), (len(all_rows) + args.batch - 1) // args.batch))


if __name__ == '__main__':
    main()
