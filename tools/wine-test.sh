#!/bin/sh
# Runs one Windows test program under Wine, in the Wine prefix of the build
# folder (made by tools/run-windows-tests.sh): wine-test.sh PREFIX PROGRAM ARGS...
# The Wine session's background programs are started first, away from the
# program's output, so that none of them keeps CTest waiting on it.
WINEPREFIX="$1" WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
shift
if [ ! -f "$WINEPREFIX/.dorv-prefix-2" ]; then
  echo "no Wine prefix in $WINEPREFIX: run tools/run-windows-tests.sh" >&2
  exit 1
fi
wineboot </dev/null >/dev/null 2>&1
exec wine "$@"
