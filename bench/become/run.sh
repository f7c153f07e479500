#!/bin/sh
# Become and enumeration (make bench runs it after the interpreter's): a two-way become of one pair
# of old objects with 1 MB and 64 MB of live old space (every object is updated, so the time grows
# with the heap), of one young pair with the same heaps (young space and the roots only: the same
# time), and allObjectsDo: in objects/s beside CPython walking gc.get_objects() over as many
# objects. Medians of RUNS (default 3) runs.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=$ROOT/build/native-release/bin
RUNS=${RUNS:-3}
PYTHON=${PYTHON:-/usr/bin/python3}
for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/become: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-becomebench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
. "$ROOT/bench/lib.sh"

for mb in 1 64; do
  "$RELEASE/mkimage" -o "$WORK/become$mb.image" --eval "Bench run: $mb" "$ROOT/bench/become/become.st" >/dev/null
  : > "$WORK/old"; : > "$WORK/young"; : > "$WORK/walk"; : > "$WORK/py"
  i=0
  while [ $i -lt "$RUNS" ]; do
    out=$("$RELEASE/pemrax-run" "$WORK/become$mb.image")
    objects=$(echo "$out" | field objects)
    echo "$out" | field old >> "$WORK/old"
    echo "$out" | field young >> "$WORK/young"
    echo "$out" | awk -v o="$objects" '{ for (i = 1; i <= NF; i++) if ($i ~ /^walkms=/) { split($i, f, "="); print (f[2] > 0 ? int(o * 1000 / f[2]) : 0) } }' >> "$WORK/walk"
    "$PYTHON" "$ROOT/bench/become/gcwalk.py" "$objects" | awk '{ split($1, m, "="); split($2, n, "="); print (m[2] > 0 ? int(n[2] * 1000 / m[2]) : 0) }' >> "$WORK/py"
    i=$((i + 1))
  done
  printf 'become, %2d MB old space: old pair %s us, young pair %s us; allObjectsDo: %s objects/s (%s objects), CPython gc.get_objects() %s objects/s\n' \
    "$mb" "$(median < "$WORK/old")" "$(median < "$WORK/young")" "$(median < "$WORK/walk")" "$objects" "$(median < "$WORK/py")"
done
echo "(medians of $RUNS runs)"
