# An integer loop, as bench/loop.st.
import sys, time
start = time.process_time()
total = 0
for i in range(1, int(sys.argv[1]) + 1): total = total + (i & 7) - 3
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
