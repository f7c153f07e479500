#!/bin/sh
# Large-integer arithmetic through the image (the LargeIntegers module, and its Smalltalk
# fallback with PEMRAX_WITHOUT_MODULE) beside CPython's int: microseconds per add, multiply,
# divide and printString at 8 B, 64 B, 1 KB and 8 KB (microseconds are whole numbers: 0 means
# under one). GMP is not measured: libgmp-dev:i386 is not among the project's packages.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-largeints-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
echo "large integers: microseconds per operation (Pemrax with the module / without / CPython)"
printf '%-7s %-22s %-22s %-22s %-22s\n' bytes add mul div printString
for bytes in 8 64 1024 8192; do
  "$RELEASE/mkimage" -o "$WORK/b.image" --eval "LargeIntBench run: $bytes" "$ROOT/bench/largeints/LargeIntBench.st" >/dev/null
  with=$("$RELEASE/pemrax-run" "$WORK/b.image" | tr -d "'")
  "$RELEASE/mkimage" -o "$WORK/b.image" --eval "LargeIntBench run: $bytes" "$ROOT/bench/largeints/LargeIntBench.st" >/dev/null
  if [ "$bytes" -le 1024 ]; then
    without=$(PEMRAX_WITHOUT_MODULE=LargeIntegers "$RELEASE/pemrax-run" "$WORK/b.image" | tr -d "'")
  else
    without="add=- mul=- div=- print=-"   # minutes in Smalltalk
  fi
  peer=$(python3 "$ROOT/bench/largeints/peer.py" "$bytes")
  echo "$bytes|$with|$without|$peer" | awk -F'|' '
    function f(s, k,   i, n, p) { n = split(s, p, " "); for (i = 1; i <= n; i++) if (index(p[i], k "=") == 1) return substr(p[i], length(k) + 2); return "?" }
    { printf "%-7s", $1; split("add mul div print", ks, " ");
      for (i = 1; i <= 4; i++) printf " %-22s", f($2, ks[i]) " / " f($3, ks[i]) " / " f($4, ks[i]); printf "\n" }'
done
