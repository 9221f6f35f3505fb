#!/usr/bin/env bash
# Cross-builds the unit tests for s390x, a big-endian ("Motorola") host, with
# Debian's cross compiler and runs them under qemu-user, Tk included (on the
# private X server of xvfb-run), so that the byte-order code runs where it
# is the host's order that differs.  Exits non-zero when any test fails.
#
#   bash scripts/cross-s390x.sh       # build tree build-s390x (S390X_BUILD_DIR)
#
# Tcl, Tk, X11 and GoogleTest for s390x are Debian's packages, fetched with
# apt-get from the machine's own package sources into a private package
# state (the host's dpkg and its architectures are left alone) and unpacked
# into a folder of the build tree; the C and C++ runtime are the cross
# compiler's own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/deps.sh g++-s390x-linux-gnu qemu-user
build=${S390X_BUILD_DIR:-build-s390x}
mkdir -p "$build"
build=$(cd "$build" && pwd)
sysroot=$build/sysroot
cross=/usr/s390x-linux-gnu
triplet=s390x-linux-gnu

# Runtime libraries with everything they depend on, development files alone.
# libpng, libtiff and zlib: the tools' encoders, which the configuration
# looks for.
runtime=(libtcl8.6 libtk8.6 libpng16-16 libtiff6 zlib1g)
devel=(tcl8.6-dev tk8.6-dev libx11-dev x11proto-dev libgtest-dev libpng-dev libtiff-dev zlib1g-dev)
wanted="${runtime[*]} ${devel[*]}"
if [ "$(cat "$sysroot/.packages" 2>/dev/null)" != "$wanted" ]; then
    state=$build/apt
    rm -rf "$state" "$sysroot"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$sysroot"
    : >"$state/status"
    apt=(apt-get -q -o APT::Architecture=s390x -o APT::Architectures::=s390x
        -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
        -o Dir::Cache="$state/cache" -o APT::Sandbox::User=root)
    # Quiet unless a step fails.
    logged() {
        local log=$1
        shift
        "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "cross-s390x.sh: failed: $*" >&2; exit 1; }
    }
    logged "$state/update.log" "${apt[@]}" update
    logged "$state/install.log" "${apt[@]}" install -d -y --no-install-recommends "${runtime[@]}"
    (cd "$state/cache/archives" && logged "$state/download.log" "${apt[@]}" download "${devel[@]}")
    for deb in "$state"/cache/archives/*.deb; do
        case $(basename "$deb") in
        # The C and C++ runtime must be the cross compiler's, matching its
        # loader; the others are of no use to the tests.
        libc6_*|libgcc-s1_*|libstdc++6_*|gcc-*-base_*|tzdata_*|debconf_*) ;;
        *) dpkg-deb -x "$deb" "$sysroot" ;;
        esac
    done
    echo "$wanted" >"$sysroot/.packages"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/scripts/s390x-toolchain.cmake" \
    -DQUORIX_S390X_SYSROOT="$sysroot" >/dev/null
cmake --build "$build" --target unit_tests -j "$(nproc)"

xvfb-run -a env \
    LD_LIBRARY_PATH="$sysroot/usr/lib/$triplet:$sysroot/lib/$triplet" \
    TCL_LIBRARY="$sysroot/usr/share/tcltk/tcl8.6" \
    TK_LIBRARY="$sysroot/usr/share/tcltk/tk8.6" \
    QUORIX_QEMU_USER=1 \
    qemu-s390x -L "$cross" "$build/tests/unit_tests"
