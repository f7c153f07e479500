# Helpers the benchmark scripts share; sourced, not run.
# median: the median of the numbers on standard input, one per line (0 when there are none).
median() { sort -n | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print int((v[NR/2]+v[NR/2+1])/2)}'; }
# field NAME: the value of NAME=VALUE in the text on standard input.
field() { sed -n "s/.*$1=\([^ ']*\).*/\1/p"; }

# The interpreter cases (bench/CASE.st and its peers): case, size for timing, size for instruction
# counts, size for training the profile-guided builds (cmake/profileTraining.sh; none of the
# others, each case run about as long as the others). bench/run.sh and bench/win32/run.sh read
# the same table.
BENCH_SIZES="fib 32 24 25
loop 20000000 2000000 700000
array 10000 1000 300
poly 5000000 500000 200000
alloc 3000000 300000 100000
nbody 200000 5000 1500
strings 1000000 50000 20000
dict 3000000 100000 30000
sort 300000 20000 8000
blocks 3000 100 60
exceptions 300000 10000 15000
nlr 300000 10000 15000
trees 100 5 10"
BENCH_CASES=$(echo "$BENCH_SIZES" | awk '{printf "%s%s", (NR > 1 ? " " : ""), $1}')
# benchSize CASE COLUMN: the size of CASE in column 2 (timing), 3 (instruction counts) or 4 (training).
benchSize() { echo "$BENCH_SIZES" | awk -v c="$1" -v k="$2" '$1 == c {print $k}'; }

# benchWine NAME SCREEN: Wine for the benchmark bench/NAME in a prefix (build/wine-bench-NAME,
# not the test run's: its server may be in use) and on an Xvfb display (WIDTHxHEIGHTxDEPTH) of its
# own, with a warm wineserver, and WORK a scratch directory; all three go when the script exits.
# Needs ROOT.
benchWine() {
  PEMRAX_ROOT=$ROOT
  . "$ROOT/tests/wine-env.sh"
  PEMRAX_WINE_RUN=$ROOT/build/wine-bench-$1
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-$1bench-XXXXXX")
  benchXvfb=""
  trap benchWineDown EXIT
  trap 'exit 130' INT TERM
  pemrax_wine_fresh_prefix >/dev/null || { echo "bench/$1: no Wine prefix"; exit 1; }
  pemrax_start_xvfb "$WORK" "$2"
  xvfbStatus=$?
  benchXvfb=${pemrax_xvfb_pid:-}
  [ $xvfbStatus = 0 ] || { echo "bench/$1: Xvfb did not start"; exit 1; }
  wineserver -p
  (cd "$WORK" && wine cmd /c exit) >/dev/null 2>&1
}
benchWineDown() {
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$benchXvfb" ] || kill "$benchXvfb" 2>/dev/null || true
  rm -rf "$WORK"
}
