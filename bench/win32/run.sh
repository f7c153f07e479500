#!/bin/sh
# Pemrax.exe under Wine beside the native runner (make bench runs this after the interpreter's
# benchmarks): the interpreter cases of bench/ on both, medians of RUNS (default 5) interleaved
# runs of the time each program measures itself; then the wall-clock time from start to quit of a
# 1 MB and a 64 MB image (bench/memory/bigImage.st) beside cp of the same file, and of a Pemrax.exe
# that stops at once, which is what starting Wine itself costs. Wine runs in a prefix and on an X display of its own.
# Both are linked with link-time and profile-guided optimisation; PEMRAX_RELEASE_BIN=DIR/bin and PEMRAX_WIN32_EXE=FILE
# take other builds. STARTUP=0 leaves out the start-to-quit times. REPEAT=K (default 1) runs each
# case K times in every process and takes every run into the medians and the best: on this kind
# of machine a process now and then runs at half speed throughout, and K runs per process show
# such a process in the spread.
#
#   bench/win32/run.sh                 timings (medians and the best of RUNS, of RUNS*REPEAT with REPEAT)
#   bench/win32/run.sh --instructions  instructions executed (valgrind, which runs Wine too), at
#                                      bench/run.sh's smaller sizes, start-up subtracted: every
#                                      process of Pemrax.exe's run counted, its threads included
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
EXE=${PEMRAX_WIN32_EXE:-$ROOT/build/win32/Pemrax.exe}
RUNS=${RUNS:-5}
REPEAT=${REPEAT:-1}
MODE=time
[ "${1:-}" = "--instructions" ] && MODE=instructions
. "$ROOT/bench/lib.sh"
CASES=${CASES:-$BENCH_CASES}

for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/win32: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
if [ -z "${PEMRAX_WIN32_EXE:-}" ]; then  # the win32 build's, brought up to date
  (cd "$ROOT" && cmake/build.sh win32 -- Pemrax) >/dev/null || { echo "bench/win32: Pemrax.exe does not build"; exit 1; }
fi

benchWine win32 1024x768x24

winpath() { echo "Z:$1" | tr / '\\'; }
# The times (ms=...) and the answers (result=...) of the runs in one program's output, one a line.
msOf() { grep -o 'ms=[0-9]*' | cut -d= -f2; }
answersOf() { grep -o 'result=[^ ]*' | tr -d "'"; }
now() { date +%s%N; }
# Pemrax.exe with its output through a file (Wine's helpers would hold a pipe open).
exe() { wine "$EXE" -headless "$@" > "$WORK/out" 2>/dev/null || true; tr -d '\r' < "$WORK/out"; }

status=0
if [ $MODE = instructions ]; then
  command -v valgrind >/dev/null || { echo "bench/win32: --instructions needs valgrind"; exit 1; }
  # the largest count of the processes valgrind followed whose command names Pemrax.exe: Wine
  # runs the program in one and prepares it in another; its desktop process is left out. On a
  # busy machine Wine now and then kills a process under valgrind: such a run (no answer) is
  # repeated.
  exeInstructions() {
    for try in 1 2 3; do
      rm -rf "$WORK/cg"; mkdir "$WORK/cg"
      valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$WORK/cg/%p" \
        wine "$EXE" -headless "$1" > "$WORK/out" 2>/dev/null || true
      [ -s "$WORK/out" ] && break
    done
    for f in "$WORK"/cg/*; do grep -q '^cmd:.*Pemrax\.exe' "$f" && sed -n 's/^summary: //p' "$f"; done |
      sort -n | tail -1
  }
  nativeInstructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$RELEASE/pemrax-run" "$1" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  }
  "$RELEASE/mkimage" -o "$WORK/baseline.image" --eval "0" >/dev/null
  baseN=$(nativeInstructions "$WORK/baseline.image")
  baseW=$(exeInstructions "$(winpath "$WORK/baseline.image")")
  echo "Pemrax.exe under $(wine --version) beside pemrax-run (instructions, start-up subtracted)"
  printf '%-10s %9s %12s %12s %8s\n' case size native win32 win/nat
  for case in $CASES; do
    size=$(benchSize "$case" 3)
    "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "Bench run: $size" "$ROOT/bench/$case.st" >/dev/null
    n=$(( $(nativeInstructions "$WORK/$case.image") - baseN ))
    w=$(( $(exeInstructions "$(winpath "$WORK/$case.image")") - baseW ))
    echo "$case $size $n $w" | awk '{printf "%-10s %9s %12.0f %12.0f %8.3f\n", $1, $2, $3, $4, $4 / $3}'
  done
  exit 0
fi

runs="$RUNS"; [ "$REPEAT" = 1 ] || runs="$RUNS processes of $REPEAT runs"
echo "Pemrax.exe under $(wine --version) beside pemrax-run (milliseconds: medians and best of $runs; load $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-10s %9s %9s %8s %9s %9s %8s\n' case native win32 win/nat best-nat best-win win/nat
for case in $CASES; do
  size=$(benchSize "$case" 2)
  run="Bench run: $size"
  [ "$REPEAT" = 1 ] || run="| s | s := WriteStream on: String new. 1 to: $REPEAT do: [:k | s nextPutAll: ($run); space]. s contents"
  "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "$run" "$ROOT/bench/$case.st" >/dev/null
  : > "$WORK/$case.n"; : > "$WORK/$case.w"
  i=0
  while [ $i -lt "$RUNS" ]; do
    n=$("$RELEASE/pemrax-run" "$WORK/$case.image")
    w=$(exe "$(winpath "$WORK/$case.image")")
    if [ "$(echo "$n" | answersOf)" != "$(echo "$w" | answersOf)" ]; then
      echo "bench/win32: $case: Pemrax.exe answered '$w', pemrax-run '$n'" >&2
      status=1
    fi
    echo "$n" | msOf >> "$WORK/$case.n"
    echo "$w" | msOf >> "$WORK/$case.w"
    i=$((i + 1))
  done
  n=$(median < "$WORK/$case.n"); w=$(median < "$WORK/$case.w")
  bn=$(sort -n "$WORK/$case.n" | head -1); bw=$(sort -n "$WORK/$case.w" | head -1)
  echo "$case $n $w $bn $bw" | awk '{printf "%-10s %9d %9d %8.2f %9d %9d %8.2f\n", $1, $2, $3, ($2 > 0 ? $3 / $2 : 0), $4, $5, ($4 > 0 ? $5 / $4 : 0)}'
done

[ "${STARTUP:-1}" = 0 ] && exit $status
echo
echo "start to quit (wall clock, milliseconds, medians of $RUNS; cp: of the same file, beside each"
echo "native run; load/cp: the native run over cp, of the medians and of the best runs)"
printf '%-24s %9s %9s %9s %9s %9s\n' image native win32 cp load/cp best
for megabytes in 1 64; do
  "$RELEASE/mkimage" -o "$WORK/big$megabytes.image" --eval "Bench build: $megabytes" "$ROOT/bench/memory/bigImage.st" >/dev/null
  "$RELEASE/pemrax-run" "$WORK/big$megabytes.image" >/dev/null   # the snapshot replaces the image
  bytes=$(wc -c < "$WORK/big$megabytes.image")
  : > "$WORK/n"; : > "$WORK/w"; : > "$WORK/c"
  i=0
  while [ $i -lt "$RUNS" ]; do
    t=$(now); "$RELEASE/pemrax-run" "$WORK/big$megabytes.image" >/dev/null; echo $(( ($(now) - t) / 100000 )) >> "$WORK/n"
    t=$(now); cp "$WORK/big$megabytes.image" "$WORK/copy.image"; echo $(( ($(now) - t) / 100000 )) >> "$WORK/c"
    rm -f "$WORK/copy.image"
    t=$(now); exe "$(winpath "$WORK/big$megabytes.image")" >/dev/null; echo $(( ($(now) - t) / 100000 )) >> "$WORK/w"
    i=$((i + 1))
  done
  echo "$(median < "$WORK/n") $(median < "$WORK/w") $(median < "$WORK/c") $(sort -n "$WORK/n" | head -1) $(sort -n "$WORK/c" | head -1)" |
    awk -v name="${megabytes} MB ($bytes bytes)" '{printf "%-24s %9.1f %9.1f %9.1f %9.2f %9.2f\n", name, $1 / 10, $2 / 10, $3 / 10, ($3 > 0 ? $1 / $3 : 0), ($5 > 0 ? $4 / $5 : 0)}'
done
: > "$WORK/w"
i=0
while [ $i -lt "$RUNS" ]; do
  t=$(now); exe -memory: x >/dev/null; echo $(( ($(now) - t) / 1000000 )) >> "$WORK/w"
  i=$((i + 1))
done
printf '%-24s %9s %9d\n' "none (usage, no window)" - "$(median < "$WORK/w")"
exit $status
