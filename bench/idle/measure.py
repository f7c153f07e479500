"""The measurements of bench/idle/run.sh, in the prefix and display it set up: CPU seconds of each
Windows process read from /proc/<pid>/stat while it runs (Wine's processes are not our children),
medians of RUNS (default 3) runs."""
import os
import statistics
import subprocess
import sys
import threading
import time

WORK, EXE, PEER = sys.argv[1:4]
RUNS = int(os.environ.get("RUNS", "3"))


TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds_of(name):
    """user + system seconds of the running processes whose command line names `name`."""
    total = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if name.encode() not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total[pid] = (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            continue
    return total


def run(*command):
    """CPU seconds (user + system) of one Windows program, and what it printed."""
    name = command[0]  # the full path: other Pemrax.exe processes may be running
    seen, done = {}, threading.Event()

    def watch():
        while not done.is_set():
            seen.update(cpu_seconds_of(name))
            time.sleep(0.02)

    watcher = threading.Thread(target=watch)
    watcher.start()
    with open(os.path.join(WORK, "out"), "wb") as out:
        subprocess.run(["wine"] + list(command), cwd=WORK, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=False)
    done.set()
    watcher.join()
    with open(os.path.join(WORK, "out"), "rb") as out:
        text = out.read().decode("utf-8", "replace").replace("\r", "").strip()
    return sum(seen.values()), text


def cpu(*command):
    return statistics.median(run(*command)[0] for _ in range(RUNS))


def fields(text):
    """k=v words of what a program printed; nan for what it did not print."""
    found = {}
    for item in text.strip("'").split():
        k, _, v = item.partition("=")
        try:
            found[k] = float(v)
        except ValueError:
            pass
    return lambda key: found.get(key, float("nan"))


start = cpu(EXE, "-headless", "quit.image")
idle = cpu(EXE, "-headless", "idle.image")
peerStart = cpu(PEER, "wait", "1", "0")
peer1 = cpu(PEER, "wait", "1", "5")
peer100 = cpu(PEER, "wait", "100", "5")
print("idle for 5 s: CPU seconds beyond start-up (medians of %d)" % RUNS)
print("  %-34s %7.3f  (start and quit alone: %.3f)" % ("Pemrax.exe, a 5 s Delay", idle - start, start))
print("  %-34s %7.3f" % ("Win32 loop of 1 ms waits", peer1 - peerStart))
print("  %-34s %7.3f" % ("Win32 loop of 100 ms waits", peer100 - peerStart))
print("  Pemrax.exe / 100 ms loop: %.2f" % ((idle - start) / max(peer100 - peerStart, 1e-3)))

wake = fields(run(EXE, "-headless", "wake.image")[1])
peerWake = fields(run(PEER, "wake", "1000")[1])
print("wake-up after another thread's signal, microseconds (1,000 signals)")
print("  %-34s median %6.0f  p99 %6.0f" % ("Pemrax.exe (probe thread)", wake("median"), wake("p99")))
print("  %-34s median %6.0f  p99 %6.0f" % ("Win32 thread sets an event", peerWake("median"), peerWake("p99")))

delays = fields(run(EXE, "-headless", "delays.image")[1])
sleeps = fields(run(PEER, "sleep", "1000")[1])
print("one-millisecond waits, mean milliseconds (1,000)")
print("  %-34s %7.3f" % ("Pemrax.exe, Delay forMilliseconds: 1", delays("mean1000") / 1000))
print("  %-34s %7.3f" % ("Sleep(1), timeBeginPeriod(1)", sleeps("mean")))
