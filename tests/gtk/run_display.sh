#!/usr/bin/env bash
# Runs a program of the build on a display of its own: a private Xvfb with openbox managing it
# (the window states and focus are the window manager's), and a private session bus.
#
#     run_display.sh PROGRAM [ARGUMENT...]
#
# Nothing is shared with another run: the display number is the one Xvfb picks (-displayfd), the
# bus is dbus-run-session's, HOME and the XDG folders are a fresh temporary folder, removed after.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/run-display-XXXXXX")
xvfb_pid= wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <&"$display_fd" || { echo "run_display: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number GDK_BACKEND=x11 XDG_SESSION_TYPE=x11 NO_AT_BRIDGE=1
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 300); do
  wmctrl -m >/dev/null 2>&1 && break
  kill -0 "$wm_pid" 2>/dev/null || { echo "run_display: openbox ended" >&2; cat "$work/openbox.log" >&2; exit 1; }
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || { echo "run_display: openbox does not manage the screen" >&2; exit 1; }

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
