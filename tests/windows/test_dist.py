"""The Windows distribution that scripts/windows.sh leaves in its build
folder (QUORIX_WIN64_BUILD): the zip's layout and the wheel's, checked
here since no Windows Python runs on the build machine."""

import hashlib
import base64
import csv
import io
import os
import subprocess
import sys
import zipfile

import pytest

BUILD = os.environ.get('QUORIX_WIN64_BUILD', '')
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'python'))
from quorix import _tcl  # noqa: E402

PACKAGES = ('quorixbase1.3', 'quorixraw1.3', 'quorixtools1.3')
WINDOWS_DLLS = {'kernel32.dll', 'msvcrt.dll', 'user32.dll', 'advapi32.dll'}

pytestmark = pytest.mark.skipif(not BUILD, reason='QUORIX_WIN64_BUILD names no Windows build')


def zip_path():
    return os.path.join(BUILD, 'quorix-1.3-win64.zip')


def wheel_path():
    return os.path.join(BUILD, 'quorix-1.3-py3-none-win_amd64.whl')


def imports(data, tmp_path):
    f = tmp_path / 'probe.dll'
    f.write_bytes(data)
    out = subprocess.check_output(['x86_64-w64-mingw32-objdump', '-p', str(f)], text=True)
    return {line.split()[-1].lower() for line in out.splitlines() if 'DLL Name:' in line}


def test_zip_holds_the_packages_rawtool_and_the_readme(tmp_path):
    with zipfile.ZipFile(zip_path()) as z:
        names = set(z.namelist())
        for folder in PACKAGES:
            assert folder + '/pkgIndex.tcl' in names
            assert folder + '/' + _tcl.library_name(folder, '8.6', 'win32') in names
        assert 'quorixtools1.3/libtiff.dll' in names
        assert 'quorixtools1.3/viewer/viewer.tcl' in names
        assert 'quorixtools1.3/rawtool/cmdline.tcl' in names
        assert {'rawtool', 'rawtool.bat', 'README-windows.txt'} <= names
        # the launcher and README with Windows' line ends
        for text in ('rawtool.bat', 'README-windows.txt'):
            data = z.read(text)
            assert data.count(b'\r\n') == data.count(b'\n') > 0
        # each package's index is the build's own, which picks the DLL
        for folder in PACKAGES:
            with open(os.path.join(BUILD, 'lib', folder, 'pkgIndex.tcl'), 'rb') as f:
                assert z.read(folder + '/pkgIndex.tcl') == f.read()
        # every DLL needs only Windows itself
        for name in names:
            if name.endswith('.dll'):
                assert imports(z.read(name), tmp_path) <= WINDOWS_DLLS, name


def test_wheel_layout_tags_and_record(tmp_path):
    with zipfile.ZipFile(wheel_path()) as w:
        names = set(w.namelist())
        wheel = w.read('quorix-1.3.dist-info/WHEEL').decode()
        assert 'Tag: py3-none-win_amd64' in wheel and 'Root-Is-Purelib: false' in wheel
        meta = w.read('quorix-1.3.dist-info/METADATA').decode()
        assert 'Name: quorix' in meta and 'Requires-Dist: numpy' in meta
        for module in ('__init__.py', '_arrays.py', '_files.py', '_mapping.py', '_tcl.py'):
            assert 'quorix/' + module in names
        # every file hashed in RECORD, as pip checks
        record = w.read('quorix-1.3.dist-info/RECORD').decode()
        rows = {row[0]: row for row in csv.reader(io.StringIO(record))}
        assert set(rows) == names
        for name, (_, digest, size) in rows.items():
            if name.endswith('RECORD'):
                continue
            data = w.read(name)
            want = 'sha256=' + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip('=')
            assert (digest, int(size)) == (want, len(data)), name
        w.extractall(tmp_path)
    # enable's rule finds the Windows build of 8.6 there, and only that
    package_dir = tmp_path / 'quorix' / 'tcl'
    assert _tcl.builds(str(package_dir), platform='win32') == ['8.6']
    assert _tcl.builds(str(package_dir), platform='linux') == []
    assert (package_dir / 'quorixtools1.3' / 'libtiff.dll').is_file()


def test_library_names_on_each_platform():
    assert _tcl.library_name('quorixraw1.3', '8.6', 'win32') == 'quorixraw13.dll'
    assert _tcl.library_name('quorixraw1.3', '9.0', 'win32') == 'tcl9quorixraw13.dll'
    assert _tcl.library_name('quorixraw1.3', '8.6', 'linux') == 'libquorixraw1.3.so'
    assert _tcl.library_name('quorixraw1.3', '9.0', 'linux') == 'libtcl9quorixraw1.3.so'
