#!/bin/sh
# `make run`: the demo image in Pemrax.exe's window under Wine. With DISPLAY set the window opens
# there and the demo runs until Escape (its report is then printed) or the close box. Without a
# display, or with --screenshot FILE, it runs on an Xvfb display and a Wine prefix of its own for a
# few seconds, paints three strokes with xdotool, saves the window's drawing area as a PNG
# (build/demo.png unless FILE is given), quits the demo with Escape, prints the report and says
# where the picture is. The exit status is the demo's.
# Usage: tools/run-demo.sh [--screenshot FILE] [--exe Pemrax.exe] [--image demo.image]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$root/build/win32/Pemrax.exe
image=$root/build/demo.image
shot=""

usage() { echo "usage: tools/run-demo.sh [--screenshot FILE] [--exe Pemrax.exe] [--image demo.image]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) [ $# -ge 2 ] || usage; shot=$2; shift 2 ;;
    --exe) [ $# -ge 2 ] || usage; exe=$2; shift 2 ;;
    --image) [ $# -ge 2 ] || usage; image=$2; shift 2 ;;
    *) usage ;;
  esac
done
for f in "$exe" "$image"; do
  [ -f "$f" ] || { echo "run-demo: $f does not exist (make run builds it)" >&2; exit 1; }
done
absolute() { (cd "$(dirname "$1")" && echo "$(pwd)/$(basename "$1")"); }
exe=$(absolute "$exe")
image=$(absolute "$image")
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

if [ -z "$shot" ] && [ -n "${DISPLAY:-}" ]; then
  exec "$root/cmake/wine-run.sh" "$exe" "$(windows_path "$image")"
fi
[ -n "$shot" ] || shot=$root/build/demo.png
mkdir -p "$(dirname "$shot")"
shot=$(absolute "$shot")

for tool in Xvfb xdotool xwininfo import compare wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-demo: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done

PEMRAX_ROOT=$root
. "$root/tests/wine-env.sh"
pemrax_wine_template || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-demo.XXXXXX") || exit 1
xvfb_pid=""
demo_pid=""
wine_up=""
finish() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
  if [ -n "$wine_up" ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

cp -a "$PEMRAX_WINE_TEMPLATE" "$work/prefix" || exit 1
export WINEPREFIX="$work/prefix"
pemrax_start_xvfb "$work" >&2
xvfb_status=$?
xvfb_pid=$pemrax_xvfb_pid
[ $xvfb_status = 0 ] || exit 1
wineserver -p || exit 1
wine_up=1

# The machine starts in the image's directory: a copy of the image, so that nothing is left beside
# the original.
cp "$image" "$work/demo.image"
(cd "$work" && exec wine "$exe" demo.image) >"$work/out.txt" 2>"$work/err.txt" </dev/null &
demo_pid=$!

window=""
tries=0
while [ -z "$window" ]; do
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    echo "run-demo: the demo ended before its window appeared:" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
  fi
  tries=$((tries + 1))
  [ $tries -le 1200 ] || { echo "run-demo: no window after 120 s" >&2; exit 1; }
  sleep 0.1
  window=$(xdotool search --onlyvisible --name '^Pemrax! \(.*demo\.image\)$' 2>/dev/null | head -n 1)
done

# The X window is the drawing area inside the 2-pixel client edge that Wine draws.
width=$(xwininfo -id "$window" | sed -n 's/^ *Width: //p')
height=$(xwininfo -id "$window" | sed -n 's/^ *Height: //p')
client="$((width - 4))x$((height - 4))+2+2"

# Keys reach the window under the pointer (no window manager): the strokes, in client coordinates.
at() { xdotool mousemove --window "$window" $(($1 + 2)) $(($2 + 2)); }
# Waits (a minute at most) until the window shows the colour at the point: a busy machine can take
# many seconds to paint what it was sent.
shows() {
  tries=0
  while [ $tries -le 240 ]; do
    import -window "$window" -crop "1x1+$(($1 + 2))+$(($2 + 2))" +repage "png:$work/p.png" 2>/dev/null
    [ "$(convert "$work/p.png" -format '%[hex:p{0,0}]' info: 2>/dev/null)" = "$3" ] && return 0
    tries=$((tries + 1))
    sleep 0.25
  done
}
# Key, its colour, then a drag through the points. Moves that wait in the window's queue are merged
# into the last of them, as Windows does, so each corner of a drag is painted before the next move.
stroke() {
  xdotool key "$1"
  colour=$2
  shift 2
  at "$1" "$2"
  xdotool mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    at "$1" "$2"
    [ $# -gt 2 ] && shows "$1" "$2" "$colour"
    shift 2
  done
  xdotool mouseup 1
}
sleep 2
stroke 2 FF0000 180 200 460 200
stroke 4 0000FF 320 160 320 440
stroke 3 00FF00 200 400 440 400 440 300

# The demo paints events in the order they come, so once the last stroke's end point has its
# colour every stroke is on the window.
shows 440 300 00FF00
# Saved once two pictures a moment apart agree, so that the strokes are on it.
tries=0
import -window "$window" -crop "$client" +repage "png:$work/a.png"
while :; do
  sleep 0.5
  import -window "$window" -crop "$client" +repage "png:$work/b.png"
  differing=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1)
  mv "$work/b.png" "$work/a.png"
  tries=$((tries + 1))
  [ "$differing" = 0 ] || [ $tries -gt 20 ] && break
done
cp "$work/a.png" "$shot"

at 320 300
xdotool key Escape
tries=0
while kill -0 "$demo_pid" 2>/dev/null && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
if kill -0 "$demo_pid" 2>/dev/null; then
  echo "run-demo: the demo did not quit on Escape" >&2
  exit 1
fi
wait "$demo_pid"
status=$?
demo_pid=""
cat "$work/out.txt"
echo "run-demo: the demo's window ($((width - 4))x$((height - 4))) is in $shot"
exit $status
