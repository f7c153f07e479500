#!/bin/sh
# The win32 build's CMAKE_CROSSCOMPILING_EMULATOR: runs a Windows program under Wine.
# Under tests/run-all.sh the environment is ready (a prefix of this run, Xvfb, a warm persistent
# wineserver); started any other way, it first makes or reuses the run prefix under build/.
if [ -z "${PEMRAX_WINE_READY:-}" ]; then
  PEMRAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
  . "$PEMRAX_ROOT/tests/wine-env.sh"
  pemrax_wine_standalone || exit 125
fi
exec wine "$@"
