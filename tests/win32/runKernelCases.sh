#!/bin/sh
# The kernel's table of cases (tests/kernel) through Pemrax.exe under Wine: every answer and status
# must be the one the table gives, which the native runner gives too. Every third case by default
# (PEMRAX_CASES_THIRD=0, 1 or 2 picks which); PEMRAX_ALL_CASES=1 runs all of them.
# Environment: PEMRAX_NATIVE_EVAL (the native build's pemrax-eval), PEMRAX_WIN32_EXE, PEMRAX_WINE.
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ ! -x "${PEMRAX_NATIVE_EVAL:-}" ]; then
  echo "runKernelCases: no native pemrax-eval at '${PEMRAX_NATIVE_EVAL:-}': skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pemrax-win32-cases-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
if [ "${PEMRAX_ALL_CASES:-0}" = 1 ]; then
  files="$root/tests/kernel/cases.txt $root/tests/kernel/numeric-cases.txt"
else
  third=${PEMRAX_CASES_THIRD:-0}
  for f in cases numeric-cases; do
    awk -v third="$third" '/^[[:space:]]*(#|$)/ { print; next } { if (n++ % 3 == third) print; else print "" }' \
      "$root/tests/kernel/$f.txt" > "$work/$f.txt"
  done
  files="$work/cases.txt $work/numeric-cases.txt"
fi
python3 "$root/tests/kernel/run_cases.py" --eval "$here/pemrax-eval-win32.sh" --timeout 120 $files
