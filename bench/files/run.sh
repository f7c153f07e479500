#!/bin/sh
# The file module's speed (make bench runs this after the interpreter's benchmarks): Pemrax.exe
# under Wine, one run each, beside the native peers: 64 MB read and written through the
# primitives in 64 KB chunks beside dd bs=64k, one-byte reads per second, and listing 10,000 and
# 20,000 entries beside Python's os.scandir (the median of three walks in one run; 20,000 should
# cost at most 2.2 times 10,000), and what the first file primitive costs (it starts the module).
# The headless host's twin (pemrax-run) is shown beside them.
# Wine runs in a prefix of its own.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
EXE=${PEMRAX_WIN32_EXE:-$ROOT/build/win32/Pemrax.exe}
for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/files: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
if [ -z "${PEMRAX_WIN32_EXE:-}" ]; then
  (cd "$ROOT" && cmake/build.sh win32 -- Pemrax) >/dev/null || { echo "bench/files: Pemrax.exe does not build"; exit 1; }
fi

PEMRAX_ROOT=$ROOT
. "$ROOT/tests/wine-env.sh"
PEMRAX_WINE_RUN=$ROOT/build/wine-bench-files
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-filebench-XXXXXX")
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
pemrax_wine_fresh_prefix >/dev/null || { echo "bench/files: no Wine prefix"; exit 1; }
unset DISPLAY
wineserver -p
(cd "$WORK" && wine cmd /c exit) >/dev/null 2>&1

. "$ROOT/bench/lib.sh"
winpath() { echo "Z:$1" | tr / '\\'; }
now() { date +%s%N; }
ms() { echo $(( ($(now) - $1) / 1000000 )); }
# case EXPRESSION-FOR-NATIVE EXPRESSION-FOR-WIN32: "native-ms win32-ms result"
both() {
  "$RELEASE/mkimage" -o "$WORK/n.image" --eval "$1" "$ROOT/bench/files/files.st" >/dev/null
  "$RELEASE/mkimage" -o "$WORK/w.image" --eval "$2" "$ROOT/bench/files/files.st" >/dev/null
  n=$("$RELEASE/pemrax-run" "$WORK/n.image")
  wine "$EXE" -headless "$(winpath "$WORK/w.image")" > "$WORK/out" 2>/dev/null || true
  w=$(tr -d '\r' < "$WORK/out")
  if [ "$(echo "$n" | field result)" != "$(echo "$w" | field result)" ]; then
    echo "bench/files: Pemrax.exe answered '$w', pemrax-run '$n'" >&2
    exit 1
  fi
  echo "$(echo "$n" | field ms) $(echo "$w" | field ms) $(echo "$w" | field result)"
}
str() { printf "'%s'" "$1"; }

DATA=$WORK/data
dd if=/dev/urandom of="$DATA" bs=65536 count=1024 status=none
cat "$DATA" > /dev/null
echo "the file module under $(wine --version), one run each (milliseconds)"
printf '%-34s %9s %9s %9s %8s\n' case peer native win32 win/peer

set -- $(both "FileBench start" "FileBench start")
printf '%-34s %9s %9d %9d\n' "first file primitive (module start)" - "$1" "$2"

t=$(now); dd if="$DATA" of=/dev/null bs=64k status=none; peer=$(ms "$t")
set -- $(both "FileBench read: $(str "$DATA") chunk: 65536" "FileBench read: $(str "$(winpath "$DATA")") chunk: 65536")
printf '%-34s %9d %9d %9d %8.2f\n' "read 64 MB, 64 KB chunks (dd)" "$peer" "$1" "$2" "$(echo "$2 $peer" | awk '{print ($2 > 0 ? $1 / $2 : 0)}')"

t=$(now); dd if=/dev/zero of="$WORK/dd.out" bs=64k count=1024 status=none; peer=$(ms "$t"); rm -f "$WORK/dd.out"
set -- $(both "FileBench write: $(str "$WORK/n.out") chunk: 65536 count: 1024" \
              "FileBench write: $(str "$(winpath "$WORK/w.out")") chunk: 65536 count: 1024")
printf '%-34s %9d %9d %9d %8.2f\n' "write 64 MB, 64 KB chunks (dd)" "$peer" "$1" "$2" "$(echo "$2 $peer" | awk '{print ($2 > 0 ? $1 / $2 : 0)}')"
rm -f "$WORK/n.out" "$WORK/w.out"

reads=200000
set -- $(both "FileBench readBytes: $(str "$DATA") count: $reads" "FileBench readBytes: $(str "$(winpath "$DATA")") count: $reads")
echo "$1 $2" | awk -v n=$reads '{printf "%-34s %9s %9.0f %9.0f\n", "one-byte reads per second", "-", ($1 > 0 ? n * 1000 / $1 : 0), ($2 > 0 ? n * 1000 / $2 : 0)}'

for entries in 10000 20000; do
  dir=$WORK/dir$entries
  mkdir "$dir"
  python3 -c "import os, sys; [open(os.path.join(sys.argv[1], 'entry%06d' % i), 'w').close() for i in range(int(sys.argv[2]))]" "$dir" $entries
  peer=$(python3 -c "import os, sys, time; t = time.perf_counter(); n = sum(1 for e in os.scandir(sys.argv[1]) if e.stat()); print(round((time.perf_counter() - t) * 1000))" "$dir")
  set -- $(both "FileBench list: $(str "$dir")" "FileBench list: $(str "$(winpath "$dir")")")
  [ "$3" = $entries ] || { echo "bench/files: listed $3 of $entries entries" >&2; exit 1; }
  eval "list$entries=$2"
  printf '%-34s %9d %9d %9d %8.2f\n' "list $entries entries (os.scandir)" "$peer" "$1" "$2" "$(echo "$2 $peer" | awk '{print ($2 > 0 ? $1 / $2 : 0)}')"
done
echo "$list10000 $list20000" | awk '{printf "listing 20,000 / 10,000 under Wine: %.2f (at most 2.2)\n", ($1 > 0 ? $2 / $1 : 0)}'
