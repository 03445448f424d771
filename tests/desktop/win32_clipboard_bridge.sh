#!/usr/bin/env bash
# The Windows clipboard as X11 programs see it (Wine bridges it to the CLIPBOARD selection), checked with
# xclip on the host around the child modes of win32_screen_test:
#   win32_clipboard_bridge.sh COMMAND...   (COMMAND runs win32_screen_test.exe: wine-run PREFIX EXE)
# Run it on an X display: wine-on-xvfb.sh PREFIX --through win32_clipboard_bridge.sh EXE.
set -euo pipefail

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Wine's drive Z: is the host's root.
windows_path() { printf 'Z:%s' "$1"; }

# Waits up to 15 s for the X11 CLIPBOARD to hold $1: the bridge takes the selection in its own time.
x_clipboard_becomes() {
  local got=""
  for _ in $(seq 150); do
    got="$(xclip -o -selection clipboard 2>/dev/null || true)"
    [ "$got" = "$1" ] && return 0
    sleep 0.1
  done
  echo "the X11 clipboard holds '$got', not '$1'" >&2
  return 1
}

status=0
# X11 -> Windows: xclip owns the selection (it serves it from the background until it loses it).
from_x='из X11: Жa€ 😀'
printf '%s' "$from_x" | xclip -selection clipboard
# Wine takes the selection's change over in its own time: read until it has arrived (up to 15 s).
seen=""
for _ in $(seq 50); do
  "$@" --clipboard-to "$(windows_path "$work/seen")"
  seen="$(cat "$work/seen")"
  [ "$seen" = "$from_x" ] && break
  sleep 0.2
done
if [ "$seen" != "$from_x" ]; then
  echo "Windows read '$seen' from the clipboard, not '$from_x'" >&2
  status=1
fi

# Windows -> X11: the text outlives the Windows process that put it there.
from_windows='из Windows: две строки'$'\n''вторая'
printf '%s' "$from_windows" >"$work/put"
"$@" --clipboard-from "$(windows_path "$work/put")"
x_clipboard_becomes "$from_windows" || status=1
exit $status
