# A method call over four receiver classes in turn, as bench/poly.st.
import sys, time
class A:
    def __init__(self, size): self.size = size
    def area(self): return self.size * self.size
class B(A):
    def area(self): return self.size * 2
class C(A):
    def area(self): return self.size + 3
class D(A):
    def area(self): return self.size - 1
shapes = [A(3), B(3), C(3), D(3)]
start = time.process_time()
total = 0
for i in range(1, int(sys.argv[1]) + 1): total = total + shapes[i & 3].area()
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
