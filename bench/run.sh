#!/bin/sh
# The interpreter benchmarks: each case in Pemrax (build/native-release) beside the same algorithm
# in Lua 5.4, in LuaJIT with its compiler off and in CPython, interleaved, RUNS times (default 5). Reports the
# median milliseconds of each, the ratio Pemrax/peer, and the sends/s and bytecodes/s of the
# Pemrax median (the counts come from one run of the native test build, when it exists). Each
# program times its own loop, so start-up is not measured.
#
#   bench/run.sh                 timings
#   bench/run.sh --instructions  instructions executed (valgrind), smaller sizes: exact and
#                                repeatable on a busy machine, for before/after comparisons
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RELEASE=${RELEASE:-$ROOT/build/native-release/bin}
COUNTING=$ROOT/build/native/bin
RUNS=${RUNS:-5}
LUA=${LUA:-lua5.4}
LUAJIT=${LUAJIT:-luajit}
MODE=time
[ "${1:-}" = "--instructions" ] && MODE=instructions
. "$ROOT/bench/lib.sh"
CASES=${CASES:-$BENCH_CASES}

# the interpreter itself, not a wrapper script: valgrind counts the process it starts
PYTHON=${PYTHON:-$(python3 -c "import sys; print(sys.executable)")}

for tool in "$RELEASE/mkimage" "$RELEASE/pemrax-run"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (make bench builds it)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
echo 'local unused = 0' > "$WORK/empty.lua"
echo 'import sys, time' > "$WORK/empty.py"
"$RELEASE/mkimage" -o "$WORK/baseline.image" --eval "0" >/dev/null

luaFile() { if [ "$2" = jit ] && [ -f "$ROOT/bench/$1.luajit.lua" ]; then echo "$ROOT/bench/$1.luajit.lua"; else echo "$ROOT/bench/$1.lua"; fi; }

# One run: prints "ms=N result=R".
run() {  # who case size
  case $1 in
    p) "$RELEASE/pemrax-run" "$WORK/$2.image" ;;
    l) "$LUA" "$(luaFile "$2" lua)" "$3" ;;
    j) "$LUAJIT" -joff "$(luaFile "$2" jit)" "$3" ;;
    y) "$PYTHON" "$ROOT/bench/$2.py" "$3" ;;
  esac
}
instructions() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'; }
counts() {  # bytecodes and sends of one run, from the counting build
  if [ -x "$COUNTING/pemrax-run" ]; then
    PEMRAX_COUNT_BYTECODES=1 "$COUNTING/pemrax-run" "$1" 2>&1 >/dev/null | sed -n 's/^bytecodes=\([0-9]*\) sends=\([0-9]*\)$/\1 \2/p'
  fi
}

status=0
if [ $MODE = instructions ]; then
  command -v valgrind >/dev/null || { echo "bench: --instructions needs valgrind"; exit 1; }
  baseP=$(instructions "$RELEASE/pemrax-run" "$WORK/baseline.image")
  baseL=$(instructions "$LUA" "$WORK/empty.lua")
  baseJ=$(instructions "$LUAJIT" -joff "$WORK/empty.lua")
  baseY=$(instructions "$PYTHON" "$WORK/empty.py")
  baseCounts=$(counts "$WORK/baseline.image")
  printf '%-10s %9s %12s %12s %12s %12s %7s %8s %7s %10s %10s\n' case size pemrax lua5.4 luajit-j0 python3 P/lua P/luajit P/py instr/send instr/bc
  for case in $CASES; do
    size=$(benchSize "$case" 3)
    "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "Bench run: $size" "$ROOT/bench/$case.st" >/dev/null
    p=$(( $(instructions "$RELEASE/pemrax-run" "$WORK/$case.image") - baseP ))
    l=$(( $(instructions "$LUA" "$(luaFile "$case" lua)" "$size") - baseL ))
    j=$(( $(instructions "$LUAJIT" -joff "$(luaFile "$case" jit)" "$size") - baseJ ))
    y=$(( $(instructions "$PYTHON" "$ROOT/bench/$case.py" "$size") - baseY ))
    c=$(counts "$WORK/$case.image")
    echo "$case $size $p $l $j $y $c $baseCounts" | awk '{
      bc = $7 - $9; sends = $8 - $10;
      printf "%-10s %9s %12.0f %12.0f %12.0f %12.0f %7.2f %8.2f %7.2f %10s %10s\n", $1, $2, $3, $4, $5, $6, $3 / $4, $3 / $5, $3 / $6,
        (NF >= 10 && sends > 0) ? sprintf("%.0f", $3 / sends) : "-", (NF >= 10 && bc > 0) ? sprintf("%.1f", $3 / bc) : "-" }'
  done
  echo "(instructions executed, start-up subtracted; instr/send and instr/bc divide Pemrax's by its sends and bytecodes)"
  exit 0
fi

printf '%-10s %9s %9s %9s %9s %8s %8s %8s %12s %12s\n' case pemrax lua5.4 luajit-j0 python3 P/lua P/luajit P/py sends/s bytecodes/s
baseCounts=$(counts "$WORK/baseline.image")
for case in $CASES; do
  size=$(benchSize "$case" 2)
  "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "Bench run: $size" "$ROOT/bench/$case.st" >/dev/null
  : > "$WORK/$case.p"; : > "$WORK/$case.l"; : > "$WORK/$case.j"; : > "$WORK/$case.y"
  expected=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    for who in p l j y; do
      out=$(run $who "$case" "$size")
      result=$(echo "$out" | field result)
      [ -n "$expected" ] || expected=$result
      if [ "$result" != "$expected" ]; then
        echo "bench: $case: $who answered '$out', expected result=$expected" >&2
        status=1
      fi
      echo "$out" | field ms >> "$WORK/$case.$who"
    done
    i=$((i + 1))
  done
  p=$(median < "$WORK/$case.p"); l=$(median < "$WORK/$case.l"); j=$(median < "$WORK/$case.j"); y=$(median < "$WORK/$case.y")
  c=$(counts "$WORK/$case.image")
  echo "$case $p $l $j $y $c $baseCounts" | awk '{
    bc = $6 - $8; sends = $7 - $9; s = $2 / 1000;
    printf "%-10s %9d %9d %9d %9d %8.2f %8.2f %8.2f %12s %12s\n", $1, $2, $3, $4, $5, ($3 > 0 ? $2 / $3 : 0), ($4 > 0 ? $2 / $4 : 0), ($5 > 0 ? $2 / $5 : 0),
      (NF >= 9 && s > 0) ? sprintf("%.3g", sends / s) : "-", (NF >= 9 && s > 0) ? sprintf("%.3g", bc / s) : "-" }'
done
echo "(milliseconds: medians of $RUNS interleaved runs; rates over the Pemrax median, start-up subtracted)"
# The other parts' benchmarks (memory, processes, ...), each in its own directory (OTHERS=0: not).
[ "${OTHERS:-1}" = 0 ] && exit $status
for suite in "$ROOT"/bench/*/run.sh; do
  [ -f "$suite" ] || continue
  echo
  sh "$suite" || status=1
done
exit $status
