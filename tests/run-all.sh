#!/bin/sh
# `make test`: install what is missing, build build/native (ASan+UBSan), build/native-release and
# build/win32, run every test of each with ctest (the Windows programs under Wine, in one 32-bit
# prefix with one Xvfb display and one persistent wineserver for the whole run), print a summary
# and exit non-zero when anything failed.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
started=$(date +%s)
builds="native native-release win32"
jobs=$(nproc 2>/dev/null || echo 8)

mkdir -p build/logs
# One run at a time in this tree: the builds and the Wine prefix are shared.
exec 9>build/.test-run.lock
if ! flock -n 9; then
  echo "make test: another run holds build/.test-run.lock; waiting for it"
  flock 9
fi

sh tools/install-deps.sh || { echo "make test: tools/install-deps.sh failed"; exit 1; }

PEMRAX_ROOT=$root
. "$root/tests/wine-env.sh"
run=$PEMRAX_WINE_RUN
xvfb_pid=""
wine_up=""

stop_wine() {
  if [ -n "$wine_up" ]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    wine_up=""
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
  fi
}
trap stop_wine EXIT
trap 'exit 130' INT TERM HUP

# A fresh prefix, an X display of our own, a persistent wineserver with its services started.
start_wine() {
  pemrax_wine_fresh_prefix || return 1
  pemrax_start_xvfb "$run"
  xvfb_status=$?
  xvfb_pid=$pemrax_xvfb_pid
  [ $xvfb_status = 0 ] || return 1
  wineserver -p || return 1
  wine_up=1
  # Never start a wine tool by bare name from a directory that may hold a same-named program.
  (cd "$run" && wine cmd /c exit) >/dev/null 2>&1 || return 1
  export PEMRAX_WINE_READY=1
}

echo "== build (logs in build/logs/)"
cmake/build.sh $builds &
build_pid=$!
wine_ok=1
start_wine || wine_ok=0
wait "$build_pid"
[ $wine_ok = 1 ] || echo "wine: could not set up the test environment; the win32 tests count as failed"

# ctest of one build, its whole output in build/logs/ctest-<name>.log.
run_ctest() {
  ctest --test-dir "build/$1" -j "$jobs" --output-on-failure --no-tests=error --timeout 600 \
    > "build/logs/ctest-$1.log" 2>&1
  echo $? > "build/logs/ctest-$1.status"
}

ctest_pids=""
for name in $builds; do
  rm -f "build/logs/ctest-$name.log" "build/logs/ctest-$name.status"
  [ -f "build/logs/$name.failed" ] && continue
  [ "$name" = win32 ] && [ $wine_ok = 0 ] && continue
  run_ctest "$name" &
  ctest_pids="$ctest_pids $!"
done
for pid in $ctest_pids; do wait "$pid"; done   # not Xvfb, which runs in the background too
stop_wine

total_passed=0
total_failed=0
summary=""
for name in $builds; do
  log=build/logs/ctest-$name.log
  if [ -f "build/logs/$name.failed" ]; then
    line="build failed"; failed=1; passed=0
  elif [ ! -f "$log" ]; then
    line="not run (no Wine)"; failed=1; passed=0
  else
    echo "== ctest $name"
    cat "$log"
    # "100% tests passed, 0 tests failed out of 34"
    counts=$(sed -n 's/.*tests passed, \([0-9][0-9]*\) tests\{0,1\} failed out of \([0-9][0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
    if [ -n "$counts" ]; then
      failed=${counts% *}
      passed=$(( ${counts#* } - failed ))
    else
      failed=1; passed=0
    fi
    status=$(cat "build/logs/ctest-$name.status" 2>/dev/null || echo 1)
    [ "$status" = 0 ] || [ "$failed" -gt 0 ] || failed=1   # ctest failed without counting a test
    line="$passed passed, $failed failed"
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary="$summary$(printf '  %-15s %s' "$name" "$line")
"
done

echo "== summary ($(( $(date +%s) - started )) s)"
printf '%s' "$summary"
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
