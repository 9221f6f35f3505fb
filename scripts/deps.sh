#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need,
# skipping those already present.  Extra package names may be given.
#
#   bash scripts/deps.sh [--tcl 8.6|9.0] [--list] [PACKAGE...]
#
# --tcl picks the Tcl/Tk whose development packages are installed (8.6 by
# default); --list only prints the package names.
set -euo pipefail
tcl=8.6
list=0
while [ $# -gt 0 ]; do
    case "$1" in
    --tcl) tcl=$2; shift 2 ;;
    --list) list=1; shift ;;
    *) break ;;
    esac
done
# libpng, libtiff and zlib for the tools' encoders; tifffile, PIL and numpy
# read their files back in the tests; btrfs-progs, xfsprogs and e2fsprogs
# make the small file systems (on loop devices, as root) that the protected
# output is tested on.
pkgs=("tcl$tcl-dev" "tk$tcl-dev" xvfb xauth cmake g++ make libgtest-dev x11-apps python3-tk procps
      libpng-dev libtiff-dev zlib1g-dev python3-tifffile python3-pil python3-numpy btrfs-progs
      xfsprogs e2fsprogs "$@")
# Threads and a virtual filesystem for the Tcl-level tests (Debian builds
# its Thread and vfs packages for 8.6 only).
[ "$tcl" = 8.6 ] && pkgs+=(tcl-thread tcl-vfs)
if [ "$list" -eq 1 ]; then
    echo "${pkgs[*]}"
    exit 0
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
