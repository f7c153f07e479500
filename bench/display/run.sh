#!/bin/sh
# The display's benchmarks: the pixel-order conversion alone, natively, in MB/s beside a plain
# __builtin_bswap32 loop; then, under Wine on an X display and in a prefix of their own, full-window
# draws per second of the host (1024 x 768, depths 8, 16, 32, "DeferUpdate" off and on) beside a
# plain Win32 program drawing the same bitmap with SetDIBitsToDevice. RUNS rounds (default 5).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
[ -x "$RELEASE/displayConversionBench" ] || { echo "bench/display: $RELEASE/displayConversionBench is missing"; exit 1; }
echo "Pixel-order conversion of a 1024 x 768 update, natively (MB/s, the best of ${RUNS:-5})"
printf '%-8s %9s %9s %8s\n' case convert bswap32 ratio
"$RELEASE/displayConversionBench"

(cd "$ROOT" && cmake/build.sh win32 -- displayDrawBench) >/dev/null || { echo "bench/display: the draw bench does not build"; exit 1; }
. "$ROOT/bench/lib.sh"
# Larger than the window, whose frame must fit around its 1024 x 768 client area.
benchWine display 1280x1024x24
echo
echo "Full-window draws under $(wine --version): the host's functions beside the plain program"
(cd "$WORK" && wine "$ROOT/build/win32/bin/displayDrawBench.exe" > "$WORK/out" 2>/dev/null) || true
tr -d '\r' < "$WORK/out"

# The same draws through primitive 127 of an image in Pemrax.exe, whose header asks for a
# 1024 x 768 window; "DeferUpdate" from the preferences file beside the executable.
[ -x "$RELEASE/mkimage" ] || { echo "bench/display: no mkimage for the image cases"; exit 0; }
if [ "$("$RELEASE/pemrax-eval" 'Form canUnderstand: #beDisplay' 2>/dev/null)" != true ]; then
  echo "bench/display: the kernel has no display methods yet; no draws through primitive 127"
  exit 0
fi
(cd "$ROOT" && cmake/build.sh win32 -- Pemrax) >/dev/null || { echo "bench/display: Pemrax.exe does not build"; exit 1; }
cp "$ROOT/build/win32/Pemrax.exe" "$WORK/Pemrax.exe"
echo
echo "Through primitive 127 in Pemrax.exe (draws/s, the best of ${RUNS:-5})"
printf '%-14s %10s\n' case draws/s
for depth in 8 16 32; do
  "$RELEASE/mkimage" -o "$WORK/draw.image" --eval "DrawBench run: 200 depth: $depth" "$ROOT/bench/display/DrawBench.st" >/dev/null
  # the saved window size, 1024 << 16 | 768, at offset 24 of the header
  printf '\000\003\000\004' | dd of="$WORK/draw.image" bs=1 seek=24 conv=notrunc 2>/dev/null
  for defer in 0 1; do
    printf '[Global]\r\nDeferUpdate=%s\r\nDynamicConsole=0\r\nSplashScreen=\r\n' "$defer" > "$WORK/Pemrax.ini"
    best=0
    i=0
    while [ $i -lt "${RUNS:-5}" ]; do
      (cd "$WORK" && wine "$WORK/Pemrax.exe" draw.image > "$WORK/out" 2>/dev/null) || true
      n=$(tr -d '\r' < "$WORK/out" | sed -n "s/.*draws=\([0-9]*\).*/\1/p")
      [ -n "$n" ] && [ "$n" -gt "$best" ] && best=$n
      i=$((i + 1))
    done
    [ $defer = 1 ] && mode=defer || mode=direct
    printf 'depth%-2s %-6s %10s\n' "$depth" "$mode" "$best"
  done
done
