#!/usr/bin/env bash
# Packs the Windows build (scripts/windows.sh) for Windows users:
#
#   bash scripts/win64-pack.sh BUILD_DIR
#
# BUILD_DIR/quorix-1.3-win64.zip: the package folders quorixbase1.3,
# quorixraw1.3 and quorixtools1.3 (with rawtool's and the viewer's
# modules and libtiff.dll), rawtool (the script) with its launcher
# rawtool.bat, and README-windows.txt, all at the top of the zip: unzipped
# into the lib folder of a Tcl/Tk 8.6 for Windows, Tcl finds them.
#
# BUILD_DIR/quorix-1.3-py3-none-win_amd64.whl: the Python package with
# the same package folders in quorix/tcl, made with Debian's python3-wheel.
#
# The DLLs are stripped of their symbols in both.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
build=$(cd "$1" && pwd)
version=1.3
packages=(quorixbase1.3 quorixraw1.3 quorixtools1.3)
stage=$build/dist
rm -rf "$stage"
mkdir -p "$stage/zip" "$stage/wheel"

# A package folder as shipped: its libraries, Tcl files and sub-folders.
copy_package() {
    local from=$1 to=$2
    mkdir -p "$to"
    (cd "$from" && find . -type f \( -name '*.dll' -o -name '*.tcl' \)) | while read -r f; do
        mkdir -p "$to/$(dirname "$f")"
        case "$f" in
        *.dll) x86_64-w64-mingw32-strip --strip-unneeded -o "$to/$f" "$from/$f" ;;
        *) cp "$from/$f" "$to/$f" ;;
        esac
    done
}
for p in "${packages[@]}"; do
    copy_package "$build/lib/$p" "$stage/zip/$p"
done
# libtiff, which the tools load when the first TIFF file is written.
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/zip/quorixtools1.3/libtiff.dll" \
    "$QUORIX_WIN64_ROOT/bin/libtiff.dll"
cp "$build/bin/rawtool" "$stage/zip/rawtool"
# The launcher and README with Windows' line ends.
sed 's/$/\r/' "$tree/tools/rawtool/rawtool.bat" >"$stage/zip/rawtool.bat"
sed 's/$/\r/' "$tree/docs/README-windows.txt" >"$stage/zip/README-windows.txt"
zip_file=$build/quorix-$version-win64.zip
rm -f "$zip_file"
(cd "$stage/zip" && zip -q -r -X "$zip_file" .)

# The wheel: the Python package and its dist-info, packed by wheel.
root=$stage/wheel/quorix-$version
mkdir -p "$root/quorix/tcl" "$root/quorix-$version.dist-info"
cp "$tree"/python/quorix/*.py "$root/quorix/"
for p in "${packages[@]}"; do
    cp -r "$stage/zip/$p" "$root/quorix/tcl/$p"
done
/usr/bin/python3 - "$tree/pyproject.toml" "$root/quorix-$version.dist-info" "$version" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def field(name):
    return re.search(r'^%s\s*=\s*"([^"]*)"' % name, text, re.M).group(1)
deps = re.findall(r'"([^"]+)"', re.search(r'^dependencies\s*=\s*\[([^\]]*)\]', text, re.M).group(1))
info, version = sys.argv[2], sys.argv[3]
with open(info + '/METADATA', 'w') as f:
    f.write('Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n'
            % (field('name'), version, field('description'), field('requires-python')))
    for d in deps:
        f.write('Requires-Dist: %s\n' % d)
with open(info + '/WHEEL', 'w') as f:
    f.write('Wheel-Version: 1.0\nGenerator: quorix win64-pack.sh\nRoot-Is-Purelib: false\n'
            'Tag: py3-none-win_amd64\n')
with open(info + '/top_level.txt', 'w') as f:
    f.write('quorix\n')
PY
rm -f "$build"/quorix-*.whl
/usr/bin/python3 -m wheel pack -d "$build" "$root" >/dev/null
ls -l "$zip_file" "$build/quorix-$version-py3-none-win_amd64.whl"
