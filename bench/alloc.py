# Allocation of small objects, as bench/alloc.st (a two-slot object per iteration).
import sys, time
class Pair:
    __slots__ = ("left", "right")
    def __init__(self, left, right): self.left = left; self.right = right
start = time.process_time()
last = None
total = 0
for i in range(1, int(sys.argv[1]) + 1):
    last = Pair(i, last)
    total = total + (last.left & 15)
    if i & 1023 == 0: last = None
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
