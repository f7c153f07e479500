# Iteration with closures, as bench/blocks.st (collect, inject and do written as functions).
import sys, time
def collect(t, f): return [f(e) for e in t]
def inject(t, acc, f):
    for e in t: acc = f(acc, e)
    return acc
def each(t, f):
    for e in t: f(e)
start = time.process_time()
a = list(range(1, 1001))
total = 0
def add(e):
    global total
    total += e % 2
for rnd in range(1, int(sys.argv[1]) + 1):
    b = collect(a, lambda e: (e + rnd) % 1000)
    total = inject(b, total, lambda acc, e: acc + e) % 1000000
    each(b, add)
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
