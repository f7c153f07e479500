#!/usr/bin/env python3
"""Writes numeric-cases.txt: kernel cases whose answers come from Python's own integers, floats
and fractions, and from mpmath for the elementary functions, so the expected values are worked out
independently of the Smalltalk code.

Run it again after changing the tables below; the output is committed next to it.
Format of a case: EXPRESSION ==> PRINTSTRING (or ==> !DESCRIPTION for an error)."""
import math
import os
import random
import struct
from decimal import Decimal
from fractions import Fraction

import mpmath

HERE = os.path.dirname(os.path.abspath(__file__))


def st_int(n):
    return str(n)


def st_float(x):
    """A Float's printString: the shortest repr digits, plainly for decimal exponents -4..15,
    else d.ddde<exp>; NaN, Infinity, -Infinity."""
    if math.isnan(x):
        return 'NaN'
    if math.isinf(x):
        return 'Infinity' if x > 0 else '-Infinity'
    sign = '-' if math.copysign(1.0, x) < 0 else ''
    if x == 0:
        return sign + '0.0'
    t = Decimal(repr(abs(x))).as_tuple()
    digits = ''.join(map(str, t.digits)).rstrip('0') or '0'
    # value = 0.digits... no: int(all digits) * 10^exponent; first digit's decimal exponent:
    point = len(t.digits) - 1 + t.exponent
    if -4 <= point < 16:
        if point < 0:
            body = '0.' + '0' * (-point - 1) + digits
        elif len(digits) <= point + 1:
            body = digits + '0' * (point + 1 - len(digits)) + '.0'
        else:
            body = digits[:point + 1] + '.' + digits[point + 1:]
    else:
        body = digits[0] + '.' + (digits[1:] or '0') + 'e' + str(point)
    return sign + body


def st_fraction(f):
    f = Fraction(f)
    if f.denominator == 1:
        return str(f.numerator)
    return '%d/%d' % (f.numerator, f.denominator)


def st_literal(n):
    """An integer as a Smalltalk expression (negative numbers in parentheses)."""
    return '(%d)' % n if n < 0 else str(n)


def quo(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def rem(a, b):
    return a - b * quo(a, b)


def float_expr(x):
    """An expression that makes exactly the Float x from its bits."""
    high, low = struct.unpack('>II', struct.pack('>d', x))
    return '(Float fromHigh: 16r%X low: 16r%X)' % (high, low)


def integer_cases():
    out = []
    big = [2 ** 100 + 12345, -(3 ** 50), 10 ** 30 - 1, 123456789, -987654321, 2 ** 64, -(2 ** 64) + 1,
           1073741823, -1073741824, 1073741824, 2 ** 31, 7, -7, 255, 2 ** 200 - 1, 10 ** 40 + 7]
    pairs = [(big[0], big[1]), (big[2], big[3]), (big[1], big[4]), (big[5], big[6]), (big[7], 1),
             (big[8], -1), (big[9], big[9]), (big[10], big[3]), (big[14], big[0]), (big[15], -(10 ** 20) - 3),
             (big[0], 7), (big[1], -7), (big[2], 2 ** 64 + 1), (-(2 ** 70), 3), (2 ** 70, -3),
             (12345678901234567890, 98765), (2 ** 90, 2 ** 45), (-(2 ** 90) - 1, 2 ** 45 + 1)]
    for a, b in pairs:
        A, B = st_literal(a), st_literal(b)
        out.append(('%s + %s' % (A, B), st_int(a + b)))
        out.append(('%s - %s' % (A, B), st_int(a - b)))
        out.append(('%s * %s' % (A, B), st_int(a * b)))
        out.append(('%s // %s' % (A, B), st_int(a // b)))
        out.append(('%s \\\\ %s' % (A, B), st_int(a % b)))
        out.append(('%s quo: %s' % (A, B), st_int(quo(a, b))))
        out.append(('%s rem: %s' % (A, B), st_int(rem(a, b))))
        out.append(('%s < %s' % (A, B), 'true' if a < b else 'false'))
        out.append(('%s = %s' % (A, B), 'true' if a == b else 'false'))
        out.append(('%s >= %s' % (A, B), 'true' if a >= b else 'false'))
        out.append(('%s gcd: %s' % (A, B), st_int(math.gcd(a, b))))
        out.append(('%s bitAnd: %s' % (A, B), st_int(a & b)))
        out.append(('%s bitOr: %s' % (A, B), st_int(a | b)))
        out.append(('%s bitXor: %s' % (A, B), st_int(a ^ b)))
    for a in big:
        A = st_literal(a)
        out.append(('%s negated' % A, st_int(-a)))
        out.append(('%s abs' % A, st_int(abs(a))))
        sign = '-' if a < 0 else ''
        out.append(('%s printString: 16' % A, "'%s%s'" % (sign, format(abs(a), 'X'))))
        out.append(('%s printStringRadix: 2' % A, "'%s2r%s'" % (sign, format(abs(a), 'b'))))
        out.append(('%s printString: 36' % A, "'%s%s'" % (sign, to_base(abs(a), 36))))
        out.append(('%s printString' % A, "'%d'" % a))
        out.append(('%s class' % A, int_class(a)))
        out.append(('%s even' % A, 'true' if a % 2 == 0 else 'false'))
        out.append(('%s sign' % A, st_int((a > 0) - (a < 0))))
        for n in (1, 7, 31, 64, -1, -8, -33, -200):
            out.append(('%s bitShift: %d' % (A, n), st_int(a << n if n >= 0 else a >> -n)))
        if a > 0:
            out.append(('%s highBit' % A, st_int(a.bit_length())))
            out.append(('%s sqrtFloor' % A, st_int(math.isqrt(a))))
        out.append(('%s bitInvert' % A, st_int(~a)))
        out.append(('%s asFloat' % A, st_float(float(a))))
        out.append(('%s hash = (%s + 0) hash' % (A, A), 'true'))
    for n in (0, 1, 5, 20, 25, 50, 100):
        out.append(('%d factorial' % n, st_int(math.factorial(n))))
    for b, e in ((2, 100), (3, 77), (-7, 33), (10, 30), (2, 0), (0, 0), (1, 1000), (-1, 1001)):
        out.append(('%s raisedTo: %d' % (st_literal(b), e), st_int(b ** e)))
    out.append(('2 raisedTo: -3', '1/8'))
    out.append(('(2 raisedTo: 64) lcm: (3 raisedTo: 20)', st_int((2 ** 64 * 3 ** 20) // math.gcd(2 ** 64, 3 ** 20))))
    out.append(('(2 raisedTo: 100) // 0', '!ZeroDivide'))
    out.append(('(2 raisedTo: 100) \\\\ 0', '!ZeroDivide'))
    out.append(('(2 raisedTo: 100) rem: 0', '!ZeroDivide'))
    out.append(('100 factorial printString size', st_int(len(str(math.factorial(100))))))
    out.append(('(100 factorial / 98 factorial)', st_int(100 * 99)))
    out.append(('10403 isPrime', 'false'))
    out.append(('1000000007 isPrime', 'true'))
    out.append(('((1 to: 100) select: [:i | i isPrime]) size', st_int(25)))
    return out


def round_half_away(x):
    t = int(x)
    if abs(Fraction(x) - t) >= Fraction(1, 2):
        t += 1 if x > 0 else -1
    return t


def to_base(n, b):
    digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'
    if n == 0:
        return '0'
    s = ''
    while n:
        n, r = divmod(n, b)
        s = digits[r] + s
    return s


def int_class(a):
    if -(2 ** 30) <= a < 2 ** 30:
        return 'SmallInteger'
    return 'LargePositiveInteger' if a > 0 else 'LargeNegativeInteger'


def float_cases():
    out = []
    rng = random.Random(6502)
    samples = [0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 100.0, 1e15, 1e16, 1e17, 123.456, 0.001, 0.0001, 0.00001,
               1e100, 1e-100, 5e-324, 2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
               4.35, 9007199254740993.0, 123456789012345678.0, 3.141592653589793, 2.718281828459045,
               0.5, 1.5, 1024.0, 65536.0, 1e21, 1e22, 1e23, 8.41e21, 5e-310, 1.0, 2.0, 10.0, 1e-7, 299792458.0]
    for _ in range(40):
        bits = rng.getrandbits(64) & 0x7FFFFFFFFFFFFFFF
        x = struct.unpack('>d', struct.pack('>Q', bits))[0]
        if math.isfinite(x):
            samples.append(x)
    for _ in range(20):
        samples.append(rng.uniform(-1000, 1000))
    for x in samples:
        e = float_expr(x)
        out.append(('%s printString' % e, "'%s'" % st_float(x)))
        out.append(('%s printString asNumber = %s' % (e, e), 'true'))
    for x in (1466537067497080.25, 1466537067497080.75, 2251799813685248.5, 562949953421312.125, 4503599627370495.5):
        out.append(('%s printString' % float_expr(x), "'%s'" % st_float(x)))
    for x in (0.1, 1e100, 5e-324, 1.7976931348623157e308, -2.5, 1e-5, 123.0):
        out.append(('%s negated' % float_expr(x), st_float(-x)))
    out.append(('0.0 negated', '-0.0'))
    out.append(('0.1 + 0.2', st_float(0.1 + 0.2)))
    out.append(('1.0e100', '1.0e100'))
    out.append(('1.5e10', st_float(1.5e10)))
    out.append(('2.5e-3', st_float(2.5e-3)))
    out.append(('(1/10) asFloat', '0.1'))
    out.append(('(2/3) asFloat', st_float(2 / 3)))
    out.append(('100 factorial asFloat', st_float(float(math.factorial(100)))))
    out.append(('171 factorial asFloat', 'Infinity'))
    out.append(('(1 / (2 raisedTo: 1074)) asFloat', st_float(5e-324)))
    out.append(('(1 / (2 raisedTo: 1075)) asFloat', '0.0'))
    out.append(('(3 / (2 raisedTo: 1076)) asFloat', st_float(float(Fraction(3, 2 ** 1076)))))
    out.append(('((2 raisedTo: 53) + 1) asFloat truncated', st_int(2 ** 53)))
    out.append(('((2 raisedTo: 53) + 3) asFloat truncated', st_int(2 ** 53 + 4)))
    out.append(('((2 raisedTo: 1024) - (2 raisedTo: 970)) asFloat', 'Infinity'))
    out.append(('((2 raisedTo: 1024) - (2 raisedTo: 971)) asFloat', st_float(1.7976931348623157e308)))
    for s in ('3.14159', '1.5e300', '2.5e-3', '123456789012345678901234567890.0', '2.2250738585072011e-308',
              '9007199254740993.0', '0.1e-320', '4.9e-324', '2.4703282292062328e-324', '1.0e400', '-0.125',
              '7.038531e-26', '8.5e-7', '1.00000000000000011102230246251565404236316680908203125'):
        v = float(s)
        out.append(("'%s' asNumber" % s, st_float(v)))
    for x in (1.0e20, -1.5e10, 2.0 ** 80, 1073741823.9, -1073741824.5, 1073741824.0, 0.999, -0.5):
        out.append(('%s truncated' % float_expr(x), st_int(int(x))))
    for x in (2.5, -2.5, 0.49999999999999994, 1.5e20, -7.5, 3.7, -3.2):
        e = float_expr(x)
        out.append(('%s rounded' % e, st_int(round_half_away(x))))
        out.append(('%s floor' % e, st_int(math.floor(x))))
        out.append(('%s ceiling' % e, st_int(math.ceil(x))))
        out.append(('%s fractionPart' % e, st_float(math.fmod(x, 1.0))))
    for x in (1.0, 0.5, 1e300, 3.0, 5e-324, 2.2250738585072014e-308):
        out.append(('%s exponent' % float_expr(x), st_int(math.frexp(x)[1] - 1)))
    out.append(('1.0 timesTwoPower: 10', '1024.0'))
    # The Smalltalk versions used without the primitives, against the C library.
    def close(expr, value, tolerance):
        return ('((%s) - %s) abs <= %s' % (expr, float_expr(value), float_expr(max(abs(value) * tolerance, 1e-300))),
                'true')
    for x in (2.0, 1e-300, 1e300, 0.5, 12345.678, 5e-324, 1.0):
        out.append(close('%s newtonSqrt' % float_expr(x), math.sqrt(x), 4.5e-16))
    for x in (0.1, 0.5, 1.0, 2.0, -3.0, 1e10, 1e-10):
        out.append(close('%s seriesArcTan' % float_expr(x), math.atan(x), 1e-15))
    for x in (2.0, 10.0, 0.001, 1e300, 5e-324, 1.5):
        out.append(close('%s seriesLn' % float_expr(x), math.log(x), 1e-15))
    for x in (1.0, -1.0, 10.0, 0.001, 700.0, -700.0, -0.5):
        out.append(close('%s seriesExp' % float_expr(x), math.exp(x), 1e-14))
    for x in (1.0e20, -1.5e10, 3.99, -0.75, 2.0 ** 60 + 2.0 ** 8):
        out.append(('%s truncatedFromBits' % float_expr(x), st_int(int(x))))
    for x in (1.0, 0.5, 1e300, 5e-324, 6e-320, 0.0):
        out.append(('%s exponentFromBits' % float_expr(x), st_int(math.frexp(x)[1] - 1 if x else -1)))
    out.append(('3.0 timesTwoPowerByHalving: 10', '3072.0'))
    out.append(('3.0 timesTwoPowerByHalving: -2', '0.75'))
    for e in (400, 1000):
        out.append(('(((10 raisedTo: %d) ln) - %s) abs < 1.0e-12' % (e, float_expr(math.log(10 ** e))), 'true'))
        out.append(('(((10 raisedTo: %d) log: 10) - %d) abs < 1.0e-12' % (e, e), 'true'))
    out.append(('(10 raisedTo: 400) sqrt', st_float(1e200)))
    out.append(('(10 raisedTo: 300) sqrt', st_float(1e150)))
    out.append(('2 sqrt', st_float(math.sqrt(2))))
    out.append(('16 sqrt', '4.0'))
    out.append(('1.0e300 * 1.0e10', 'Infinity'))
    out.append(('(1.0e300 * 1.0e10) negated', '-Infinity'))
    out.append(('(Float infinity - Float infinity) isNaN', 'true'))
    out.append(('Float nan printString', "'NaN'"))
    out.append(('Float nan = Float nan', 'false'))
    out.append(('Float infinity isInfinite', 'true'))
    out.append(('1.0 / 0', '!ZeroDivide'))
    out.append(('1.0 / 0.0', '!ZeroDivide'))
    out.append(('0.5 + (1/4)', '0.75'))
    out.append(('(1/3) + 0.5', st_float(1 / 3 + 0.5)))
    out.append(('3 + 0.5', '3.5'))
    out.append(('(2 raisedTo: 70) + 0.5', st_float(2.0 ** 70 + 0.5)))
    out.append(('1.0e20 < (10 raisedTo: 21)', 'true'))
    out.append(('(10 raisedTo: 21) > 1.0e20', 'true'))
    out.append(('1 = 1.0', 'true'))
    out.append(('1.0 = 1', 'true'))
    out.append(('(1/2) = 0.5', 'true'))
    out.append(('1.0 hash = 1 hash', 'true'))
    out.append(('0.1 = 0.1000000000000001', 'false'))
    out.append(('3.7 \\\\ 1', st_float(3.7 % 1)))
    out.append(('-3.7 // 1', st_int(-4)))
    # The machine's elementary functions need not be correctly rounded: within 2 ulp.
    for expr, value in (('1.0 exp', math.exp(1.0)), ('2.0 ln', math.log(2.0)), ('1.0 sin', math.sin(1.0)),
                        ('1.0 arcTan', math.atan(1.0)), ('0.5 exp', math.exp(0.5)), ('10.0 ln', math.log(10.0)),
                        ('-2.0 sin', math.sin(-2.0)), ('3.0 arcTan', math.atan(3.0))):
        out.append(('((%s) - %s) abs <= (%s abs * 4.5e-16)' % (expr, float_expr(value), float_expr(value)), 'true'))
    out.append(('0.0 cos', '1.0'))
    out.append(('(100 log: 10)', st_float(math.log(100) / math.log(10))))
    out.append(('((Float pi / 3) cos - 0.5) abs < 1.0e-15', 'true'))
    out.append(('((Float pi / 4) tan - 1.0) abs < 1.0e-15', 'true'))
    out.append(('Float pi', st_float(math.pi)))
    out.append(('Float e', st_float(math.e)))
    out.append(('2.0 raisedTo: 10', '1024.0'))
    out.append(('(2 raisedTo: 0.5) - 2 sqrt < 1.0e-15', 'true'))
    out.append(('-1.5 abs', '1.5'))
    out.append(('1.0e20 asInteger', st_int(10 ** 20)))
    out.append(('0.75 asExactFraction', '3/4'))
    out.append(('Float infinity truncated', '!Error: cannot truncate Infinity'))
    return out


def fraction_cases():
    out = []
    fs = [Fraction(3, 4), Fraction(-5, 6), Fraction(7, 3), Fraction(1, 10 ** 20 + 1), Fraction(-(2 ** 70), 3)]
    def fx(f):
        return '(%s / %s)' % (st_literal(f.numerator), st_literal(f.denominator))
    for f in fs:
        for g in fs:
            out.append(('%s + %s' % (fx(f), fx(g)), st_fraction(f + g)))
            out.append(('%s * %s' % (fx(f), fx(g)), st_fraction(f * g)))
        out.append(('%s - 1' % fx(f), st_fraction(f - 1)))
        out.append(('%s / 3' % fx(f), st_fraction(f / 3)))
        out.append(('%s reciprocal' % fx(f), st_fraction(1 / f)))
        out.append(('%s truncated' % fx(f), st_int(quo(f.numerator, f.denominator))))
        out.append(('%s floor' % fx(f), st_int(math.floor(f))))
        out.append(('%s ceiling' % fx(f), st_int(math.ceil(f))))
        out.append(('%s asFloat' % fx(f), st_float(float(f))))
        out.append(('%s < (1/2)' % fx(f), 'true' if f < Fraction(1, 2) else 'false'))
    out.append(('(6 / 4)', '3/2'))
    out.append(('(6 / 3)', '2'))
    out.append(('(6 / -4)', '-3/2'))
    out.append(('(1/3) * 3', '1'))
    out.append(('(7/2) rounded', '4'))
    out.append(('(-7/2) rounded', '-4'))
    out.append(('(3/4) class', 'Fraction'))
    out.append(('(3/4) = (6/8)', 'true'))
    out.append(('(1/2) + 0.25', '0.75'))
    out.append(('(3/4) printString', "'3/4'"))
    out.append(('(1/0)', '!ZeroDivide'))
    out.append(('(2/3) raisedTo: 3', '8/27'))
    out.append(('(2/3) // (1/5)', st_int(Fraction(2, 3) // Fraction(1, 5))))
    out.append(('(2/3) \\\\ (1/5)', st_fraction(Fraction(2, 3) % Fraction(1, 5))))
    return out


def float_words(x):
    return struct.unpack('>II', struct.pack('>d', x))


def is_print_tie(x):
    """True when the exact value of x lies halfway between the two shortest decimals that read
    back to it (repr then takes the even one)."""
    text = repr(x)
    unit = Decimal((0, (1,), Decimal(text).as_tuple().exponent))
    return abs(Decimal(x) - Decimal(text)) * 2 == unit


def print_tie_rows(rng, count):
    """Floats m * 2^e whose shortest digits end on an exact tie; they lie where e is -20 .. -2."""
    rows = []
    while len(rows) < count:
        x = (rng.getrandbits(52) | (1 << 52)) * 2.0 ** rng.randint(-20, -2)
        if rng.random() < 0.5:
            x = -x
        if is_print_tie(x):
            high, low = float_words(x)
            rows.append("(%d %d '%s')" % (high, low, st_float(x)))
    return rows


COMPARISONS = ('<', '>', '<=', '>=', '=', '~=')


def python_comparisons(x, y):
    """The letters the comparison batch answers for Float x and exact y: each comparison both
    ways (t or f), then which operand max:/min: answer both ways (x or y), as Python's max and
    min, which keep the first of equals."""
    ops = {'<': lambda a, b: a < b, '>': lambda a, b: a > b, '<=': lambda a, b: a <= b,
           '>=': lambda a, b: a >= b, '=': lambda a, b: a == b, '~=': lambda a, b: a != b}
    if isinstance(y, int) and -2 ** 30 <= y < 2 ** 30:
        # Float against SmallInteger is the machine's primitives and inline comparisons, whose
        # <= and >= are not > and not <, so true beside a NaN.
        ops['<='] = lambda a, b: not a > b
        ops['>='] = lambda a, b: not a < b
    out = ''
    for op in COMPARISONS:
        out += 'tf'[not ops[op](x, y)] + 'tf'[not ops[op](y, x)]
    def which(v):
        return 'x' if v is x else 'y'
    return out + which(max(x, y)) + which(max(y, x)) + which(min(x, y)) + which(min(y, x))


def comparison_cases():
    """Float against Integer and Fraction, compared exactly as Python compares them."""
    out = []
    two53 = 2 ** 53
    floats = [0.0, -0.0, 0.1, 0.5, -2.5, 1.0 / 3, float(two53), float(two53 + 2), 1e22, 1e23, 1e300,
              -1e300, 5e-324, 2.0 ** -1074 * 3, 1.7976931348623157e308, 3.0, -7.0, math.inf, -math.inf,
              math.nan, float(2 ** 62), 0.75, 1e-10]
    exacts = [0, 1, -3, 3, -7, two53, two53 + 1, two53 - 1, two53 + 2, 10 ** 22, 10 ** 23, 10 ** 300,
              10 ** 400, -(10 ** 400), 2 ** 62, 2 ** 62 + 1, 2 ** 1024, Fraction(1, 10), Fraction(1, 2),
              Fraction(1, 3), Fraction(-5, 2), Fraction(3, 4), Fraction(1, 2 ** 1074), Fraction(3, 2 ** 1074),
              Fraction(1, 2 ** 1075), Fraction(two53 * 2 + 1, 2), Fraction(10 ** 400 + 1, 3),
              Fraction(1, 3) + Fraction(1, 10 ** 30)]
    rng = random.Random(4711)
    for _ in range(30):
        x = rng.uniform(-1e6, 1e6)
        floats.append(x)
        exacts.append(Fraction(x) + Fraction(rng.choice((0, 1, -1)), 10 ** 40))
        exacts.append(Fraction(x))
    rows = []
    for x in floats:
        for y in exacts:
            y = Fraction(y)
            high, low = float_words(x)
            rows.append("'%d %d %d %d %s'" % (high, low, y.numerator, y.denominator,
                                               python_comparisons(x, y if y.denominator != 1 else y.numerator)))
    # rows in tables of a few hundred, so that one case's image stays small
    for start in range(0, len(rows), 400):
        out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r x y s | r := (t at: i) substrings. '
                    'x := Float fromHigh: (r at: 1) asNumber low: (r at: 2) asNumber. '
                    'y := (r at: 3) asNumber / (r at: 4) asNumber. s := WriteStream on: String new. '
                    '#(#< #> #<= #>= #= #~=) do: [:op | s nextPut: ((x perform: op with: y) ifTrue: [$t] ifFalse: [$f]); '
                    'nextPut: ((y perform: op with: x) ifTrue: [$t] ifFalse: [$f])]. '
                    '{x max: y. y max: x. x min: y. y min: x} do: [:m | s nextPut: (m == x ifTrue: [$x] ifFalse: [$y])]. '
                    '(r at: 5) = s contents and: [(x = y) not or: [x hash = y hash]]]'
                    % ' '.join(rows[start:start + 400]), '#()'))
    # the faults as they were reported, readably
    out.append(('(2 raisedTo: 53) = (2 raisedTo: 53) asFloat', 'true'))
    out.append(('((2 raisedTo: 53) + 1) = (2 raisedTo: 53) asFloat', 'false'))
    out.append(('(2 raisedTo: 53) asFloat = ((2 raisedTo: 53) + 1)', 'false'))
    out.append(('(2 raisedTo: 53) asFloat < ((2 raisedTo: 53) + 1)', 'true'))
    out.append(('(10 raisedTo: 400) = Float infinity', 'false'))
    out.append(('(10 raisedTo: 400) < Float infinity', 'true'))
    out.append(('(1/10) = 0.1', 'false'))
    out.append(('0.1 = (1/10)', 'false'))
    out.append(('(1/10) < 0.1', 'true' if Fraction(1, 10) < 0.1 else 'false'))
    out.append(('(1/2) = 0.5', 'true'))
    out.append(('(((2 raisedTo: 53) + 1) max: (2 raisedTo: 53) asFloat) class', 'LargePositiveInteger'))
    out.append(('(Set new add: 1/2; add: 0.5; yourself) size', '1'))
    out.append(('(Set new add: (2 raisedTo: 53); add: (2 raisedTo: 53) asFloat; add: (2 raisedTo: 53) + 1; yourself) size', '2'))
    out.append(('(2 raisedTo: 80) asFloat hash = (2 raisedTo: 80) hash', 'true'))
    out.append(('-0.0 hash = 0 hash', 'true'))
    out.append(('0.1 asExactFraction', st_fraction(Fraction(0.1))))
    out.append(('5e-324 asExactFraction', st_fraction(Fraction(5e-324))))
    out.append(('-6.0e200 asExactFraction', st_fraction(Fraction(-6e200))))
    out.append(('Float infinity asExactFraction', '!Error: no exact fraction for Infinity'))
    return out


def correctly_rounded(function, x):
    """The double nearest function(x), from mpmath at 300 bits (it widens them itself to reduce
    large arguments)."""
    with mpmath.workprec(300):
        return float(function(mpmath.mpf(x)))


def float_near(x, rng, spread):
    bits = struct.unpack('>Q', struct.pack('>d', abs(x)))[0] + rng.randint(-spread, spread)
    return math.copysign(struct.unpack('>d', struct.pack('>Q', bits))[0], x)


def random_double(rng, top_exponent):
    while True:
        x = struct.unpack('>d', struct.pack('>Q', (rng.randint(0, top_exponent) << 52) | rng.getrandbits(52)))[0]
        if math.isfinite(x):
            return x if rng.random() < 0.5 else -x


def elementary_arguments(kind, rng):
    """About 150 arguments of one kind: random over the whole range and the hard ones."""
    if kind == 'trig':
        xs = [random_double(rng, 2046) for _ in range(60)] + [rng.uniform(-10, 10) for _ in range(30)]
        with mpmath.workprec(200):
            for _ in range(50):
                k = rng.choice((rng.randint(1, 50), rng.randint(1, 10 ** 6), rng.getrandbits(rng.randint(21, 64))))
                xs.append(float_near(float(k * mpmath.pi / 2), rng, 2) * rng.choice((1, -1)))
        xs += [6381956970095103.0 * 2.0 ** 797, 1e22, 2.0 ** 60, 1e10, 1.5707963267948966, 3.141592653589793,
               1e300, 1.7976931348623157e308, 5e-324, 1e-300, 0.7853981633974483, 0.7853981633974484,
               1686629713.0625, 1647099.0, 1647100.0]
    elif kind == 'inverse':
        xs = [random_double(rng, 1022) for _ in range(50)] + [rng.uniform(-1, 1) for _ in range(40)]
        xs += [math.copysign(1.0 - rng.randint(1, 2 ** rng.randint(1, 40)) * 2.0 ** -53, rng.random() - 0.5)
               for _ in range(40)]
        xs += [float_near(c, rng, 2 ** 16) for c in (0.5, -0.5, 0.975, -0.975) for _ in range(4)]
        xs += [0.99999999, 0.5, -0.5, 1.0, -1.0, 1e-300, 5e-324, 2.0 ** -27, 2.0 ** -57]
    else:
        xs = [abs(random_double(rng, 2046)) for _ in range(70)]
        xs += [1.0 + rng.randint(-2 ** 30, 2 ** 30) * 2.0 ** -52 for _ in range(40)]
        xs += [struct.unpack('>d', struct.pack('>Q', rng.getrandbits(52) | 1))[0] for _ in range(10)]
        xs += [rng.uniform(0, 100) for _ in range(20)] + [1e-5, 1e23, 1e300, 2.0, 0.5, 1.7976931348623157e308]
    return xs


def elementary_function_cases():
    """The kernel's cos, tan, arcSin, arcCos and log (and its sin without the primitive), within
    an ulp of the correctly rounded value; the answers the faults had, readably."""
    out = []
    functions = (('sineByReduction', mpmath.sin, 'trig'), ('cosineByReduction', mpmath.cos, 'trig'),
                 ('tangentByReduction', mpmath.tan, 'trig'), ('arcSineBySeries', mpmath.asin, 'inverse'),
                 ('arcCosineBySeries', mpmath.acos, 'inverse'), ('log10ByParts', mpmath.log10, 'log'))
    for selector, function, kind in functions:
        rng = random.Random(selector)
        rows = []
        for x in elementary_arguments(kind, rng):
            y = correctly_rounded(function, x)
            rows.append('(%d %d %d %d)' % (float_words(x) + float_words(y)))
        # ulps apart: the bits read as integers, negatives mirrored below zero
        out.append(('| t key | key := [:f | | b | b := ((f basicAt: 1) bitShift: 32) + (f basicAt: 2). '
                    'b >= 16r8000000000000000 ifTrue: [16r8000000000000000 - b] ifFalse: [b]]. t := #(%s). '
                    '(1 to: t size) reject: [:i | | r | r := t at: i. ((key value: ((Float fromHigh: (r at: 1) low: (r at: 2)) %s)) '
                    '- (key value: (Float fromHigh: (r at: 3) low: (r at: 4)))) abs <= 1]' % (' '.join(rows), selector), '#()'))
    for expr, function, x in (('1.0e22 cos', mpmath.cos, 1e22), ('(2 raisedTo: 60) asFloat cos', mpmath.cos, 2.0 ** 60),
                              ('1.0e10 cos', mpmath.cos, 1e10), ('1.5707963267948966 tan', mpmath.tan, 1.5707963267948966),
                              ('0.99999999 arcCos', mpmath.acos, 0.99999999), ('1000.0 log', mpmath.log10, 1000.0),
                              ('0.5 arcSin', mpmath.asin, 0.5), ('-0.5 arcCos', mpmath.acos, -0.5),
                              ('1.0e22 sineByReduction', mpmath.sin, 1e22), ('2.5 log', mpmath.log10, 2.5)):
        out.append((expr, st_float(correctly_rounded(function, x))))
    out.append(('1000 log', '3.0'))
    out.append(('(0 to: 22) reject: [:k | (10 raisedTo: k) asFloat log = k]', '#()'))
    out.append(('(0 to: 400 by: 7) reject: [:k | (10 raisedTo: k) log = k]', '#()'))
    out.append(('(1 to: 300 by: 11) reject: [:k | (10 raisedTo: k) reciprocal asFloat log = k negated]',
                '#()' if all(math.log10(float(Fraction(1, 10 ** k))) == -k for k in range(1, 300, 11)) else '?'))
    for expr, value in (('2.0 arcSin', 'NaN'), ('-1.0000000000000002 arcCos', 'NaN'), ('Float nan arcSin', 'NaN'),
                        ('1.0 arcSin', st_float(math.asin(1.0))), ('-1.0 arcCos', st_float(math.acos(-1.0))),
                        ('1.0 arcCos', '0.0'), ('-0.0 arcSin', '-0.0'), ('-0.0 tan', '-0.0'), ('0.0 cos', '1.0'),
                        ('Float infinity cos', 'NaN'), ('Float negativeInfinity tan', 'NaN'), ('Float nan cos', 'NaN'),
                        ('0.0 log', '-Infinity'), ('-1.0 log', 'NaN'), ('Float infinity log', 'Infinity'),
                        ('-0.0 log', '-Infinity'), ('5.0e-324 log', st_float(math.log10(5e-324)))):
        out.append((expr, value))
    return out


def batch_cases():
    """Many random operands per case; a case answers the positions whose check failed, so #()
    means every one agreed with Python."""
    out = []
    rng = random.Random(1109)

    def big(bits):
        n = rng.getrandbits(bits) | (1 << (bits - 1))
        # top digits that make the quotient estimate of long division overshoot now and then
        if rng.random() < 0.3:
            n |= (0xFF << (bits - 8)) if bits > 8 else 0
        return -n if rng.random() < 0.5 else n

    rows = []
    for _ in range(120):
        a = big(rng.choice((40, 64, 100, 200, 333, 512)))
        b = big(rng.choice((9, 16, 31, 33, 64, 100, 190)))
        rows.append("'%d %d %d %d %d %d'" % (a, b, a // b, a % b, quo(a, b), rem(a, b)))
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r a b | r := ROW. a := r at: 1. b := r at: 2. '
                '(a // b) = (r at: 3) and: [(a \\\\ b) = (r at: 4) and: [(a quo: b) = (r at: 5) and: [(a rem: b) = (r at: 6)]]]]'
                % ' '.join(rows), '#()'))
    rows = []
    for _ in range(120):
        a = big(rng.choice((20, 40, 64, 130, 260)))
        b = big(rng.choice((8, 20, 40, 64, 130)))
        rows.append("'%d %d %d %d %d %d %d'" % (a, b, a * b, a + b, a - b, math.gcd(a, b), a & b ^ (a | b)))
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r a b | r := ROW. a := r at: 1. b := r at: 2. '
                '(a * b) = (r at: 3) and: [(a + b) = (r at: 4) and: [(a - b) = (r at: 5) and: [(a gcd: b) = (r at: 6) '
                'and: [((a bitAnd: b) bitXor: (a bitOr: b)) = (r at: 7)]]]]]' % ' '.join(rows), '#()'))
    rows = []
    for _ in range(300):
        bits = rng.getrandbits(64) & 0x7FFFFFFFFFFFFFFF
        x = struct.unpack('>d', struct.pack('>Q', bits))[0]
        if not math.isfinite(x):
            continue
        high, low = struct.unpack('>II', struct.pack('>d', x))
        rows.append("(%d %d '%s')" % (high, low, st_float(x)))
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r x | r := t at: i. '
                'x := Float fromHigh: (r at: 1) low: (r at: 2). x printString = (r at: 3) and: [(r at: 3) asNumber = x]]'
                % ' '.join(rows), '#()'))
    # shortest digits that end on an exact tie: the even last digit, as repr
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r x | r := t at: i. '
                'x := Float fromHigh: (r at: 1) low: (r at: 2). x printString = (r at: 3) and: [(r at: 3) asNumber = x]]'
                % ' '.join(print_tie_rows(random.Random(2717), 250)), '#()'))
    rows = []
    for _ in range(200):
        digits = str(rng.getrandbits(rng.choice((20, 60, 120))))
        exponent = rng.randint(-340, 320)
        text = '%s.%se%d' % (digits[:1], digits[1:] or '0', exponent)
        high, low = struct.unpack('>II', struct.pack('>d', float(text)))
        rows.append("('%s' %d %d)" % (text, high, low))
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r | r := t at: i. '
                '(r at: 1) asNumber = (Float fromHigh: (r at: 2) low: (r at: 3))]' % ' '.join(rows), '#()'))
    rows = []
    for _ in range(150):
        a = big(rng.choice((40, 70, 200, 600)))
        high, low = struct.unpack('>II', struct.pack('>d', float(a) if abs(a) < 2 ** 1024 else math.inf))
        rows.append("'%d %d %d'" % (a, high, low))
    out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r | r := ROW. '
                '(r at: 1) asFloat = (Float fromHigh: (r at: 2) low: (r at: 3))]' % ' '.join(rows), '#()'))
    # Negative numbers go into the tables as text: the rows are read back with asNumber.
    return [(e.replace('ROW', '((t at: i) substrings collect: [:w | w asNumber])'), x) for e, x in out]


def inline_edge_cases():
    """SmallInteger operands at the edges of the machine's inline arithmetic and comparisons (2^30 - 1
    and -2^30, products past 31 and past 32 bits, negative operands of // and \\\\), beside operands
    that are not SmallIntegers, so that the inline answers and the sends both agree with Python. The
    operands are temporaries, as in compiled loops; a case answers the rows whose check failed."""
    edges = [0, 1, -1, 2, -2, 3, -3, 7, -7, 100, 4096, -4096, 32767, 32768, -32768, 46340, 46341, -46341,
             65535, 65536, -65536, 536870911, 536870912, -536870912, 1073741823, -1073741823, -1073741824,
             1073741824, -1073741825, 2 ** 40, -(2 ** 40)]
    pairs = [(a, b) for a in edges for b in edges]
    out = []

    def tables(rows, check, row='ROW'):
        for start in range(0, len(rows), 400):
            out.append(('| t | t := #(%s). (1 to: t size) reject: [:i | | r a b | r := %s. a := (r at: 1) asNumber. '
                        'b := (r at: 2) asNumber. %s]' % (' '.join(rows[start:start + 400]), row, check), '#()'))

    tables(["'%d %d %d %d %d %d %d'" % (a, b, a + b, a - b, a * b, a & b, a | b) for a, b in pairs],
           '(a + b) = (r at: 3) and: [(a - b) = (r at: 4) and: [(a * b) = (r at: 5) and: '
           '[(a bitAnd: b) = (r at: 6) and: [(a bitOr: b) = (r at: 7)]]]]')
    tables(["'%d %d %d %d'" % (a, b, a // b, a % b) for a, b in pairs if b != 0],
           '(a // b) = (r at: 3) and: [(a \\\\ b) = (r at: 4)]')
    # each comparison as a value and as the condition of a jump, which the machine fuses
    comparisons = (('<', lambda a, b: a < b), ('>', lambda a, b: a > b), ('<=', lambda a, b: a <= b),
                   ('>=', lambda a, b: a >= b), ('=', lambda a, b: a == b), ('~=', lambda a, b: a != b))
    values = ' '.join('(a %s b)' % op for op, _ in comparisons)
    jumps = ' '.join('((a %s b) ifTrue: [true] ifFalse: [false])' % op for op, _ in comparisons)
    tables(["'%d %d %s'" % (a, b, ''.join('t' if f(a, b) else 'f' for _, f in comparisons) * 2) for a, b in pairs],
           '(String withAll: ({%s. %s} collect: [:x | x ifTrue: [$t] ifFalse: [$f]])) = (r at: 3)'
           % (values.replace(') (', '). ('), jumps.replace(') ((', '). ((')), row='(t at: i) substrings')
    out.append(('| a | a := 7. a // 0', '!ZeroDivide'))
    out.append(('| a | a := -7. a \\\\ 0', '!ZeroDivide'))
    out.append(('| a b | a := 1073741823. b := a. a * b', st_int(1073741823 ** 2)))
    return [(e.replace('ROW', '((t at: i) substrings collect: [:w | w asNumber])'), x) for e, x in out]


def main():
    sections = [('integers of every size, against Python ints', integer_cases()),
                ('many random operands at a time', batch_cases()),
                ('SmallIntegers at the edges of the inline paths, against Python ints', inline_edge_cases()),
                ('floats: shortest printing, correctly rounded conversions, against Python floats', float_cases()),
                ('fractions, against Python fractions', fraction_cases()),
                ('Float against Integer and Fraction, exactly as Python compares them', comparison_cases()),
                ('cos, tan, arcSin, arcCos and log within an ulp, against mpmath', elementary_function_cases())]
    with open(os.path.join(HERE, 'numeric-cases.txt'), 'w') as f:
        f.write('# Generated by gen_numeric_cases.py; do not edit by hand.\n')
        for title, cases in sections:
            f.write('\n# %s\n' % title)
            for expr, expected in cases:
                f.write('%s ==> %s\n' % (expr, expected))


if __name__ == '__main__':
    main()
