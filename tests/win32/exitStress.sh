#!/bin/sh
# Starts Pemrax.exe N times (default 1000) on an image that runs Delays for a few milliseconds,
# so the periodic timer is ticking, and then quits, and counts the runs that did not end with
# status 0 and the answer. Not part of `make test`: it takes minutes. It calls wine directly
# (no retry), so every failure of the process, Wine's own included, is counted.
# usage: tests/win32/exitStress.sh [N]     (after cmake/build.sh native-release win32; PEMRAX_EXE
# names another Pemrax.exe to try)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-1000}
PEMRAX_ROOT=$root
. "$root/tests/wine-env.sh"
pemrax_wine_standalone || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1' EXIT
"$root/build/native-release/bin/mkimage" -o "$work/stress.image" \
  --eval '5 timesRepeat: [(Delay forMilliseconds: 2) wait]. 42' >/dev/null || exit 1
wineserver -p
(cd "$work" && wine cmd /c exit) >/dev/null 2>&1
failures=0
i=0
while [ $i -lt "$n" ]; do
  i=$((i + 1))
  (cd "$work" && wine "${PEMRAX_EXE:-$root/build/win32/Pemrax.exe}" -headless stress.image >"$work/out" 2>/dev/null </dev/null)
  status=$?
  out=$(tr -d '\r' <"$work/out")
  if [ $status -ne 0 ] || [ "$out" != "42" ]; then
    failures=$((failures + 1))
    echo "run $i: status $status, output '$out'"
  fi
done
echo "exit stress: $n runs, $failures failed"
[ $failures -eq 0 ]
