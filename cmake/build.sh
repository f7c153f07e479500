#!/bin/sh
# Configure (when needed) and build the named builds in parallel: native, native-release, win32.
# Each build's output goes to build/logs/<name>.log; a failed build's log is printed whole.
# Usage: cmake/build.sh [name ...] [-- ninja-target ...]   (default: all three, default targets)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

names=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do names="$names $1"; shift; done
[ $# -gt 0 ] && shift
targets="$*"
[ -n "$names" ] || names="native native-release win32"

configure_args() {
  case "$1" in
    native) echo "-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Debug -DPEMRAX_SANITIZE=ON" ;;
    native-release) echo "-DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Release" ;;
    win32) echo "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release" ;;
    *) return 1 ;;
  esac
}

build_one() {
  name=$1
  dir=build/$name
  log=build/logs/$name.log
  : > "$log"
  started=$(date +%s)
  if [ ! -f "$dir/build.ninja" ]; then
    # shellcheck disable=SC2046
    cmake -S . -B "$dir" -G Ninja $(configure_args "$name") >>"$log" 2>&1 || return 1
  fi
  # shellcheck disable=SC2086
  cmake --build "$dir" ${targets:+--target $targets} >>"$log" 2>&1 || return 1
  echo "build $name: ok ($(( $(date +%s) - started )) s)"
}

mkdir -p build/logs
for name in $names; do
  configure_args "$name" >/dev/null || { echo "unknown build: $name" >&2; exit 2; }
  rm -f "build/logs/$name.failed"
  ( build_one "$name" || : > "build/logs/$name.failed" ) &
done
wait
status=0
for name in $names; do
  [ -f "build/logs/$name.failed" ] || continue
  status=1
  cat "build/logs/$name.log"
  echo "build $name: FAILED (log above, also in build/logs/$name.log)"
done
exit $status
