#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need,
# skipping those already present.  Extra package names may be given.
set -euo pipefail
pkgs=(tcl8.6-dev tk8.6-dev xvfb xauth cmake g++ make libgtest-dev x11-apps python3-tk "$@")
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
