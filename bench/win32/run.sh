#!/bin/sh
# Pemrax.exe under Wine beside the native runner (make bench runs this after the interpreter's
# benchmarks): the interpreter cases of bench/ on both, medians of RUNS (default 5) interleaved
# runs of the time each program measures itself; then the wall-clock time from start to quit of a
# 1 MB and a 64 MB image (bench/memory/bigImage.st), and of a Pemrax.exe that stops at once, which
# is what starting Wine itself costs. Wine runs in a prefix and on an X display of its own.
# The native runner is linked with link-time optimisation and Pemrax.exe is not (nbody 17% more
# instructions without it, trees 4%, alloc 6%): PEMRAX_RELEASE_BIN=DIR/bin takes the runner of a
# build configured without it, to compare the host alone.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
EXE=${PEMRAX_WIN32_EXE:-$ROOT/build/win32/Pemrax.exe}
RUNS=${RUNS:-5}
SIZES="fib 32
loop 20000000
array 10000
poly 5000000
alloc 3000000
nbody 200000
trees 100"
CASES=${CASES:-"fib loop array poly alloc nbody trees"}

for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/win32: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
if [ -z "${PEMRAX_WIN32_EXE:-}" ]; then  # the win32 build's, brought up to date
  (cd "$ROOT" && cmake/build.sh win32 -- Pemrax) >/dev/null || { echo "bench/win32: Pemrax.exe does not build"; exit 1; }
fi

. "$ROOT/bench/lib.sh"
benchWine win32 1024x768x24

winpath() { echo "Z:$1" | tr / '\\'; }
now() { date +%s%N; }
# Pemrax.exe with its output through a file (Wine's helpers would hold a pipe open).
exe() { wine "$EXE" -headless "$@" > "$WORK/out" 2>/dev/null || true; tr -d '\r' < "$WORK/out"; }

echo "Pemrax.exe under $(wine --version) beside pemrax-run (milliseconds, medians of $RUNS)"
printf '%-6s %9s %9s %8s\n' case native win32 win/nat
status=0
for case in $CASES; do
  size=$(echo "$SIZES" | awk -v c="$case" '$1 == c {print $2}')
  "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "Bench run: $size" "$ROOT/bench/$case.st" >/dev/null
  : > "$WORK/$case.n"; : > "$WORK/$case.w"
  i=0
  while [ $i -lt "$RUNS" ]; do
    n=$("$RELEASE/pemrax-run" "$WORK/$case.image")
    w=$(exe "$(winpath "$WORK/$case.image")")
    if [ "$(echo "$n" | field result)" != "$(echo "$w" | field result)" ]; then
      echo "bench/win32: $case: Pemrax.exe answered '$w', pemrax-run '$n'" >&2
      status=1
    fi
    echo "$n" | field ms >> "$WORK/$case.n"
    echo "$w" | field ms >> "$WORK/$case.w"
    i=$((i + 1))
  done
  n=$(median < "$WORK/$case.n"); w=$(median < "$WORK/$case.w")
  echo "$case $n $w" | awk '{printf "%-6s %9d %9d %8.2f\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0)}'
done

echo
echo "start to quit (wall clock, milliseconds, medians of $RUNS)"
printf '%-24s %9s %9s\n' image native win32
for megabytes in 1 64; do
  "$RELEASE/mkimage" -o "$WORK/big$megabytes.image" --eval "Bench build: $megabytes" "$ROOT/bench/memory/bigImage.st" >/dev/null
  "$RELEASE/pemrax-run" "$WORK/big$megabytes.image" >/dev/null   # the snapshot replaces the image
  bytes=$(wc -c < "$WORK/big$megabytes.image")
  : > "$WORK/n"; : > "$WORK/w"
  i=0
  while [ $i -lt "$RUNS" ]; do
    t=$(now); "$RELEASE/pemrax-run" "$WORK/big$megabytes.image" >/dev/null; echo $(( ($(now) - t) / 1000000 )) >> "$WORK/n"
    t=$(now); exe "$(winpath "$WORK/big$megabytes.image")" >/dev/null; echo $(( ($(now) - t) / 1000000 )) >> "$WORK/w"
    i=$((i + 1))
  done
  printf '%-24s %9d %9d\n' "${megabytes} MB ($bytes bytes)" "$(median < "$WORK/n")" "$(median < "$WORK/w")"
done
: > "$WORK/w"
i=0
while [ $i -lt "$RUNS" ]; do
  t=$(now); exe -memory: x >/dev/null; echo $(( ($(now) - t) / 1000000 )) >> "$WORK/w"
  i=$((i + 1))
done
printf '%-24s %9s %9d\n' "none (usage, no window)" - "$(median < "$WORK/w")"
exit $status
