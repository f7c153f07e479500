#!/bin/sh
# The interpreter benchmarks: each case in Pemrax (build/native-release) beside the same algorithm
# in Lua 5.4 and in LuaJIT with its compiler off, interleaved, RUNS times (default 5). Reports the
# median milliseconds of each, the ratio Pemrax/peer, and sends/s and bytecodes/s of the Pemrax
# run (counted once by the native test build when it exists). Each program times its own loop.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RELEASE=$ROOT/build/native-release/bin
COUNTING=$ROOT/build/native/bin
RUNS=${RUNS:-5}
CASES=${CASES:-"fib loop array poly alloc"}
LUA=${LUA:-lua5.4}
LUAJIT=${LUAJIT:-luajit}

for tool in "$RELEASE/mkimage" "$RELEASE/pemrax-run"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing (make bench builds it)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

median() { sort -n | awk '{v[NR]=$1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR+1)/2]; else print int((v[NR/2]+v[NR/2+1])/2)}'; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

# One run of a command: its "ms=N result=R" line.
runPemrax() { "$RELEASE/pemrax-run" "$WORK/$1.image"; }
runLua() { "$LUA" "$ROOT/bench/$1.lua"; }
runLuaJIT() {
  if [ -f "$ROOT/bench/$1.luajit.lua" ]; then "$LUAJIT" -joff "$ROOT/bench/$1.luajit.lua"; else "$LUAJIT" -joff "$ROOT/bench/$1.lua"; fi
}

"$RELEASE/mkimage" -o "$WORK/baseline.image" --eval "0" >/dev/null
counts() {  # bytecodes and sends of one image run, from the counting build ("" when not built)
  if [ -x "$COUNTING/pemrax-run" ]; then
    PEMRAX_COUNT_BYTECODES=1 "$COUNTING/pemrax-run" "$WORK/$1.image" 2>&1 >/dev/null | grep '^bytecodes=' || true
  fi
}
BASE=$(counts baseline)

printf '%-6s %9s %9s %9s %8s %8s %12s %12s\n' case pemrax lua5.4 luajit-j0 P/lua P/luajit sends/s bytecodes/s
status=0
for case in $CASES; do
  "$RELEASE/mkimage" -o "$WORK/$case.image" --eval "Bench run" "$ROOT/bench/$case.st" >/dev/null
  : > "$WORK/$case.p"; : > "$WORK/$case.l"; : > "$WORK/$case.j"
  expected=""
  i=0
  while [ $i -lt "$RUNS" ]; do
    for who in p l j; do
      case $who in
        p) out=$(runPemrax "$case") ;;
        l) out=$(runLua "$case") ;;
        j) out=$(runLuaJIT "$case") ;;
      esac
      result=$(echo "$out" | field result)
      if [ -z "$expected" ]; then expected=$result; fi
      if [ "$result" != "$expected" ]; then
        echo "bench: $case: $who answered '$out', expected result=$expected" >&2
        status=1
      fi
      echo "$out" | field ms >> "$WORK/$case.$who"
    done
    i=$((i + 1))
  done
  p=$(median < "$WORK/$case.p"); l=$(median < "$WORK/$case.l"); j=$(median < "$WORK/$case.j")
  c=$(counts "$case")
  rates=$(echo "$c $BASE" | awk -v ms="$p" '{
      split($1, b, "="); split($2, s, "="); split($3, bb, "="); split($4, bs, "=");
      if ($1 == "" || ms <= 0) { print "- -"; exit }
      printf "%.3g %.3g", (s[2] - bs[2]) / (ms / 1000), (b[2] - bb[2]) / (ms / 1000) }')
  [ -n "$rates" ] || rates="- -"
  awk -v c="$case" -v p="$p" -v l="$l" -v j="$j" -v r="$rates" 'BEGIN {
      split(r, x, " ");
      printf "%-6s %9d %9d %9d %8.2f %8.2f %12s %12s\n", c, p, l, j, (l > 0 ? p / l : 0), (j > 0 ? p / j : 0), x[1], x[2] }'
done
echo "(milliseconds: medians of $RUNS interleaved runs; rates over the Pemrax median, start-up subtracted)"
sh "$ROOT/bench/memory/run.sh" || status=1   # the memory benchmarks
exit $status
