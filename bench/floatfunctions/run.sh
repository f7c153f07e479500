#!/bin/sh
# The kernel's elementary functions (cos, tan, arcSin, arcCos, log and sin without its primitive):
# the worst error in ulps of each over 100,000 arguments against mpmath, and microseconds per call
# beside the machine's sin primitive (sweep.py says how the arguments are spread).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
EVAL=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}/pemrax-eval
[ -x "$EVAL" ] || { echo "floatfunctions: $EVAL is missing (make bench builds it)"; exit 1; }
exec python3 "$ROOT/bench/floatfunctions/sweep.py" --eval "$EVAL" --count "${COUNT:-100000}"
