#!/bin/sh
# Sockets over loopback: Pemrax (pemrax-run, and Pemrax.exe under Wine) beside a plain C loop
# (native, and on Winsock under Wine), socat to socat and Python; see bench.py. One run each.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HERE=$ROOT/bench/sockets
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
EXE=${PEMRAX_WIN32_EXE:-$ROOT/build/win32/Pemrax.exe}
for tool in mkimage pemrax-run; do
  [ -x "$RELEASE/$tool" ] || { echo "bench/sockets: $RELEASE/$tool is missing (make bench builds it)"; exit 1; }
done
command -v socat >/dev/null || { echo "bench/sockets: socat is missing (tools/install-deps.sh)"; exit 1; }
if [ -z "${PEMRAX_WIN32_EXE:-}" ]; then
  (cd "$ROOT" && cmake/build.sh win32 -- Pemrax) >/dev/null || { echo "bench/sockets: Pemrax.exe does not build"; exit 1; }
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-socketbench-XXXXXX")
PEMRAX_ROOT=$ROOT
. "$ROOT/tests/wine-env.sh"
PEMRAX_WINE_RUN=$ROOT/build/wine-bench-sockets
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$WORK/netloop" "$HERE/netloop.c"
i686-w64-mingw32-gcc-posix -O2 -static -o "$WORK/netloop.exe" "$HERE/netloop.c" -lws2_32
pemrax_wine_fresh_prefix >/dev/null || { echo "bench/sockets: no Wine prefix"; exit 1; }
wineserver -p
(cd "$WORK" && wine cmd /c exit) >/dev/null 2>&1
echo "Sockets over loopback, Pemrax beside its peers (under $(wine --version))"
python3 "$HERE/bench.py" --release "$RELEASE" --netloop "$WORK/netloop" --exe "$EXE" --netloop-exe "$WORK/netloop.exe"
