"""Loading: enable in several Tk roots, the build chosen by the Tcl that
tkinter runs, use without a display; a live display's memory; and the
README's Python examples as written there."""

import os
import re
import subprocess
import sys
import tkinter

import numpy as np
import pytest

import quorix
from quorix import _tcl
from conftest import pixels

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, '..', '..', 'README.md')


def test_enable_is_idempotent_and_loads_from_the_package(root):
    assert quorix.enable(root) is root.tk
    assert quorix.enable(root) is root.tk
    assert root.tk.call('package', 'provide', 'quorix::raw') == '1.3'
    loaded = [str(root.tk.splitlist(x)[0]) for x in root.tk.splitlist(root.tk.call('info', 'loaded'))]
    # The library built for the Tcl that tkinter runs, from the package's folder,
    # whichever other builds the folder holds.
    series = _tcl.tcl_series(root.tk.call('info', 'patchlevel'))
    for folder in ('quorixbase1.3', 'quorixraw1.3', 'quorixtools1.3'):
        path = os.path.join(_tcl.PACKAGE_DIR, folder, _tcl.library_name(folder, series))
        assert path in loaded
    # The interpreter's auto_path is the user's own.
    assert _tcl.PACKAGE_DIR not in ' '.join(str(p) for p in root.tk.splitlist(
        root.tk.call('set', '::auto_path')))


def test_two_roots(root):
    a = np.linspace(0, 1, 24, dtype=np.float32).reshape(4, 6)
    other = tkinter.Tk()
    try:
        other.withdraw()
        label = tkinter.Label(other)
        # A widget as master: its root's interpreter.
        p2 = quorix.photo(a, label, gamma=2)
        p1 = quorix.photo(a, root, gamma=2)
        assert p2.name in other.tk.splitlist(other.tk.call('image', 'names'))
        assert p2.name not in root.tk.splitlist(root.tk.call('image', 'names'))
        assert np.array_equal(pixels(p1), pixels(p2))
        quorix.update(p2, a[::-1], gamma=2)
        assert np.array_equal(pixels(p2), pixels(p1)[::-1])
    finally:
        other.destroy()
    # The first root goes on working.
    assert np.array_equal(pixels(quorix.photo(a, root, gamma=2)), pixels(p1))


def test_the_build_of_the_tcl_that_tkinter_runs(tmp_path):
    assert _tcl.tcl_series('8.6.13') == '8.6' and _tcl.tcl_series('9.0.1') == '9.0'
    for folder in ('quorixbase1.3', 'quorixraw1.3', 'quorixtools1.3'):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / ('lib%s.so' % folder)).write_bytes(b'')
    assert _tcl.builds(str(tmp_path)) == ['8.6']
    _tcl.check_build('8.6.13', str(tmp_path))
    with pytest.raises(RuntimeError, match=r'no build for the Tcl/Tk 9\.0\.1 that tkinter runs'
                                           r' \(it was built for 8\.6\).*tcl9\.0-dev tk9\.0-dev'):
        _tcl.check_build('9.0.1', str(tmp_path))
    (tmp_path / 'quorixraw1.3' / 'libtcl9quorixraw1.3.so').write_bytes(b'')
    assert _tcl.builds(str(tmp_path)) == ['8.6']  # one package's 9.0 library is not a build
    for folder in ('quorixbase1.3', 'quorixtools1.3'):
        (tmp_path / folder / ('libtcl9%s.so' % folder)).write_bytes(b'')
    assert _tcl.builds(str(tmp_path)) == ['8.6', '9.0']
    _tcl.check_build('9.0.1', str(tmp_path))
    # The installed package holds the build of this tkinter's Tcl.
    assert _tcl.tcl_series(tkinter.Tcl().call('info', 'patchlevel')) in _tcl.builds()


def test_without_a_display(tmp_path):
    script = '''
import numpy as np, quorix, tkinter
a = np.arange(6, dtype=np.float32).reshape(2, 3)
quorix.write('a.raw', a)
print(quorix.read('a.raw')[0].tolist(), quorix.stats(a)[0]['max'])
try:
    quorix.photo(a)
except RuntimeError as e:  # as tkinter.PhotoImage: no root made behind one's back
    print('photo:', e)
'''
    env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
    out = subprocess.run([sys.executable, '-c', script], cwd=tmp_path, env=env,
                         capture_output=True, text=True, check=True).stdout
    assert out.splitlines()[0] == '[[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]] 5.0'
    assert 'photo: Too early to use quorix: no default root window' in out


def test_rawtool_command_on_tclsh_and_in_tkinters_tcl(tmp_path):
    from quorix import _rawtool
    if not os.path.isfile(_rawtool.SCRIPT):
        pytest.skip('the package is not installed (no rawtool script in it)')
    a = np.arange(6, dtype=np.float32).reshape(2, 3)
    for i in range(3):
        quorix.write(tmp_path / ('f%d.raw' % i), a * i)
    installed = os.path.join(os.path.dirname(sys.executable), 'rawtool')
    no_tclsh = dict(os.environ, PATH='/nonexistent')
    assert _rawtool.tclsh(path='/nonexistent') is None
    runs = [([sys.executable, '-m', 'quorix._rawtool'], no_tclsh)]
    if os.path.isfile(installed):
        runs.insert(0, ([installed], os.environ))
    for command, env in runs:
        info = subprocess.run(command + ['info', 'f1.raw', 'missing.raw'], cwd=tmp_path, env=env,
                              capture_output=True, text=True)
        assert info.returncode == 1
        assert 'f1.raw: RAW header' in info.stdout and 'min 0, max 5' in info.stdout
        assert 'rawtool: missing.raw: no such file' in info.stderr
        out = tmp_path / ('out%d' % len(command))
        convert = subprocess.run(command + ['convert', '-j', '2', '--outdir', str(out), 'f0.raw',
                                            'f1.raw', 'f2.raw'], cwd=tmp_path, env=env,
                                 capture_output=True, text=True)
        assert convert.returncode == 0, convert.stderr
        assert sorted(os.listdir(out)) == ['f0.png', 'f1.png', 'f2.png']


def resident_bytes():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE')


def test_live_updates_keep_memory_flat(root):
    p = quorix.photo(np.zeros((512, 512), np.float32), root)
    frame = np.empty((512, 512), np.float32)
    y, x = np.ogrid[:512, :512]
    for i in range(1000):
        frame[:] = np.sin(x / 17 + i / 10) * np.cos(y / 23)
        if i % 3 == 0:
            quorix.update(p, frame, min=-1, max=1)
        elif i % 3 == 1:
            quorix.update(p, frame[::2, ::2], auto=True)  # a copy, and a resize
        else:
            quorix.update(p, frame, colormap='viridis')
        root.update_idletasks()
        if i == 99:
            after_100 = resident_bytes()
    growth = resident_bytes() / after_100 - 1
    assert growth <= 0.05, 'resident memory grew by %.1f %% over 900 updates' % (100 * growth)


def readme_examples():
    with open(README) as f:
        text = f.read()
    section = text[text.index('## From Python'):]
    section = section[:section.index('\n## ', 1)]
    return re.findall(r'```python\n(.*?)```', section, re.S)


@pytest.mark.parametrize('index', [0, 1])
def test_readme_examples_run_as_written(tmp_path, index):
    example = readme_examples()[index]
    assert 'root.mainloop()' in example
    example = example.replace('root.mainloop()', 'root.after(700, root.destroy)\nroot.mainloop()')
    out = subprocess.run([sys.executable, '-c', example], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr


BORROW_ERRORS = [
    ((0, 8, ['-useheader', '0', '-width', '2', '-height', '1', '-sampletype', 'float32']),
     'invalid address "0"'),
    ((1, 7, ['-useheader', '0', '-width', '2', '-height', '1', '-sampletype', 'float32']),
     'the memory holds 7 bytes where the layout needs 8'),
    ((1, 8, ['-width', '2', '-height', '1']), 'no header: give -useheader 0'),
    ((1, 8, ['-useheader', '0', '-width', '2', '-height', '1', '-sampletype', 'float32',
             '-offset', '4']), 'back to back'),
    ((1, 8, ['-useheader', '0', '-width', '2', '-height', '1', '-sampletype', 'float32',
             '-byteorder', 'Motorola' if sys.byteorder == 'little' else 'Intel']),
     "host's byte order"),
    ((1, 8, ['-useheader', '0', '-width', '0', '-height', '1']), 'cannot borrow the samples'),
]


@pytest.mark.parametrize('args,message', BORROW_ERRORS)
def test_borrow_refuses_what_it_cannot_hold(root, args, message):
    # None of these reads the memory: the address is never followed.
    with pytest.raises(quorix.QuorixError, match=message):
        _tcl.call(root.tk, '::quorix::tools::borrow', *args)


def test_copyout_and_measure_check_their_handle(root):
    with pytest.raises(quorix.QuorixError, match='"nohandle" is no held image'):
        _tcl.call(root.tk, '::quorix::tools::measure', 'nohandle')
    a = np.arange(6, dtype=np.float32)
    h = _tcl.call(root.tk, '::quorix::tools::borrow', a.ctypes.data, a.nbytes,
                  ['-useheader', '0', '-width', '3', '-height', '2', '-sampletype', 'float32'])
    try:
        out = np.zeros(5, np.float32)
        with pytest.raises(quorix.QuorixError, match='holds 20 bytes where the layout needs 24'):
            _tcl.call(root.tk, '::quorix::tools::copyout', h, out.ctypes.data, out.nbytes)
        assert [root.tk.splitlist(p) for p in root.tk.splitlist(
            _tcl.call(root.tk, "::quorix::tools::measure", h))] == [(0.0, 5.0)]
    finally:
        root.tk.call(h, 'close')
    assert a.tolist() == [0, 1, 2, 3, 4, 5]  # close leaves the memory alone


def test_a_contiguous_native_array_is_lent_not_copied():
    from quorix import _arrays
    a = np.zeros((4, 5, 3), np.float32)
    lent = _arrays.Samples(a, 'photo').array
    assert lent.__array_interface__['data'][0] == a.__array_interface__['data'][0]
    strided = _arrays.Samples(a[..., :1], 'photo').array  # one copy
    assert not np.shares_memory(strided, a)
    swapped = a.astype('>f4' if sys.byteorder == 'little' else '<f4')
    copy = _arrays.Samples(swapped, 'photo').array
    assert copy.dtype.isnative and copy.flags.c_contiguous and np.array_equal(copy, a)


def test_borrowed_rows_stored_bottom_up(root):
    from conftest import format_pixels, pixels_of
    a = np.arange(12, dtype=np.float32).reshape(3, 4)
    h = _tcl.call(root.tk, '::quorix::tools::borrow', a.ctypes.data, a.nbytes,
                  ['-useheader', '0', '-width', '4', '-height', '3', '-sampletype', 'float32',
                   '-scanorder', 'BottomUp'])
    try:
        name = root.tk.call('image', 'create', 'photo')
        root.tk.call(h, 'put', name)
        # The memory holds the bottom row first: shown as the format shows such a file.
        assert np.array_equal(pixels_of(root, name), format_pixels(root, a[::-1], '', 'BottomUp'))
        assert np.array_equal(pixels_of(root, name), pixels(quorix.photo(a[::-1], root)))
    finally:
        root.tk.call(h, 'close')
