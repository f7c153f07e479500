#!/bin/sh
# The process benchmark (make bench runs it after the interpreter's): semaphore ping-pong between
# two Pemrax processes beside two Lua 5.4 coroutines resuming each other, interleaved RUNS times
# (default 5); process switches per second from the medians.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${RELEASE:-$ROOT/build/native-release/bin}
RUNS=${RUNS:-5}
ROUNDS=${ROUNDS:-1000000}
LUA=${LUA:-lua5.4}
for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/processes: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-procbench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
. "$ROOT/bench/lib.sh"

"$RELEASE/mkimage" -o "$WORK/pingpong.image" --eval "Bench run: $ROUNDS" "$ROOT/bench/processes/pingpong.st" >/dev/null
: > "$WORK/p"; : > "$WORK/l"
i=0
while [ $i -lt "$RUNS" ]; do
  p=$("$RELEASE/pemrax-run" "$WORK/pingpong.image")
  l=$("$LUA" "$ROOT/bench/processes/pingpong.lua" "$ROUNDS")
  [ "$(echo "$p" | field result)" = "$(echo "$l" | field result)" ] || { echo "bench/processes: results differ: $p / $l"; exit 1; }
  echo "$p" | field ms >> "$WORK/p"
  echo "$l" | field ms >> "$WORK/l"
  i=$((i + 1))
done
p=$(median < "$WORK/p"); l=$(median < "$WORK/l")
awk -v p="$p" -v l="$l" -v n="$ROUNDS" -v r="$RUNS" 'BEGIN {
  printf "semaphore ping-pong, %d rounds: pemrax %d ms (%.3g switches/s), lua5.4 coroutines %d ms (%.3g switches/s), pemrax/lua %.2f (medians of %d)\n",
         n, p, 2 * n / (p > 0 ? p / 1000 : 1), l, 2 * n / (l > 0 ? l / 1000 : 1), (l > 0 ? p / l : 0), r }'
