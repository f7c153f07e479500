# Raising an exception and catching it, in a loop, as bench/exceptions.st.
import sys, time
start = time.process_time()
total = 0
for i in range(1, int(sys.argv[1]) + 1):
    try:
        if i % 2 == 1: raise Exception("odd")
        v = 2
    except Exception:
        v = 1
    total += v
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
