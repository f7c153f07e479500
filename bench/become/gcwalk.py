"""The CPython peer of the allObjectsDo: walk: as many tracked objects as Pemrax walked, then one
walk of gc.get_objects(). Prints ms=N objects=M."""
import gc
import sys
import time

target = int(sys.argv[1])
keep = [[i, None] for i in range(max(0, target - len(gc.get_objects())))]
start = time.perf_counter()
n = 0
for o in gc.get_objects():
    n += 1
ms = (time.perf_counter() - start) * 1000
print("ms=%.1f objects=%d" % (ms, n))
