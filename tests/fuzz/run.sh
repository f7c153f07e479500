#!/bin/sh
# Fuzz what reads outside input: builds build/fuzz (clang -m32, libFuzzer, ASan, UBSan) when
# needed and runs the targets. Fails on any crash; the crashing input is kept in
# build/fuzz/artifacts/<target>-.
#   imageReaderFuzz    the image reader and the runs of the images it loads, over the seed images
#                      here plus any built images
#   segmentLoaderFuzz  the image-segment loader inside a kernel image, over the segments that
#                      image stores at start (written into the corpus by the target itself)
#   run.sh [SECONDS] [TARGET ...]   explore for SECONDS each (default 600; `make fuzz`), growing
#                                   build/fuzz/corpus-<target>
#   run.sh --check [TARGET ...]     what `make test` runs: the seeds, the inputs that once crashed
#                                   a target (tests/fuzz/regressions/, image files for the reader,
#                                   *.seg for the loader) and a kernel image, each run once, no
#                                   mutation: any mutation's path depends on the code's coverage,
#                                   so a fixed seed would still make unrelated changes pass or fail
#                                   at random
# With no TARGET, both.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-imageReaderFuzz segmentLoaderFuzz}
dir=$root/build/fuzz
mkdir -p "$dir"
exec 8>"$dir/.lock"
flock 8   # one build and run at a time
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/tests/fuzz/clang-i686.cmake" \
    -DCMAKE_BUILD_TYPE=None -DPEMRAX_FUZZ=ON > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
fi
# shellcheck disable=SC2086
cmake --build "$dir" --target $targets > "$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }

# A kernel image that computes something and quits: the reader's runs start from it, the
# loader runs inside it.
kernel=$dir/kernel-eval.image
for mkimage in "$root"/build/native-release/bin/mkimage "$root"/build/native/bin/mkimage; do
  if [ -x "$mkimage" ]; then
    "$mkimage" -o "$kernel" \
      --eval "((1 to: 5) collect: [:i | i * i]) printString , (2 raisedTo: 40) printString , 1.5 printString" \
      > /dev/null 2>&1
    break
  fi
done

failed=0
for target in $targets; do
  if [ "$seconds" = --check ]; then
    corpus=$dir/check-corpus-$target
    rm -rf "$corpus"
    limits="-runs=0"
  else
    corpus=$dir/corpus-$target
    limits="-max_total_time=$seconds"
  fi
  mkdir -p "$corpus" "$dir/artifacts"
  case $target in
    imageReaderFuzz)
      cp "$root"/tests/fuzz/seeds/* "$corpus"/ 2>/dev/null
      [ "$seconds" = --check ] && find "$root"/tests/fuzz/regressions -type f ! -name '*.seg' \
        -exec cp {} "$corpus"/ \; 2>/dev/null
      if [ "$seconds" != --check ]; then
        for image in "$root"/build/*.image "$root"/build/native/*.image; do
          [ -f "$image" ] && [ "$(wc -c < "$image")" -le 4000000 ] && cp "$image" "$corpus/"
        done
      fi
      [ -f "$kernel" ] && cp "$kernel" "$corpus/"
      maxlen=1048576 ;;
    segmentLoaderFuzz)
      [ "$seconds" = --check ] && cp "$root"/tests/fuzz/regressions/*.seg "$corpus"/ 2>/dev/null
      maxlen=65536 ;;
  esac
  # stdin from /dev/null: the reader asks for a key only at a terminal.
  (cd "$dir" && PEMRAX_FUZZ_IMAGE=$kernel "$dir/bin/$target" "$corpus" $limits -max_len=$maxlen -timeout=20 \
    -rss_limit_mb=3000 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
    < /dev/null > "$dir/$target.log" 2>&1)
  status=$?
  tail -n 25 "$dir/$target.log"
  if [ $status -ne 0 ]; then
    echo "$target: FAILED (status $status); inputs in $dir/artifacts/"
    failed=1
  else
    echo "$target: no crash ($limits)"
  fi
done
exit $failed
