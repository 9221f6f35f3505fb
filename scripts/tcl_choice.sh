# Sourced by the test and benchmark commands: reads their one option,
# --tcl 8.6|9.0, into $tcl (8.6 by default), and tells whether that Tcl/Tk
# must be had from a Debian 13 root because this machine's Debian has none.
#
#   source scripts/tcl_choice.sh "$@"     # sets tcl, exits 2 on a bad word
#   if tcl_needs_debian13; then ... exec bash scripts/debian13.sh ...; fi
tcl=8.6
while [ $# -gt 0 ]; do
    case "$1" in
    --tcl) tcl=${2:?--tcl needs 8.6 or 9.0}; shift 2 ;;
    *) echo "usage: bash $0 [--tcl 8.6|9.0]" >&2; exit 2 ;;
    esac
done
case "$tcl" in 8.6 | 9.0) ;; *) echo "$(basename "$0"): --tcl takes 8.6 or 9.0" >&2; exit 2 ;; esac

tcl_needs_debian13() {
    [ "$tcl" != 8.6 ] && [ -z "${QUORIX_IN_DEBIAN13:-}" ] && [ ! -f "/usr/include/tcl$tcl/tcl.h" ] \
        && ! apt-cache show "tcl$tcl-dev" >/dev/null 2>&1
}
