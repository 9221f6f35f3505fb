#!/usr/bin/env bash
# The 64-bit Windows build, cross-built here with Debian's mingw-w64 and
# tested under Debian's Wine (wine64) on a private X server.  Needs root
# (apt-get, as the other scripts).  Exits non-zero when anything fails.
#
#   bash scripts/windows.sh            # build, test, pack (build-win64/)
#   bash scripts/windows.sh --no-test  # build and pack only
#   bash scripts/win64-screenshot.sh build-win64 docs/viewer-windows.png
#
# Installs mingw-w64, Wine and the rest from Debian; builds Tcl/Tk 8.6,
# libpng, libtiff and GoogleTest for Windows once, from Debian's source
# packages, into a kept folder (scripts/win64-toolchain.sh); builds the
# packages with cmake/mingw-w64.cmake; runs the unit tests and the
# Tcl-level suite under Wine with the Windows tclsh86.exe; then leaves in
# build-win64/
#   quorix-1.3-win64.zip                 the three package folders,
#                                        rawtool (rawtool.bat) and the
#                                        viewer, with README-windows.txt
#   quorix-1.3-py3-none-win_amd64.whl    the Python package with the DLLs
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
run_tests=1
[ "${1:-}" = --no-test ] && run_tests=0
build=${WIN64_BUILD_DIR:-build-win64}

pkgs=(mingw-w64 wine64 wine libz-mingw-w64-dev dpkg-dev googletest cmake make xvfb xauth
      x11-apps zip unzip python3-wheel python3-pytest python3-tk tcl8.6 tk8.6 procps tmux)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows.sh: installing ${missing[*]}" >&2
    apt-get -o DPkg::Lock::Timeout=900 update -q
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends "${missing[@]}"
fi

winroot=$(bash scripts/win64-toolchain.sh | tail -1)
export QUORIX_WIN64_ROOT=$winroot

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" -DQUORIX_WIN64_ROOT="$winroot" >/dev/null
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)

# Each DLL needs only Windows (Tcl and Tk come through their stubs).
for dll in "$build"/lib/*/*.dll; do
    imports=$(x86_64-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ { print $3 }' | sort -u | tr '\n' ' ')
    for name in $imports; do
        case "${name,,}" in
        kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll) ;;
        *) echo "windows.sh: $(basename "$dll") needs $name" >&2; exit 1 ;;
        esac
    done
done

# Wine's own folder for the build's runs, made afresh with each build tree.
# Each part of the tests runs on a private X server, with Wine's desktop on
# it: the folder is set up first by one program alone (programs that start
# at once in a new folder race to set it up), and Wine's server and desktop
# are stopped afterwards, since the desktop stays on the X server it began
# on.
export WINEPREFIX=$build/wine-prefix
echo 'exit 0' >"$build/wine-init.tcl"
wine_part() {
    local rc=0
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c \
        '"$0" "$1" "$2" >/dev/null 2>&1 || true; shift 2; "$@"' \
        "$build/wine-run" "$winroot/bin/tclsh86.exe" "$build/wine-init.tcl" "$@" || rc=$?
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    return $rc
}
status=0
if [ "$run_tests" -eq 1 ]; then
    rm -rf "$build/test-skips"
    # A test that fails is run once more: under Wine, a program started at
    # the same moment as others now and then dies as it starts or ends
    # (seen as a segfault of a file whose every test is skipped).  A
    # fault of ours fails twice.
    wine_part ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 || status=$?
    if compgen -G "$build/test-skips/*.txt" >/dev/null; then
        echo "Skipped tests:"
        sed 's/^/  /' "$build"/test-skips/*.txt
    fi
fi
[ "$status" -eq 0 ] || exit "$status"
bash scripts/win64-pack.sh "$build"
if [ "$run_tests" -eq 1 ]; then
    # The same pixels and outputs as the Linux build (built here if need be).
    linux=${LINUX_BUILD_DIR:-build}
    [ -x "$linux/bin/rawtool" ] || (BUILD_DIR=$linux; source scripts/build.sh >/dev/null)
    wine_part bash tests/windows/same_outputs.sh "$linux" "$build"
    # A file cut short while it is read through a mapping.
    wine_part bash tests/windows/truncated.sh "$build"
    # Ctrl-C during a batch, typed into a console (tmux's terminal).
    wine_part bash tests/windows/interrupt.sh "$build"
    # The zip's and the wheel's layout.
    QUORIX_WIN64_BUILD=$build /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/windows/test_dist.py
fi
