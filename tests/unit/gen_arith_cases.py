#!/usr/bin/env python3
"""Writes arithmeticCases.inc: expected answers of the SmallInteger primitives 1-17 and the Float
primitives 40-59, computed with Python's own integers and floats (never with the machine's code).

Run from this directory:  python3 gen_arith_cases.py > arithmeticCases.inc

Integer operands: ('S', v) a SmallInteger, ('P', v) a 4-byte LargePositiveInteger,
('N', v) a 4-byte LargeNegativeInteger of magnitude v, ('Q', v) an 8-byte LargePositiveInteger.
Outcomes: 'F' the primitive fails, 'T'/'f' true/false, 'S' a SmallInteger, 'P' a 4-byte
LargePositiveInteger, 'D' a Float with exactly these bits (any NaN when the bits are a NaN),
'U' a Float within one unit in the last place of the correctly rounded value (the elementary
functions), which the Decimal references below compute.
"""
import math
import random
import struct
from decimal import Decimal, localcontext

MIN_SMALL, MAX_SMALL = -(1 << 30), (1 << 30) - 1


def small(v):
    return MIN_SMALL <= v <= MAX_SMALL


# ---- integers ------------------------------------------------------------------------------------

def unsigned32(op):
    """The value unboxUnsigned32 reads, or None when it refuses the operand."""
    kind, v = op
    if kind == 'S':
        return v if v >= 0 else None
    if kind == 'P':
        return v
    return None


def boxed_unsigned(v):
    return ('S', v) if v <= MAX_SMALL else ('P', v)


def int_result(v):
    return ('S', v) if small(v) else ('F', 0)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def integer_outcome(prim, r, a):
    if prim in (7, 8):
        if r[0] == 'S' and a[0] == 'S':
            eq = r[1] == a[1]
        else:
            ur, ua = unsigned32(r), unsigned32(a)
            if ur is None or ua is None:
                return ('F', 0)
            eq = ur == ua
        return ('T' if eq == (prim == 7) else 'f', 0)
    if prim in (14, 15, 16):
        ur, ua = unsigned32(r), unsigned32(a)
        if ur is None or ua is None:
            return ('F', 0)
        return boxed_unsigned({14: ur & ua, 15: ur | ua, 16: ur ^ ua}[prim])
    if prim == 17:
        v = unsigned32(r)
        if v is None or a[0] != 'S':
            return ('F', 0)
        n = a[1]
        if n >= 0:
            if n > 31 or (v << n) >= 1 << 32:
                return ('F', 0)
            return boxed_unsigned(v << n)
        if n < -31:
            return ('F', 0)
        return boxed_unsigned(v >> -n)
    if r[0] != 'S' or a[0] != 'S':
        return ('F', 0)
    x, y = r[1], a[1]
    if prim in (3, 4, 5, 6):
        b = {3: x < y, 4: x > y, 5: x <= y, 6: x >= y}[prim]
        return ('T' if b else 'f', 0)
    if prim == 1:
        return int_result(x + y)
    if prim == 2:
        return int_result(x - y)
    if prim == 9:
        return int_result(x * y)
    if y == 0:
        return ('F', 0)
    if prim == 10:
        return int_result(x // y) if x % y == 0 else ('F', 0)
    if prim == 11:
        return int_result(x % y)   # Python's % is floored
    if prim == 12:
        return int_result(x // y)  # Python's // is floored
    if prim == 13:
        return int_result(trunc_div(x, y))
    raise ValueError(prim)


SMALLS = [0, 1, -1, 2, -2, 3, 7, -7, 46341, 65536, -65536, 1 << 29, MAX_SMALL, MIN_SMALL, MIN_SMALL + 1]
LARGES = [('P', 1 << 30), ('P', (1 << 31) - 1), ('P', 1 << 31), ('P', (1 << 32) - 1),
          ('N', 1 << 30), ('N', 1 << 31), ('Q', 1 << 30)]
SHIFTS = [0, 1, 2, 29, 30, 31, 32, 33, 100, -1, -2, -29, -30, -31, -32, -33, -100]
SHIFTED = [0, 1, 3, 255, 65535, 65536, (1 << 29), MAX_SMALL, -1, -(1 << 29)]


def integer_cases():
    cases = []
    operands = [('S', v) for v in SMALLS]
    for prim in range(1, 17):
        for r in operands:
            for a in operands:
                cases.append((prim, r, a))
    # Large integers and negative SmallIntegers where the bit and equality primitives read
    # positive 32-bit integers, and where the others must refuse them.
    mixed = [('S', 0), ('S', 255), ('S', -1), ('S', MAX_SMALL)] + LARGES
    for prim in (1, 3, 7, 8, 9, 12, 14, 15, 16):
        for r in mixed:
            for a in mixed:
                if r[0] != 'S' or a[0] != 'S':
                    cases.append((prim, r, a))
    for v in SHIFTED:
        for n in SHIFTS:
            cases.append((17, ('S', v), ('S', n)))
    for big in LARGES:
        for n in (1, 0, -1, -31, -30, 31):
            cases.append((17, big, ('S', n)))
    cases.append((17, ('S', 1), ('P', 1 << 30)))  # the shift count must be a SmallInteger
    return cases


# ---- floats --------------------------------------------------------------------------------------

INF, NAN = float('inf'), float('nan')
BELOW_2_30 = math.nextafter(2.0 ** 30, 0.0)
ABOVE_NEG = math.nextafter(-(2.0 ** 30) - 1.0, 0.0)

BINARY_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, -2.5, 0.1, 1e308, -1e308, 5e-324, INF, -INF, NAN]
BINARY_SMALLS = [0, 2, -3, MAX_SMALL]
UNARY_FLOATS = BINARY_FLOATS + [3.0, 1.0 / 3.0, math.pi, -math.pi / 2, 100.0, 709.0, 710.0, -745.5,
                                2.2250738585072014e-308, 1073741823.9, 1073741824.0, -1073741824.5,
                                -1073741825.0, BELOW_2_30, ABOVE_NEG, 123456789.125, -7.75, 4.0, 1e-300]
SCALES = [0, 1, -1, 10, 1023, 1024, -1074, -1075, 2000, -2000, MAX_SMALL, MIN_SMALL]


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def float_answer(x):
    return ('D', bits(x))


# ---- correctly rounded references for the elementary functions (Decimal, 60+ digits) -----------

def _pi_digits(bits_wanted=1600):
    def arctan_inv(n, b):
        one = 1 << b
        x, n2, s, k, sign = one // n, n * n, one // n, 1, -1
        while x:
            x //= n2
            k += 2
            s += sign * (x // k)
            sign = -sign
        return s
    p = 4 * (4 * arctan_inv(5, bits_wanted) - arctan_inv(239, bits_wanted))
    with localcontext() as ctx:
        ctx.prec = 500
        return Decimal(p) / (Decimal(2) ** bits_wanted)


PI = _pi_digits()


def _taylor_sin(r):
    term, total, n = r, r, 1
    while abs(term) > Decimal(10) ** -80:
        term = -term * r * r / ((n + 1) * (n + 2))
        total += term
        n += 2
    return total


def ref_sin(x):
    if math.isinf(x) or math.isnan(x):
        return NAN
    with localcontext() as ctx:
        ctx.prec = 500
        d = Decimal(x)
        two_pi = 2 * PI
        r = d - two_pi * (d / two_pi).to_integral_value(rounding='ROUND_FLOOR')
        if r > PI:
            r -= two_pi
        ctx.prec = 90
        return float(+_taylor_sin(r))


def _atan_small(t):
    term, total, n = t, t, 1
    while abs(term) > Decimal(10) ** -80:
        term = -term * t * t
        n += 2
        total += term / n
    return total


def ref_atan(x):
    if math.isnan(x):
        return NAN
    if math.isinf(x):
        return math.copysign(math.pi / 2, x)
    with localcontext() as ctx:
        ctx.prec = 90
        d = Decimal(x)
        if d == 0:
            return x
        flip = abs(d) > 1
        t = 1 / abs(d) if flip else abs(d)
        for _ in range(4):  # atan t = 2 atan(t / (1 + sqrt(1 + t^2)))
            t = t / (1 + (1 + t * t).sqrt())
        a = 16 * _atan_small(t)
        if flip:
            a = PI / 2 - a
        return float(a if d > 0 else -a)


def ref_log(x):
    if math.isnan(x) or x < 0:
        return NAN
    if x == 0:
        return -INF
    if math.isinf(x):
        return INF
    with localcontext() as ctx:
        ctx.prec = 90
        return float(Decimal(x).ln())


def ref_exp(x):
    if math.isnan(x):
        return NAN
    if x == INF:
        return INF
    if x == -INF or x < -746.0:
        return 0.0
    if x > 710.0:
        return INF
    with localcontext() as ctx:
        ctx.prec = 90
        ctx.Emin = -99999
        ctx.Emax = 99999
        v = Decimal(x).exp()
        return float(v) if v < Decimal('1.8e308') else INF


def library(fn, x, on_error=None):
    return ('U', bits(fn(x)))


def random_inputs(prim):
    rng = random.Random(prim)
    values = []
    if prim == 56:
        for _ in range(150):
            values.append(rng.uniform(-8.0, 8.0))
        for _ in range(150):
            values.append(math.copysign(10.0 ** rng.uniform(-12, 300), rng.random() - 0.5))
        for k in (1, 2, 3, 4, 5, 10, 100, 1000, 10 ** 6, 10 ** 9, 10 ** 15):
            values.append(float(Decimal(k) * PI / 2))  # nearest doubles to multiples of pi/2
        values.append(6381956970095103.0 * 2.0 ** 797)  # the double closest to a multiple of pi/2
        values.append(5.0 ** 22)
        values.append(1.0e22)
    elif prim == 57:
        for _ in range(300):
            values.append(math.copysign(10.0 ** rng.uniform(-12, 25), rng.random() - 0.5))
        values += [0.4375, 0.6875, 1.1875, 2.4375, 2.0 ** 66, -(2.0 ** 66), 2.0 ** -29]
    elif prim == 58:
        for _ in range(200):
            values.append(10.0 ** rng.uniform(-320, 308))
        for _ in range(100):
            values.append(1.0 + rng.uniform(-0.3, 0.3))
        values += [1.0 + 2.0 ** -20, 1.0 - 2.0 ** -21, 2.0, 0.5, 5e-324, 1.7976931348623157e308]
    elif prim == 59:
        for _ in range(250):
            values.append(rng.uniform(-745.0, 709.7))
        for _ in range(50):
            values.append(rng.uniform(-1.0, 1.0))
        values += [709.782712893383973096, 709.79, -745.13321910194110842, -745.2, 2.0 ** -28, -708.5, -720.0]
    return values


def number(op):
    return float(op[1]) if op[0] == 'S' else op[1]


def float_outcome(prim, r, a):
    if prim == 40:
        return float_answer(float(r[1])) if r[0] == 'S' else ('F', 0)
    if 41 <= prim <= 50:
        x, y = number(r), number(a)
        if prim in (43, 44, 45, 46, 47, 48):
            b = {43: x < y, 44: x > y, 45: not (x > y), 46: not (x < y), 47: x == y, 48: not (x == y)}[prim]
            return ('T' if b else 'f', 0)
        if prim == 41:
            return float_answer(x + y)
        if prim == 42:
            return float_answer(x - y)
        if prim == 49:
            return float_answer(x * y)
        if y == 0.0:
            return ('F', 0)
        try:
            return float_answer(x / y)
        except OverflowError:
            return float_answer(math.copysign(INF, x) * math.copysign(1.0, y))
    if prim == 54:
        if r[0] != 'F' or a[0] != 'S':
            return ('F', 0)
        try:
            return float_answer(math.ldexp(r[1], a[1]))
        except OverflowError:
            return float_answer(math.copysign(INF, r[1]))
    if r[0] != 'F':
        return ('F', 0)  # the unary primitives want a Float receiver, not a SmallInteger
    x = r[1]
    if prim == 51:
        if math.isnan(x) or math.isinf(x):
            return ('F', 0)
        t = math.trunc(x)
        return ('S', t) if small(t) else ('F', 0)
    if prim == 52:
        return float_answer(math.modf(x)[0])
    if prim == 53:
        return ('S', math.frexp(x)[1] - 1)
    if prim == 55:
        if x < 0.0 or math.isnan(x):
            return ('F', 0)
        return float_answer(math.sqrt(x))
    if prim == 56:
        return library(ref_sin, x)
    if prim == 57:
        return library(ref_atan, x)
    if prim == 58:
        return library(ref_log, x)
    if prim == 59:
        return library(ref_exp, x)
    raise ValueError(prim)


def float_cases():
    cases = []
    binary = [('F', f) for f in BINARY_FLOATS] + [('S', s) for s in BINARY_SMALLS]
    for prim in range(41, 51):
        for r in binary:
            for a in binary:
                cases.append((prim, r, a))
    for s in [0, 1, -1, MAX_SMALL, MIN_SMALL, 12345]:
        cases.append((40, ('S', s), None))
    cases.append((40, ('F', 1.0), None))
    for prim in range(51, 60):
        if prim == 54:
            continue
        for f in UNARY_FLOATS:
            cases.append((prim, ('F', f), None))
        cases.append((prim, ('S', 4), None))
        if prim >= 56:
            for f in random_inputs(prim):
                cases.append((prim, ('F', f), None))
    for f in [1.0, -1.0, 0.75, 5e-324, 1e308, -0.0, INF, NAN]:
        for n in SCALES:
            cases.append((54, ('F', f), ('S', n)))
    cases.append((54, ('F', 1.0), ('F', 2.0)))
    cases.append((54, ('S', 1), ('S', 2)))
    return cases


# ---- output --------------------------------------------------------------------------------------

def c_int_operand(op):
    return "{'%s', %dLL}" % (op[0], op[1])


def c_float_operand(op):
    if op is None:
        return "{'-', 0ULL}"
    if op[0] == 'S':
        return "{'S', %dULL}" % (op[1] & 0xFFFFFFFFFFFFFFFF)
    return "{'F', 0x%016XULL}" % bits(op[1])


def main():
    print('// Generated by gen_arith_cases.py from Python\'s integers and floats; do not edit.')
    print('// clang-format off')
    print('static const IntegerCase integerCases[] = {')
    for prim, r, a in integer_cases():
        kind, value = integer_outcome(prim, r, a)
        print("  {%d, %s, %s, '%s', %dLL}," % (prim, c_int_operand(r), c_int_operand(a), kind, value))
    print('};')
    print('static const FloatCase floatCases[] = {')
    for prim, r, a in float_cases():
        kind, value = float_outcome(prim, r, a)
        if kind in 'S':
            value &= 0xFFFFFFFFFFFFFFFF
        print("  {%d, %s, %s, '%s', 0x%016XULL}," % (prim, c_float_operand(r), c_float_operand(a), kind, value))
    print('};')


if __name__ == '__main__':
    main()
