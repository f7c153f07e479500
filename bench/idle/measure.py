"""The measurements of bench/idle/run.sh, in the prefix and display it set up: CPU seconds of each
Windows process from the children's resource usage, medians of RUNS (default 3) runs."""
import os
import resource
import statistics
import subprocess
import sys

WORK, EXE, PEER = sys.argv[1:4]
RUNS = int(os.environ.get("RUNS", "3"))


def run(*command):
    """CPU seconds (user + system) of one Windows program, and what it printed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(os.path.join(WORK, "out"), "wb") as out:
        subprocess.run(["wine"] + list(command), cwd=WORK, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(os.path.join(WORK, "out"), "rb") as out:
        text = out.read().decode("utf-8", "replace").replace("\r", "").strip()
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, text


def cpu(*command):
    return statistics.median(run(*command)[0] for _ in range(RUNS))


def fields(text):
    return {k: float(v) for k, v in (item.split("=") for item in text.strip("'").split())}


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
print("  %-34s median %6.0f  p99 %6.0f" % ("Pemrax.exe (probe thread)", wake["median"], wake["p99"]))
print("  %-34s median %6.0f  p99 %6.0f" % ("Win32 thread sets an event", peerWake["median"], peerWake["p99"]))

delays = fields(run(EXE, "-headless", "delays.image")[1])
sleeps = fields(run(PEER, "sleep", "1000")[1])
print("one-millisecond waits, mean milliseconds (1,000)")
print("  %-34s %7.3f" % ("Pemrax.exe, Delay forMilliseconds: 1", delays["mean1000"] / 1000))
print("  %-34s %7.3f" % ("Sleep(1), timeBeginPeriod(1)", sleeps["mean"]))
