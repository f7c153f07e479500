#!/bin/sh
# pemrax-eval through Pemrax.exe under Wine, called as pemrax-eval is: the kernel cases' runner
# drives the same table of expressions through both, so both must give the same answers.
exec "$PEMRAX_NATIVE_EVAL" --win32 "$@"
