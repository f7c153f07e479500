# Binary trees, as bench/trees.st: build a complete tree of depth 12 and count its nodes.
import sys, time
class Node:
    __slots__ = ("left", "right")
    def __init__(self, left=None, right=None):
        self.left = left; self.right = right
def tree(depth):
    if depth == 0: return Node()
    return Node(tree(depth - 1), tree(depth - 1))
def check(t):
    if t.left is None: return 1
    return 1 + check(t.left) + check(t.right)
start = time.process_time()
total = 0
for i in range(int(sys.argv[1])): total += check(tree(12))
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), total))
