# A return from 20 calls deep to the caller that asked for it, as bench/nlr.st (an exception).
import sys, time
class Found(Exception):
    pass
def down(depth, f):
    if depth == 0: return f()
    return down(depth - 1, f)
def find(i):
    def block(): raise Found(i * 3)
    try:
        down(20, block)
        return 0
    except Found as e:
        return e.args[0]
start = time.process_time()
total = 0
for i in range(1, int(sys.argv[1]) + 1): total += find(i % 100)
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
