#!/bin/sh
# Fuzz the image reader and the runs of the images it loads: builds build/fuzz (clang -m32,
# libFuzzer, ASan, UBSan) when needed and runs it over the seed images here plus any built
# images. Fails on any crash; the crashing input is kept in build/fuzz/artifacts/.
#   run.sh [SECONDS]   explore for SECONDS (default 600; `make fuzz`), growing build/fuzz/corpus
#   run.sh --check     what `make test` runs: the seeds, the inputs that once crashed it
#                      (tests/fuzz/regressions/) and a kernel image, each run once, no mutation:
#                      any mutation's path depends on the code's coverage, so a fixed seed would
#                      still make unrelated changes pass or fail at random
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
dir=$root/build/fuzz
mkdir -p "$dir"
exec 8>"$dir/.lock"
flock 8   # one build and run at a time
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tests/fuzz/clang-i686.cmake" \
    -DCMAKE_BUILD_TYPE=None -DPEMRAX_FUZZ=ON > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
fi
cmake --build "$dir" --target imageReaderFuzz > "$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
if [ "$seconds" = --check ]; then
  corpus=$dir/check-corpus
  rm -rf "$corpus"
  limits="-runs=0"
else
  corpus=$dir/corpus
  limits="-max_total_time=$seconds"
fi
mkdir -p "$corpus" "$dir/artifacts"
cp "$root"/tests/fuzz/seeds/* "$corpus"/ 2>/dev/null
[ "$seconds" = --check ] && cp "$root"/tests/fuzz/regressions/* "$corpus"/ 2>/dev/null
if [ "$seconds" != --check ]; then
  for image in "$root"/build/*.image "$root"/build/native/*.image; do
    [ -f "$image" ] && [ "$(wc -c < "$image")" -le 4000000 ] && cp "$image" "$corpus/"
  done
fi
# A kernel image that computes something and quits: the runs the target makes start from it.
for mkimage in "$root"/build/native-release/bin/mkimage "$root"/build/native/bin/mkimage; do
  if [ -x "$mkimage" ]; then
    "$mkimage" -o "$corpus/kernel-eval.image" \
      --eval "((1 to: 5) collect: [:i | i * i]) printString , (2 raisedTo: 40) printString , 1.5 printString" \
      > /dev/null 2>&1
    break
  fi
done
cd "$dir" || exit 1
# stdin from /dev/null: the reader asks for a key only at a terminal.
"$dir/bin/imageReaderFuzz" "$corpus" $limits -max_len=1048576 -timeout=20 \
  -rss_limit_mb=3000 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
  < /dev/null > "$dir/fuzz.log" 2>&1
status=$?
tail -n 25 "$dir/fuzz.log"
if [ $status -ne 0 ]; then
  echo "imageReaderFuzz: FAILED (status $status); inputs in $dir/artifacts/"
  exit 1
fi
echo "imageReaderFuzz: no crash ($limits)"
