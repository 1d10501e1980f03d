#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in the build's own Wine prefix and X server:
#
#     run_wine.sh PREFIX PROGRAM.exe [ARGUMENT...]
#
# PREFIX is made on first use (wineboot -i, no network: Wine asks for Mono and Gecko only when
# their installers are missing, which WINEDLLOVERRIDES turns off) and kept for later runs. Without
# a DISPLAY, a private Xvfb is started for the run and ended after it. Wine's own output goes to
# PREFIX/logs/, not to pipes (a pipe held open by a lingering wineserver would block the caller);
# the program's output is printed when it ends, and its exit status is this script's.
set -euo pipefail
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
mkdir -p "$prefix.logs"

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$prefix.logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 10 number <&"$display_fd" || { echo "run_wine: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$number
fi

# One prefix for every test of the build: made under a lock, once.
(
  flock 9
  if [ ! -f "$prefix/.made" ]; then
    rm -rf "$prefix"
    wineboot -i >"$prefix.logs/wineboot.log" 2>&1
    wineserver -w
    touch "$prefix/.made"
  fi
) 9>"$prefix.lock"

name=$(basename "$1" .exe)
out="$prefix.logs/$name.$$.out"
status=0
wine "$@" >"$out" 2>&1 || status=$?
cat "$out"
exit "$status"
