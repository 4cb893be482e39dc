#!/usr/bin/env bash
# Runs a command with a window manager (openbox) on the X display $DISPLAY, as a desktop
# has one: it frames the top-level windows and places them. KX_WINDOW_MANAGER tells the
# command that one runs. The window manager ends with the command.
set -u
if ! command -v openbox >/dev/null; then
  echo "openbox is not installed (tools/ensure-packages.sh installs it)" >&2
  exit 1
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
KX_WINDOW_MANAGER=openbox "$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$rc"
