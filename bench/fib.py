# Recursive Fibonacci, as bench/fib.st.
import sys, time
sys.setrecursionlimit(10000)
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
start = time.process_time()
result = fib(int(sys.argv[1]))
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), result))
