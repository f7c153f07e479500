#!/usr/bin/env python3
"""CPython's pickle over the graph SegmentBench.st stores: count lists [a 20-character str, 16
bytes, a float, an int, the node at i // 2]. Prints dumps=ms loads=ms bytes=pickle size."""
import pickle
import sys
import time


def graph(count):
    nodes = [None] * count
    for i in range(1, count + 1):
        nodes[i - 1] = [chr(97 + i % 26) * 20, bytes(16), i / 3.0, i, nodes[max(i // 2, 1) - 1]]
    return nodes


def main():
    count = int(sys.argv[1])
    g = graph(count)
    start = time.perf_counter()
    data = pickle.dumps(g, protocol=pickle.HIGHEST_PROTOCOL)
    dumps = time.perf_counter() - start
    start = time.perf_counter()
    back = pickle.loads(data)
    loads = time.perf_counter() - start
    assert back[count - 1][3] == count and back[count - 1][4] is back[count // 2 - 1]
    print('dumps=%d loads=%d bytes=%d' % (dumps * 1000, loads * 1000, len(data)))


if __name__ == '__main__':
    main()
