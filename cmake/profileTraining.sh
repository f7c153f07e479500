#!/bin/sh
# The profile of a profile-guided release build (PEMRAX_PGO): builds the same sources instrumented
# in BUILD/profile/build, runs the interpreter benchmarks (bench/*.st) on it at their training
# sizes (bench/lib.sh: sizes of their own, so that make bench never measures what was trained),
# and leaves the counts in BUILD/profile/data, where the release build's compiler reads them.
# Pemrax.exe trains under Wine, in a prefix of its own and without a display.
# Usage: cmake/profileTraining.sh native|win32 BUILD TOOLCHAIN-FILE MKIMAGE STAMP single|atomic
set -u
kind=$1 build=$2 toolchain=$3 mkimage=$4 stamp=$5 update=$6
root=$(cd "$(dirname "$0")/.." && pwd)
profile=$build/profile
data=$profile/data
trainer=$profile/build
fail() { echo "profile training: $*" >&2; echo "(configure with -DPEMRAX_PGO=OFF to build without a profile)" >&2; exit 1; }

case $kind in
  native) target=pemrax-run; program=$trainer/bin/pemrax-run ;;
  win32) target=Pemrax; program=$trainer/Pemrax.exe ;;
  *) fail "unknown kind $kind" ;;
esac

# The instrumented build: the same compiler, flags and sources, counting into $data.
if [ ! -f "$trainer/build.ninja" ] || ! grep -q "^PEMRAX_PROFILE_UPDATE:STRING=$update\$" "$trainer/CMakeCache.txt"; then
  cmake -S "$root" -B "$trainer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DPEMRAX_PGO=OFF -DPEMRAX_PROFILE_GENERATE="$data" -DPEMRAX_PROFILE_UPDATE="$update" > "$profile.log" 2>&1 ||
    { cat "$profile.log"; fail "the instrumented build does not configure"; }
fi
cmake --build "$trainer" --target $target > "$profile.log" 2>&1 ||
  { cat "$profile.log"; fail "the instrumented build failed"; }

rm -rf "$data" "$profile/images"
mkdir -p "$data" "$profile/images"
. "$root/bench/lib.sh"
for case in $BENCH_CASES; do
  "$mkimage" -o "$profile/images/$case.image" --eval "Bench run: $(benchSize "$case" 4)" "$root/bench/$case.st" \
    > /dev/null || fail "mkimage could not build the $case image"
done

if [ "$kind" = win32 ]; then
  PEMRAX_ROOT=$root
  . "$root/tests/wine-env.sh"
  PEMRAX_WINE_RUN=$profile/wine
  pemrax_wine_fresh_prefix > /dev/null || fail "no Wine prefix"
  unset DISPLAY
  wineserver -p
  trap 'wineserver -k > /dev/null 2>&1' EXIT
  # The counts go to the Unix paths compiled in, which Wine finds on drive Z:, the current one here.
  cd "$profile" || exit 1
fi
for case in $BENCH_CASES; do
  if [ "$kind" = win32 ]; then
    wine "$program" -headless "Z:$(echo "$profile/images/$case.image" | tr / '\\')" > "$profile/out" 2>&1
  else
    "$program" "$profile/images/$case.image" > "$profile/out" 2>&1
  fi
  status=$?
  grep -q "result=" "$profile/out" && [ $status = 0 ] || { cat "$profile/out"; fail "$case ended with status $status"; }
done
ls "$data"/*.gcda > /dev/null 2>&1 || fail "the training runs wrote no counts into $data"
touch "$stamp"
