#!/usr/bin/env bash
# Runs a Windows program under Wine on an X display of its own (run-on-xvfb.sh):
#   wine-on-xvfb.sh WINEPREFIX PROGRAM.exe [ARGS...]
# The prefix's Wine server is ended afterwards: one kept for the next program would still hold the
# X display of this one, which is gone. The program's exit status is returned.
set -uo pipefail

here="$(dirname -- "$(realpath -- "$0")")"
prefix="$(realpath -m -- "$1")"
shift
"$here/run-on-xvfb.sh" "$here/../../scripts/wine-run" "$prefix" "$@"
status=$?
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
exit "$status"
