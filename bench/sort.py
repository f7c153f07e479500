# Sorting pseudo-random integers with a comparison function, as bench/sort.st.
import functools, sys, time
start = time.process_time()
n = int(sys.argv[1])
a, x = [], 1
for i in range(n):
    x = (x * 75 + 74) % 65537; a.append(x)
a.sort(key=functools.cmp_to_key(lambda p, q: p - q))
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), a[0] + a[n // 2 - 1] * 3 + a[n - 1] * 7))
