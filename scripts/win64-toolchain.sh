#!/usr/bin/env bash
# Makes the Windows (64-bit) libraries that the cross-build of
# scripts/windows.sh builds against, from Debian's own source packages:
# Tcl/Tk 8.6 (tclsh86.exe, wish86.exe, their DLLs, stub and import
# libraries, script libraries), libpng (static, over mingw-w64's zlib),
# libtiff (a DLL without codecs: the tools write uncompressed TIFF and
# load it when the first TIFF file is written) and GoogleTest (static,
# from Debian's googletest sources).  Needs root (apt-get) and the
# packages scripts/windows.sh installs.
#
#   bash scripts/win64-toolchain.sh      # prints the folder it made or found
#
# The result is kept in $QUORIX_WIN64_ROOT (default
# /var/cache/quorix/win64-tcl8.6): built in a folder beside it and moved
# into place only when complete; a lock keeps two runs from building it
# at once.  A run that finds it complete does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
root=${QUORIX_WIN64_ROOT:-/var/cache/quorix/win64-tcl8.6}
host=x86_64-w64-mingw32
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
case "$root" in
/?*) ;;
*) echo "win64-toolchain.sh: the folder must be an absolute path other than /: $root" >&2; exit 2 ;;
esac
case "$root/" in "$tree"/*)
    echo "win64-toolchain.sh: the folder must lie outside the tree: $root" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$root")"
exec 8>"$root.lock"
flock -w 1800 8 || { echo "win64-toolchain.sh: another run has held $root.lock for 30 minutes" >&2; exit 1; }
if [ -f "$root/.quorix-complete" ]; then
    echo "$root"
    exit 0
fi

work=$(mktemp -d "$root.work.XXXXXX")
new=$root.new
srclist=/etc/apt/sources.list.d/quorix-win64-src.sources
cleanup() {
    rm -f "$srclist"
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf --one-file-system "$new"
mkdir -p "$new"
log=$work/build.log
# Quiet unless a step fails.
logged() {
    "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "win64-toolchain.sh: failed: $*" >&2; exit 1; }
}

# The Debian archive and suite this machine's package sources name.
mirror_and_suite() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '/^URIs:/ { u = $2 } /^Suites:/ { s = $2 }
             /^$/ { if (u ~ /\/debian\/?$/ && s != "") { print u, s; exit } u = ""; s = "" }
             END { if (u ~ /\/debian\/?$/ && s != "") print u, s }' "$f"
    done
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        | awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i, $(i + 1); break } }'
}
read -r mirror suite < <(mirror_and_suite | grep -E '/debian/? ' | head -1) || true
mirror=${QUORIX_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian}}
suite=${suite:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

# The sources, through a deb-src entry of its own for the time of the
# download only.
echo "win64-toolchain.sh: fetching the sources of Tcl, Tk, libpng and libtiff" >&2
cat >"$srclist" <<EOF
Types: deb-src
URIs: $mirror
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
logged apt-get -o DPkg::Lock::Timeout=900 update -q
(cd "$work" && logged apt-get source -q tcl8.6 tk8.6 libpng1.6 tiff)
rm -f "$srclist"
logged apt-get -o DPkg::Lock::Timeout=900 update -q

one_dir() { find "$work" -maxdepth 1 -type d -name "$1" | head -1; }
tcl_src=$(one_dir 'tcl8.6-*')
tk_src=$(one_dir 'tk8.6-*')
png_src=$(one_dir 'libpng1.6-*')
tiff_src=$(one_dir 'tiff-*')

# Tcl and Tk with their own configure for Windows.  The runtime of the C
# compiler is built in, so that each program and DLL needs only Windows.
export LDFLAGS="-static-libgcc"
echo "win64-toolchain.sh: building Tcl for Windows" >&2
(cd "$tcl_src/win" && logged ./configure --host=$host --enable-64bit --enable-threads --prefix="$new" \
    && logged make -j "$jobs" && logged make install)
echo "win64-toolchain.sh: building Tk for Windows" >&2
(cd "$tk_src/win" && logged ./configure --host=$host --enable-64bit --enable-threads --prefix="$new" \
    --with-tcl="$tcl_src/win" && logged make -j "$jobs" && logged make install)
# Tcl's tests for the tools: its tcltest and the sources of the tests'
# helpers stay with the build.
echo "win64-toolchain.sh: building libpng and libtiff for Windows" >&2
(cd "$png_src" && logged ./configure --host=$host --prefix="$new" --disable-shared --enable-static \
    && logged make -j "$jobs" && logged make install)
logged cmake -S "$tiff_src" -B "$work/tiff" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$new" \
    -DBUILD_SHARED_LIBS=ON -Dzlib=OFF -Dpixarlog=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF \
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dcxx=OFF \
    -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF
logged cmake --build "$work/tiff" -j "$jobs"
logged cmake --install "$work/tiff"
echo "win64-toolchain.sh: building GoogleTest for Windows" >&2
logged cmake -S /usr/src/googletest -B "$work/gtest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$new" \
    -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
logged cmake --build "$work/gtest" -j "$jobs"
logged cmake --install "$work/gtest"

touch "$new/.quorix-complete"
rm -rf --one-file-system "$root"
mv "$new" "$root"
echo "$root"
