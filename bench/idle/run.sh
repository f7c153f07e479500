#!/bin/sh
# The idle machine under Wine (make bench runs this after the interpreter's benchmarks): the CPU
# time Pemrax.exe spends idling 5 s in a Delay, beyond starting and quitting, beside a plain Win32
# loop of 1 ms and of 100 ms waits; the wake-up latency after another thread's signal (median and
# 99th percentile of 1,000) beside a thread setting an event; the mean of 1,000 one-millisecond
# Delays beside 1,000 Sleep(1) under timeBeginPeriod(1). Its own prefix and X display.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
[ -x "$RELEASE/mkimage" ] || { echo "bench/idle: $RELEASE/mkimage is missing (make bench builds it)"; exit 1; }
(cd "$ROOT" && cmake/build.sh win32 -- Pemrax idlePeer probe_PemraxProbe) >/dev/null ||
  { echo "bench/idle: the win32 programs do not build"; exit 1; }

. "$ROOT/bench/lib.sh"
benchWine idle 1024x768x24

cp "$ROOT/build/win32/probe-modules/PemraxProbe.dll" "$WORK/"
"$RELEASE/mkimage" -o "$WORK/quit.image" --eval "0" >/dev/null
"$RELEASE/mkimage" -o "$WORK/idle.image" --eval "(Delay forSeconds: 5) wait. 0" >/dev/null
"$RELEASE/mkimage" -o "$WORK/wake.image" --eval "IdleBench wake: 1000" "$ROOT/bench/idle/IdleBench.st" >/dev/null
"$RELEASE/mkimage" -o "$WORK/delays.image" --eval "IdleBench delays: 1000" "$ROOT/bench/idle/IdleBench.st" >/dev/null
python3 "$ROOT/bench/idle/measure.py" "$WORK" "$ROOT/build/win32/Pemrax.exe" "$ROOT/build/win32/bin/idlePeer.exe"
