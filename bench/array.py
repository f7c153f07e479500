# List stores and loads in a loop, as bench/array.st.
import sys, time
start = time.process_time()
a = [None] * 1001
total = 0
for rnd in range(1, int(sys.argv[1]) + 1):
    for i in range(1, 1001): a[i] = i + rnd
    total = 0
    for i in range(1, 1001): total = total + a[i]
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
