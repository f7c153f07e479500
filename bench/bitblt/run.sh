#!/bin/sh
# BitBlt at 1024 x 768 (build/native-release): rule 3 at 32 bits and at 8 bits with a one-pixel
# skew against pixman's composite SRC, rule 34 drawing a sprite against pixman's OVER with and
# without SIMD, memcpy of the 32-bit picture beside them. Microseconds per copy, the least of 7
# batches of 40. Goals: rule 3 within 1.25 x SRC; rule 34 at or below OVER without SIMD.
# Then the warp of a 1024 x 1024 32-bit Form, rotated and scaled, against pixman's SRC through
# the same transform with the NEAREST filter (goal: within 1.5 x), the same warp smoothed over
# 2 x 2 samples beside it, and glyphs per second of a 10,000-character string drawn by
# primitiveDisplayString and by one copyBits per glyph.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=$ROOT/build/native-release/bin
for tool in "$RELEASE/mkimage" "$RELEASE/pemrax-run" "$RELEASE/pixmanBench"; do
  [ -x "$tool" ] || { echo "bench/bitblt: $tool is missing (make bench builds it; pixmanBench needs libpixman-1-dev:i386)"; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-bitblt-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
"$RELEASE/mkimage" -o "$WORK/bitblt.image" --eval "Bench run: 0" "$ROOT/bench/bitblt/BitBltBench.st" >/dev/null
pemrax=$("$RELEASE/pemrax-run" "$WORK/bitblt.image")
peers=$("$RELEASE/pixmanBench")
plain=$(PIXMAN_DISABLE="sse2 ssse3 mmx" "$RELEASE/pixmanBench" over)
us() { echo "$1" | tr -d "'" | awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) { sub("us=", "", $(i + 1)); print $(i + 1) } }'; }
memcpy=$(us "$peers" memcpy)
printf '%-26s %9s %9s %8s %9s\n' case pemrax-us peer-us P/peer memcpy-us
row() { awk -v n="$1" -v p="$2" -v q="$3" -v m="$memcpy" 'BEGIN { printf "%-26s %9d %9d %8.2f %9d\n", n, p, q, (q > 0 ? p / q : 0), m }'; }
row "rule 3, 32 bits / SRC" "$(us "$pemrax" rule3x32)" "$(us "$peers" src32)"
row "rule 3, 8 bits skew / SRC" "$(us "$pemrax" rule3x8skew)" "$(us "$peers" src8skew)"
row "rule 34 / OVER (SIMD)" "$(us "$pemrax" rule34)" "$(us "$peers" over)"
row "rule 34 / OVER (no SIMD)" "$(us "$pemrax" rule34)" "$(us "$plain" over)"
row "warp n=1 / SRC NEAREST" "$(us "$pemrax" warp1)" "$(us "$peers" warp)"
row "warp n=2 / SRC NEAREST" "$(us "$pemrax" warp2)" "$(us "$peers" warp)"
text=$(us "$pemrax" text)
copies=$(us "$pemrax" textcopies)
awk -v t="$text" -v c="$copies" 'BEGIN { printf "text, 10000 glyphs: %d glyphs/s by primitiveDisplayString, %d by copyBits each (%.1f x)\n", 1e10 / t, 1e10 / c, c / t }'
