# A dict with integer keys 0-4095, as bench/dict.st.
import sys, time
start = time.process_time()
n = int(sys.argv[1])
d = {}
for i in range(1, n + 1): d[i % 4096] = i
total = 0
for i in range(1, n + 1): total += d[i * 7 % 4096] % 100
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
