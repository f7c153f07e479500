# String building, as bench/strings.st: an in-memory text stream per round.
import io, sys, time
start = time.process_time()
size = 0
for _ in range(int(sys.argv[1]) // 1000):
    ws = io.StringIO()
    for i in range(1, 1001):
        ws.write("item"); ws.write(str(i % 97))
    size += len(ws.getvalue())
print("ms=%d result=%d" % (int((time.process_time() - start) * 1000 + 0.5), size))
