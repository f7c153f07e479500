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

PEMRAX_ROOT=$ROOT
. "$ROOT/tests/wine-env.sh"
PEMRAX_WINE_RUN=$ROOT/build/wine-bench-idle
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-idlebench-XXXXXX")
xvfb=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
pemrax_wine_fresh_prefix >/dev/null || { echo "bench/idle: no Wine prefix"; exit 1; }
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
until grep -q '[0-9]' "$WORK/display" 2>/dev/null; do
  tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "bench/idle: Xvfb did not start"; exit 1; }; sleep 0.1
done
DISPLAY=:$(tr -dc '0-9' < "$WORK/display"); export DISPLAY
wineserver -p
(cd "$WORK" && wine cmd /c exit) >/dev/null 2>&1

cp "$ROOT/build/win32/probe-modules/PemraxProbe.dll" "$WORK/"
"$RELEASE/mkimage" -o "$WORK/quit.image" --eval "0" >/dev/null
"$RELEASE/mkimage" -o "$WORK/idle.image" --eval "(Delay forSeconds: 5) wait. 0" >/dev/null
"$RELEASE/mkimage" -o "$WORK/wake.image" --eval "IdleBench wake: 1000" "$ROOT/bench/idle/IdleBench.st" >/dev/null
"$RELEASE/mkimage" -o "$WORK/delays.image" --eval "IdleBench delays: 1000" "$ROOT/bench/idle/IdleBench.st" >/dev/null
exec python3 "$ROOT/bench/idle/measure.py" "$WORK" "$ROOT/build/win32/Pemrax.exe" "$ROOT/build/win32/bin/idlePeer.exe"
