# Wine for the win32 tests: one 32-bit prefix per test run, copied from a template made once and
# cached under build/ (wineboot takes about 15 s, the copy a fraction of a second).
# Sourced by tests/run-all.sh and cmake/wine-run.sh; POSIX sh.

PEMRAX_ROOT=${PEMRAX_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
PEMRAX_BUILD=${PEMRAX_BUILD:-$PEMRAX_ROOT/build}
PEMRAX_WINE_TEMPLATE=$PEMRAX_BUILD/wine-template
PEMRAX_WINE_RUN=$PEMRAX_BUILD/wine-run

export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # Debian ships neither Mono nor Gecko: skip the lookups
unset WINELOADERNOEXEC 2>/dev/null || true

pemrax_wine_version() { wine --version 2>/dev/null || echo unknown; }

# Make the template prefix unless a complete one for this Wine version exists. Without DISPLAY,
# so no dialog can appear; the crash dialog is switched off, since with an X display any crash
# would otherwise wait forever for a click.
# Serialised: a release build's profile training may make it while a test run does.
pemrax_wine_template() {
  mkdir -p "$PEMRAX_BUILD"
  ( flock 7 && pemrax_wine_make_template ) 7>"$PEMRAX_BUILD/.wine-template.lock"
}
pemrax_wine_make_template() {
  stamp="$PEMRAX_WINE_TEMPLATE/.pemrax-template"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(pemrax_wine_version)" ]; then return 0; fi
  mkdir -p "$PEMRAX_BUILD"
  tmp="$PEMRAX_BUILD/wine-template.tmp.$$"
  rm -rf "$tmp"
  echo "wine: making the template prefix (once; about 15 s)" >&2  # stdout carries the answers
  (
    cd / && unset DISPLAY && export WINEPREFIX="$tmp" &&
    wineboot -i >/dev/null 2>&1 &&
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
    wineserver -k; wineserver -w
    grep -q '"ShowCrashDialog"=dword:00000000' "$tmp/user.reg"
  ) || { echo "wine: could not make the template prefix" >&2; rm -rf "$tmp"; return 1; }
  pemrax_wine_version > "$tmp/.pemrax-template"
  rm -rf "$PEMRAX_WINE_TEMPLATE"
  mv "$tmp" "$PEMRAX_WINE_TEMPLATE"
}

# An Xvfb display (1024x768x24, or the screen $2) for this shell, its log in $1/xvfb.log: DISPLAY
# exported and the server's pid in pemrax_xvfb_pid (set also when it failed to start, for the
# caller's clean-up).
pemrax_start_xvfb() {
  rm -f "$1/display"
  Xvfb -displayfd 3 -screen 0 "${2:-1024x768x24}" -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  pemrax_xvfb_pid=$!
  tries=0
  while ! grep -q '[0-9]' "$1/display" 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$pemrax_xvfb_pid" 2>/dev/null; then
      echo "wine: Xvfb did not start:"; cat "$1/xvfb.log"; return 1
    fi
    sleep 0.1
  done
  DISPLAY=:$(tr -dc '0-9' < "$1/display")
  export DISPLAY
}

# A fresh prefix for this run, copied from the template.
pemrax_wine_fresh_prefix() {
  pemrax_wine_template || return 1
  export WINEPREFIX="$PEMRAX_WINE_RUN/prefix"
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true   # a server a killed earlier run of ours left behind
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$PEMRAX_WINE_RUN"
  cp -a "$PEMRAX_WINE_TEMPLATE" "$WINEPREFIX"
}

# For a Windows program started outside tests/run-all.sh (ctest by hand in build/win32): reuse the
# run prefix when there is one, else make it; serialised, since ctest starts programs in parallel.
pemrax_wine_standalone() {
  export WINEPREFIX="$PEMRAX_WINE_RUN/prefix"
  [ -f "$WINEPREFIX/.pemrax-template" ] && return 0
  mkdir -p "$PEMRAX_WINE_RUN"
  (
    flock 8
    [ -f "$WINEPREFIX/.pemrax-template" ] || pemrax_wine_fresh_prefix
  ) 8>"$PEMRAX_WINE_RUN/.lock"
}
