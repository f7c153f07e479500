#!/bin/sh
# The win32 build's CMAKE_CROSSCOMPILING_EMULATOR: runs a Windows program under Wine.
# Under tests/run-all.sh the environment is ready (a prefix of this run, Xvfb, a warm persistent
# wineserver); started any other way, it first makes or reuses the run prefix under build/.
if [ -z "${PEMRAX_WINE_READY:-}" ]; then
  PEMRAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
  . "$PEMRAX_ROOT/tests/wine-env.sh"
  pemrax_wine_standalone || exit 125
fi
# A crash of the program itself ends with the NTSTATUS low byte (an access violation gives 5).
# Wine's own loader occasionally dies of a Unix signal while a heavily loaded machine tears a
# process down, after the program has finished; only that case runs the program once more, and
# says so, so that no failure of the program is ever retried away.
wine "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "wine-run: wine itself died of signal $((status - 128)); running the program once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
