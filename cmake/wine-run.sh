#!/bin/sh
# Runs a Windows program under Wine (wine64), with the Windows Tcl/Tk's
# DLLs on its path: wine-run PROGRAM.exe [ARG...].  WINEPREFIX is the
# caller's, or a folder of the build's own (made on first use).
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/wine-prefix}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="@WIN64_ROOT@/bin${WINEPATH:+;$WINEPATH}"
exec /usr/lib/wine/wine64 "$@"
