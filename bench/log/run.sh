#!/bin/sh
# The log's benchmark under Wine, in a prefix and on an X display of its own: lines per second of
# the machine's printf without and with a "-log:" file, beside fprintf to an open FILE.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
(cd "$ROOT" && cmake/build.sh win32 -- logBench) >/dev/null || { echo "bench/log: the log bench does not build"; exit 1; }
. "$ROOT/bench/lib.sh"
benchWine log 640x480x24
echo "The machine's printf under $(wine --version) (lines/s; standard output into a file)"
# The figures go to the standard error, so that the lines printed do not bury them.
(cd "$WORK" && wine "$ROOT/build/win32/bin/logBench.exe" > "$WORK/out" 2> "$WORK/figures") || true
tr -d '\r' < "$WORK/figures"
