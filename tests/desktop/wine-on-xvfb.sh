#!/usr/bin/env bash
# Runs a Windows program under Wine on an X display of its own (run-on-xvfb.sh):
#   wine-on-xvfb.sh WINEPREFIX [--through SCRIPT] PROGRAM.exe [ARGS...]
# With --through, SCRIPT runs on the display instead, given the command that runs the program under
# Wine (it may run it several times, beside host programs such as xclip).
# The prefix's Wine server is ended afterwards: one kept for the next program would still hold the
# X display of this one, which is gone. The program's exit status is returned.
set -uo pipefail

here="$(dirname -- "$(realpath -- "$0")")"
prefix="$(realpath -m -- "$1")"
shift
through=()
if [ "${1:-}" = "--through" ]; then
  through=("$2")
  shift 2
fi
"$here/run-on-xvfb.sh" "${through[@]}" "$here/../../scripts/wine-run" "$prefix" "$@"
status=$?
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
exit "$status"
