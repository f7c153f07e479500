"""CPython's int beside LargeIntBench.st: the same operands, microseconds per operation."""
import sys
import time


def operand(nbytes, k):
    return ((1 << (nbytes * 8 - 1)) + ((1 << (nbytes * 8 - 2)) // 7) * k) | 1


def us_per(n, f):
    start = time.perf_counter()
    for _ in range(n):
        f()
    return int((time.perf_counter() - start) * 1e6 / n)


nbytes = int(sys.argv[1])
a, b, c = operand(nbytes, 3), operand(nbytes, 5), operand(nbytes // 2 + 1, 5)
n = 2000000 // (nbytes * nbytes // 64 + 1) + 10
if hasattr(sys, 'set_int_max_str_digits'):
    sys.set_int_max_str_digits(0)
print('add=%d mul=%d div=%d print=%d' % (us_per(n * 10, lambda: a + b), us_per(n, lambda: a * b),
                                         us_per(n, lambda: a // c), us_per(n // 20 + 1, lambda: str(a))))
