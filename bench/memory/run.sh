#!/bin/sh
# The memory benchmarks (make bench runs them after the interpreter's): binary trees in Pemrax
# beside Lua 5.4, interleaved RUNS times (default 3); then, on a 64 MB image a running Pemrax
# made (bigImage.st), reading it in both byte orders beside cp of the same file and full
# collections per MB live; on a 32 MB one, young-collection pauses with that heap live; last, the
# time a runaway recursion and two allocation loops take to their OutOfMemory on the whole
# default heap (runaway.st).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=$ROOT/build/native-release/bin
RUNS=${RUNS:-3}
LUA=${LUA:-lua5.4}
MEGABYTES=${MEGABYTES:-64}      # the image read and fully collected
LIVE=${LIVE:-32}                # the live heap of the young-collection pauses
for tool in mkimage pemrax-run memoryBench; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/memory: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-membench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
. "$ROOT/bench/lib.sh"

"$RELEASE/mkimage" -o "$WORK/bintrees.image" --eval "Bench run" "$ROOT/bench/memory/bintrees.st" >/dev/null
: > "$WORK/p"; : > "$WORK/l"
i=0
while [ $i -lt "$RUNS" ]; do
  p=$("$RELEASE/pemrax-run" "$WORK/bintrees.image")
  l=$("$LUA" "$ROOT/bench/memory/bintrees.lua")
  [ "$(echo "$p" | field result)" = "$(echo "$l" | field result)" ] || { echo "bench/memory: results differ: $p / $l"; exit 1; }
  echo "$p" | field ms >> "$WORK/p"
  echo "$l" | field ms >> "$WORK/l"
  i=$((i + 1))
done
p=$(median < "$WORK/p"); l=$(median < "$WORK/l")
awk -v p="$p" -v l="$l" -v r="$RUNS" 'BEGIN { printf "binary trees depth 16: pemrax %d ms, lua5.4 %d ms, pemrax/lua %.2f (medians of %d)\n", p, l, p / l, r }'

for size in "$MEGABYTES" "$LIVE"; do
  "$RELEASE/mkimage" -o "$WORK/big$size.image" --eval "Bench build: $size" "$ROOT/bench/memory/bigImage.st" >/dev/null
  "$RELEASE/pemrax-run" "$WORK/big$size.image" >/dev/null   # the snapshot replaces the image
done
: > "$WORK/cp"
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  cp "$WORK/big$MEGABYTES.image" "$WORK/copy.image"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 )) >> "$WORK/cp"
  rm -f "$WORK/copy.image"
done
echo "cp of the same file: $(median < "$WORK/cp") ms (median of 5)"
"$RELEASE/memoryBench" "$WORK/big$MEGABYTES.image" "$WORK/big$LIVE.image"

for selector in recurse: linkArrays collectStrings; do
  "$RELEASE/mkimage" -o "$WORK/runaway.image" --eval "RunawayBench run: #$selector" "$ROOT/bench/memory/runaway.st" >/dev/null
  ms=$("$RELEASE/pemrax-run" "$WORK/runaway.image" | field ms)
  echo "runaway $selector to OutOfMemory on the default heap: $ms ms"
done
