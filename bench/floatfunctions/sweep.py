#!/usr/bin/env python3
"""The kernel's cos, tan, arcSin, arcCos and log (the Smalltalk methods that stand in for the
float-math module) and its sin without the primitive (sineByReduction) against mpmath: the worst error in ulps of each over N arguments spread over the
whole double range (random bit patterns of every exponent, ordinary arguments, and the hard ones:
near multiples of pi/2, near 1 and -1, near 1/2, powers of ten, subnormals), then the cost per call
beside the machine's sin primitive.

usage: sweep.py [--eval PATH] [--kernel DIR] [--count N] [--seed S]"""
import argparse
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

import mpmath

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def from_bits(bits):
    return struct.unpack('>d', struct.pack('>Q', bits))[0]


def bits_of(x):
    return struct.unpack('>Q', struct.pack('>d', x))[0]


def random_finite(rng, max_exponent=2046, sign=True):
    while True:
        x = from_bits((rng.randint(0, max_exponent) << 52) | rng.getrandbits(52))
        if math.isfinite(x):
            return -x if sign and rng.random() < 0.5 else x


def near(x, rng, spread):
    b = bits_of(x) + rng.randint(-spread, spread)
    return from_bits(b & 0x7FFFFFFFFFFFFFFF) * (1 if x >= 0 else -1)


def trig_arguments(rng, n):
    args = [random_finite(rng) for _ in range(n * 4 // 10)]
    args += [rng.uniform(-10, 10) for _ in range(n * 2 // 10)]
    args += [rng.uniform(-2e6, 2e6) for _ in range(n // 10)]  # both sides of the medium reduction's end
    mpmath.mp.prec = 200
    while len(args) < n * 95 // 100:  # next to multiples of pi/2, where the reduction cancels most
        k = rng.choice((rng.randint(1, 100), rng.randint(1, 10 ** 6), rng.getrandbits(rng.randint(20, 60))))
        args.append(near(float(k * mpmath.pi / 2), rng, 3) * rng.choice((1, -1)))
    args += [6381956970095103.0 * 2.0 ** 797, 1e22, 2.0 ** 60, 1e10, 1.5707963267948966, 5e-324, 1e-300,
             1.7976931348623157e308, 0.7853981633974483, 0.7853981633974484]
    while len(args) < n:
        args.append(random_finite(rng))
    return args


def inverse_arguments(rng, n):
    args = [random_finite(rng, 1022) for _ in range(n * 3 // 10)]
    args += [rng.uniform(-1, 1) for _ in range(n * 3 // 10)]
    for _ in range(n * 2 // 10):  # next to 1 and -1, where acos and asin are worst conditioned
        x = 1.0 - rng.randint(1, 2 ** rng.randint(1, 40)) * 2.0 ** -53
        args.append(x if rng.random() < 0.5 else -x)
    while len(args) < n - 8:  # next to the formulas' seams
        args.append(near(rng.choice((0.5, 0.975, 2.0 ** -27, 2.0 ** -57)), rng, 2 ** 20) * rng.choice((1, -1)))
    args += [1.0, -1.0, 0.5, -0.5, 0.975, 0.99999999, 5e-324, -0.0]
    return args


def log_arguments(rng, n):
    args = [random_finite(rng, 2046, False) for _ in range(n * 6 // 10)]
    args += [1.0 + rng.randint(-2 ** 30, 2 ** 30) * 2.0 ** -52 for _ in range(n * 2 // 10)]
    args += [from_bits(rng.getrandbits(52) | 1) for _ in range(n // 20)]  # subnormal
    args += [10.0 ** k for k in range(-307, 309)]
    while len(args) < n:
        args.append(rng.uniform(0, 100))
    return args


FUNCTIONS = (('sineByReduction', mpmath.sin, trig_arguments),
             ('cos', mpmath.cos, trig_arguments), ('tan', mpmath.tan, trig_arguments),
             ('arcSin', mpmath.asin, inverse_arguments), ('arcCos', mpmath.acos, inverse_arguments),
             ('log', mpmath.log10, log_arguments))


def ulp_error(x, value, reference):
    """|value - exact| in units of the last place of the double nearest the exact value."""
    if math.isnan(value) or math.isinf(value):
        return math.inf
    exact = reference(mpmath.mpf(x))
    if exact == 0:
        return 0.0 if value == 0 else math.inf
    exponent = max(int(mpmath.floor(mpmath.log(abs(exact), 2))), -1022)
    return float(abs(mpmath.mpf(value) - exact) / mpmath.mpf(2) ** (exponent - 52))


def smalltalk_program(path, args):
    """A class whose methods hold the arguments and answer the results' bits as hex text."""
    with open(path, 'w') as f:
        f.write("Object subclass: #FloatSweep\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n"
                "\tpoolDictionaries: ''\n\tcategory: 'Bench'!\n\n!FloatSweep class methodsFor: 'arguments'!\n")
        chunks = [args[i:i + 2000] for i in range(0, len(args), 2000)]
        for i, chunk in enumerate(chunks):
            f.write('chunk%d\n\t^#(%s)!\n\n' % (i, ' '.join(chunk)))
        f.write('chunks\n\t^{%s}!\n\n' % '. '.join('self chunk%d' % i for i in range(len(chunks))))
        f.write("run: aSelector\n\t| out |\n\tout := WriteStream on: (String new: 400000).\n"
                "\tself chunks do: [:chunk | chunk do: [:x | | r |\n"
                "\t\tr := (x perform: aSelector) asFloat.\n"
                "\t\tout nextPutAll: ((r basicAt: 1) printString: 16); space; nextPutAll: ((r basicAt: 2) printString: 16); space]].\n"
                "\t^out contents!\n\n")
        f.write("usPerCall: aSelector on: x\n\t| n ms |\n\tn := 2000.\n"
                "\t[ms := Time millisecondsToRun: [n timesRepeat: [x perform: aSelector]]. ms < 200] whileTrue: [n := n * 2].\n"
                "\t^ms * 1000.0 / n! !\n")


def literal(x):
    """x as a Smalltalk Float literal: 1.0e22, not 1e+22."""
    mantissa, _, exponent = repr(x).partition('e')
    if '.' not in mantissa:
        mantissa += '.0'
    return mantissa + ('e' + str(int(exponent)) if exponent else '')


def run_eval(evaluator, kernel, program, expression):
    command = [evaluator] + (['--kernel', kernel] if kernel else []) + [program, expression]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit('sweep: %s failed: %s %s' % (expression[:60], done.stdout[-500:], done.stderr[-500:]))
    return done.stdout.strip().strip("'")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--eval', dest='evaluator', default=os.path.join(ROOT, 'build', 'native-release', 'bin', 'pemrax-eval'))
    parser.add_argument('--kernel', default=None)
    parser.add_argument('--count', type=int, default=100000)
    parser.add_argument('--seed', type=int, default=30)
    args = parser.parse_args()
    mpmath.mp.prec = 160  # mpmath widens its own precision to reduce large arguments
    status = 0
    with tempfile.TemporaryDirectory() as work:
        print('float functions of the kernel: worst error in ulps over %d arguments each (mpmath)' % args.count)
        for name, reference, make in FUNCTIONS:
            rng = random.Random('%s %d' % (name, args.seed))
            xs = make(rng, args.count)
            program = os.path.join(work, 'sweep.st')
            smalltalk_program(program, [literal(x) for x in xs])
            words = run_eval(args.evaluator, args.kernel, program, 'FloatSweep run: #%s' % name).split()
            values = [from_bits((int(words[2 * i], 16) << 32) | int(words[2 * i + 1], 16)) for i in range(len(xs))]
            worst, where, above_half = 0.0, None, 0
            for x, v in zip(xs, values):
                if name in ('arcSin', 'arcCos') and abs(x) > 1:
                    ok = math.isnan(v)
                    e = 0.0 if ok else math.inf
                else:
                    e = ulp_error(x, v, reference)
                if e > 0.5:
                    above_half += 1
                if e > worst:
                    worst, where = e, x
            print('  %-15s worst %.3f ulp (at %r), %d of %d not correctly rounded' % (name, worst, where, above_half, len(xs)))
            if worst > 1.0:
                status = 1
        program = os.path.join(work, 'time.st')
        smalltalk_program(program, ['1.0'])
        print('microseconds per call (pemrax-eval, native-release):')
        for selector, x in (('sin', '1.0'), ('sineByReduction', '1.0'), ('cos', '1.0'), ('cos', '100.0'),
                            ('cos', '1.0e22'), ('tan', '1.0'), ('arcSin', '0.3'), ('arcCos', '0.9'),
                            ('log', '2.5'), ('ln', '2.5')):
            us = run_eval(args.evaluator, args.kernel, program, 'FloatSweep usPerCall: #%s on: %s' % (selector, x))
            print('  %-16s %-7s %s' % (selector, x, us))
    return status


if __name__ == '__main__':
    sys.exit(main())
