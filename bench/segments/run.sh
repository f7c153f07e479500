#!/bin/sh
# Image segments (primitives 98 and 99) over a graph of about 10 MB beside CPython's pickle dumps
# and loads of the same graph, in MB/s of what each writes (the segment's words, the pickle's
# bytes); then the store of a small graph beside 0-64 MB of other live objects: a store marks the
# whole heap, so its time follows the heap's size, not the graph's.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RELEASE=${PEMRAX_RELEASE_BIN:-$ROOT/build/native-release/bin}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-segments-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
COUNT=${COUNT:-131072}
"$RELEASE/mkimage" -o "$WORK/b.image" --eval "SegmentBench run: $COUNT" "$ROOT/bench/segments/SegmentBench.st" >/dev/null
pemrax=$("$RELEASE/pemrax-run" "$WORK/b.image" | tr -d "'")
peer=$(python3 "$ROOT/bench/segments/peer.py" "$COUNT")
echo "image segments: a graph of $COUNT nodes (5 objects each)"
echo "$pemrax|$peer" | awk -F'|' '
  function f(s, k,   i, n, p) { n = split(s, p, " "); for (i = 1; i <= n; i++) if (index(p[i], k "=") == 1) return substr(p[i], length(k) + 2); return "" }
  function rate(bytes, ms) { return ms > 0 ? sprintf("%.0f", bytes / ms / 1000) : "-" }
  { if (f($1, "store") == "") { print "  Pemrax: " $1; exit 1 }
    printf "  %-28s %8s ms %6s MB/s   (%.1f MB)\n", "Pemrax store (98)", f($1, "store"), rate(f($1, "bytes"), f($1, "store")), f($1, "bytes") / 1e6
    printf "  %-28s %8s ms %6s MB/s\n", "Pemrax load (99)", f($1, "load"), rate(f($1, "bytes"), f($1, "load"))
    printf "  %-28s %8s ms %6s MB/s   (%.1f MB)\n", "CPython pickle.dumps", f($2, "dumps"), rate(f($2, "bytes"), f($2, "dumps")), f($2, "bytes") / 1e6
    printf "  %-28s %8s ms %6s MB/s\n", "CPython pickle.loads", f($2, "loads"), rate(f($2, "bytes"), f($2, "loads")) }'
echo "  store of 1000 nodes beside other live objects (ms per store, mean of 10):"
for mb in 0 16 32 64; do
  "$RELEASE/mkimage" -o "$WORK/h.image" --eval "SegmentBench storeBeside: $mb" "$ROOT/bench/segments/SegmentBench.st" >/dev/null
  printf "    %3d MB: %s\n" "$mb" "$("$RELEASE/pemrax-run" "$WORK/h.image" | tr -d "'")"
done
