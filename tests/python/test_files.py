"""quorix.read, quorix.write and quorix.stats: values kept through files,
the layout options of headerless data, statistics as exact as inspect's,
and the errors of files that cannot be read or written."""

import math
import os
import stat
import subprocess
import sys

import numpy as np
import pytest

import quorix
from conftest import raw_bytes

RNG = np.random.default_rng(7)


def values(dtype, shape):
    dt = np.dtype(dtype)
    if dt.kind == 'f':
        return RNG.normal(0, 1e3, shape).astype(dt)
    info = np.iinfo(dt)
    return RNG.integers(info.min, info.max, shape, endpoint=True).astype(dt)


@pytest.mark.parametrize('dtype', ['float32', 'uint16', 'uint8', '>f4', '>u2'])
@pytest.mark.parametrize('shape', [(6, 9), (6, 9, 3), (6, 9, 1)])
def test_write_then_read_keeps_the_values(tmp_path, dtype, shape):
    a = values(dtype, shape)
    a.flat[::5] = a.flat[::7]  # repeated values
    if a.dtype.kind == 'f':
        a.flat[3], a.flat[4], a.flat[5] = np.nan, np.inf, -np.inf
    path = tmp_path / 'a.raw'
    quorix.write(path, a)
    b, info = quorix.read(path)
    expected = a[..., 0] if shape[-1] == 1 else a
    assert b.dtype == a.dtype.newbyteorder('=') and b.shape == expected.shape
    assert np.array_equal(b, expected, equal_nan=a.dtype.kind == 'f')
    assert info['header'] and info['complete'] and info['verdict'] == 'complete'
    assert (info['width'], info['height'], info['channels']) == (9, 6, shape[2] if len(shape) == 3 else 1)
    assert info['sampletype'] == a.dtype.newbyteorder('=').name


@pytest.mark.parametrize('scanorder', ['TopDown', 'BottomUp'])
@pytest.mark.parametrize('dtype', ['<f4', '>f4', '<u2', '>u2', 'u1'])
def test_read_files_of_either_byte_and_scan_order(tmp_path, scanorder, dtype):
    a = values(dtype, (4, 5, 3))
    path = tmp_path / 'f.raw'
    path.write_bytes(raw_bytes(a, scanorder))
    b, info = quorix.read(str(path))
    assert info['scanorder'] == scanorder
    assert b.dtype.isnative and np.array_equal(b, a)


def test_read_a_headerless_stack(tmp_path):
    a = values('>i2', (3, 4, 5))
    path = tmp_path / 'stack.bin'
    path.write_bytes(b'INSTRUMENT' + a[0].tobytes() + b'gap!' + a[1].tobytes() + b'gap!'
                     + a[2].tobytes())
    b, info = quorix.read(path, useheader=False, width=5, height=4, sampletype='int16',
                          byteorder='Motorola', offset=10, images=3, gap=4)
    assert b.shape == (3, 4, 5) and b.dtype == np.int16 and np.array_equal(b, a)
    assert info['images'] == 3 and not info['header']
    # A numpy dtype names the type and its byte order.
    c, _ = quorix.read(path, useheader=0, width=5, height=4, sampletype=np.dtype('>i2'),
                       offset=10, images=3, gap=4)
    assert np.array_equal(c, a)
    s = info['stats'][0]
    assert (s['min'], s['max'], s['count']) == (int(a.min()), int(a.max()), a.size)


@pytest.mark.parametrize('layout', [
    {'sampletype': '>i2'}, {'sampletype': 'i2', 'byteorder': 'big'},
    {'sampletype': np.int16, 'byteorder': '>'}, {'sampletype': 'int16', 'byteorder': 'Motorola'},
    {'sampletype': np.dtype('>i2'), 'byteorder': 'Mot'}, {'sampletype': 'short'},
])
def test_read_takes_numpy_sample_types_and_byte_orders(tmp_path, layout):
    a = values('>i2' if layout.get('sampletype') != 'short' else '>u2', (3, 4))
    (tmp_path / 'd.bin').write_bytes(a.tobytes())
    if layout.get('sampletype') == 'short':
        layout = dict(layout, byteorder='>')
    b, info = quorix.read(tmp_path / 'd.bin', useheader=0, width=4, height=3, **layout)
    assert b.dtype == a.dtype.newbyteorder('=') and np.array_equal(b, a)
    assert info['byteorder'] == 'Motorola'


def test_read_refuses_disagreeing_or_unknown_types(tmp_path):
    (tmp_path / 'd.bin').write_bytes(bytes(64))
    layout = dict(useheader=0, width=4, height=2)
    with pytest.raises(ValueError, match="sampletype '<f8' is little-endian, but byteorder is 'big'"):
        quorix.read(tmp_path / 'd.bin', sampletype='<f8', byteorder='big', **layout)
    with pytest.raises(quorix.OptionError, match='invalid sample type "wide": should be int8'):
        quorix.read(tmp_path / 'd.bin', sampletype='wide', **layout)
    with pytest.raises(TypeError, match='int64'):
        quorix.read(tmp_path / 'd.bin', sampletype='<i8', **layout)


def test_read_errors(tmp_path):
    with pytest.raises(quorix.FileError,
                       match='cannot read ".*missing.raw": no such file') as e:
        quorix.read(tmp_path / 'missing.raw')
    assert isinstance(e.value, OSError) and e.value.code[:3] == ('QUORIX', 'TOOLS', 'OPEN')
    short = tmp_path / 'short.raw'
    short.write_bytes(raw_bytes(values('float32', (4, 4)))[:-20])
    with pytest.raises(quorix.FileError, match='holds 2 of its 4 rows'):
        quorix.read(short)
    notraw = tmp_path / 'not.raw'
    notraw.write_bytes(b'hello\n' * 20)
    with pytest.raises(quorix.QuorixError, match='not.raw'):
        quorix.read(notraw)
    with pytest.raises(quorix.OptionError, match='-width'):
        quorix.read(notraw, useheader=0, width='wide', height=2)
    with pytest.raises(TypeError, match="unexpected option 'colour'"):
        quorix.read(notraw, colour=1)


def test_read_messages_are_plain_text_with_a_hint(tmp_path):
    headerless = tmp_path / 'hot_f32.bin'
    headerless.write_bytes(bytes([4, 0x11, 0x17, 0x7f, 0xc3, 0xff, 0x5c, 0x29]) * 50)
    quorix.write(tmp_path / 'a.png', np.zeros((2, 2), np.uint8))
    quorix.write(tmp_path / 'a.tif', np.zeros((2, 2), np.float32))
    big = tmp_path / 'big.raw'
    big.write_bytes(b'Magic=RAW\nWidth=1000000\nHeight=1000000\nNumChan=3\nByteOrder=Intel\n'
                    b'ScanOrder=TopDown\nPixelType=float\n' + bytes(8))
    for read in (quorix.read, quorix.stats):
        with pytest.raises(quorix.OptionError) as e:
            read(headerless)
        message = str(e.value)
        message.encode('ascii')  # the file's bytes escaped, never as they are
        assert message.startswith('cannot read "%s": ' % headerless)
        assert '\\x04\\x11\\x17\\x7f\\xc3\\xff\\\\)' in message
        assert message.endswith('(data without a header needs useheader=0 and its size: width=,'
                                ' height= and sampletype=)')
        for name, kind in (('a.png', 'PNG'), ('a.tif', 'TIFF')):
            with pytest.raises(quorix.OptionError) as e:
                read(tmp_path / name)
            assert str(e.value).startswith('cannot read "%s": this is a %s image: quorix.read'
                                           ' reads RAW data only' % (tmp_path / name, kind))
    with pytest.raises(MemoryError, match=r'cannot read ".*big.raw": the header claims 1000000 x'
                       r' 1000000 pixels .* but the file holds 8, and the image would need'
                       r' .* GiB of memory, more than the .* GiB available: check the header'):
        quorix.read(big)


def test_tilde_names_are_literal(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    a = values('uint8', (2, 3))
    quorix.write('~a.raw', a)
    assert os.path.exists(tmp_path / '~a.raw')
    assert np.array_equal(quorix.read('~a.raw')[0], a)


WRITE_REFUSED = [
    ('float64', (3, 3), TypeError, r'dtype float64: a RAW file holds float32, uint16 or uint8.*astype\(numpy.float32\)'),
    ('int16', (3, 3), TypeError, 'int16.*astype'),
    ('uint32', (3, 3), TypeError, 'uint32'),
    ('float32', (3, 3, 2), ValueError, r'shape \(3, 3, 2\)'),
    ('float32', (0, 3), ValueError, 'empty'),
]


@pytest.mark.parametrize('dtype,shape,error,message', WRITE_REFUSED)
def test_write_refuses_what_raw_cannot_hold(tmp_path, dtype, shape, error, message):
    with pytest.raises(error, match=message):
        quorix.write(tmp_path / 'x.raw', np.zeros(shape, dtype))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize('dtype,stored', [
    ('float32', 'float32'), ('>f8', 'float64'), ('uint16', 'uint16'), ('>u2', 'uint16'),
    ('uint8', 'uint8'), ('int16', 'float32'), ('int8', 'float32'), ('int32', 'float64'),
    ('uint32', 'float64')])
@pytest.mark.parametrize('shape', [(5, 7), (5, 7, 3), (4, 5, 7), (4, 5, 7, 3)])
def test_write_tiff_keeps_the_values(tmp_path, dtype, stored, shape):
    tifffile = pytest.importorskip('tifffile')
    a = values(dtype, shape)
    if a.dtype.kind == 'f':
        a.flat[:3] = [np.nan, np.inf, -np.inf]
    path = tmp_path / 'a.TIF'
    quorix.write(path, a)
    b = tifffile.imread(path)
    assert b.dtype == np.dtype(stored) and b.shape == a.shape
    assert np.array_equal(b, a.astype(stored), equal_nan=True)


@pytest.mark.parametrize('dtype', ['float32', '>f8', 'int8', 'int16', 'int32', 'uint32', 'uint16',
                                   'uint8'])
@pytest.mark.parametrize('shape', [(5, 7), (5, 7, 3), (3, 5, 7)])
def test_write_tiff_gives_imagej_the_finite_range(tmp_path, dtype, shape):
    tifffile = pytest.importorskip('tifffile')
    a = values(dtype, shape)
    if a.dtype.kind == 'f':
        a.flat[:3] = [np.nan, np.inf, -np.inf]
    quorix.write(tmp_path / 'r.tif', a)
    with tifffile.TiffFile(tmp_path / 'r.tif') as t:
        meta = t.imagej_metadata
    v = a.astype(np.float64)
    finite = v[np.isfinite(v)]
    lo, hi = (0, 255) if dtype == 'uint8' else (finite.min(), finite.max())
    assert (meta['min'], meta['max']) == (pytest.approx(lo, rel=1e-7), pytest.approx(hi, rel=1e-7))


@pytest.mark.parametrize('dtype', ['uint8', 'uint16', '>u2'])
@pytest.mark.parametrize('name,shape', [('a.png', (5, 7)), ('a.png', (5, 7, 3)),
                                        ('a.pgm', (5, 7)), ('a.ppm', (5, 7, 3)),
                                        ('a.pnm', (5, 7)), ('a.pnm', (5, 7, 3))])
def test_write_png_and_pnm_keep_integers(tmp_path, dtype, name, shape):
    Image = pytest.importorskip('PIL.Image')
    a = values(dtype, shape)
    quorix.write(tmp_path / name, a)
    with Image.open(tmp_path / name) as im:
        if a.dtype.itemsize == 2 and len(shape) == 3:
            # PIL reads 16-bit RGB as 8 bits: the bytes themselves, then.
            raw = (tmp_path / name).read_bytes()
            assert name.endswith(('.ppm', '.pnm')) or raw.startswith(b'\x89PNG')
            return
        b = np.asarray(im)
    assert np.array_equal(b.astype(a.dtype.newbyteorder('=')), a)


ENCODED_REFUSED = [
    ('a.png', 'float32', (3, 3), TypeError, r'a PNG file holds uint8 or uint16 samples: write .tif'),
    ('a.png', 'int16', (3, 3), TypeError, 'PNG'),
    ('a.png', 'uint8', (2, 3, 5), ValueError, r'a stack needs a \.tif file'),
    ('a.pgm', 'uint8', (3, 3, 3), ValueError, 'a PGM file holds grey'),
    ('a.ppm', 'uint16', (3, 3), ValueError, 'a PPM file holds RGB'),
    ('a.raw', 'uint8', (2, 3, 4), ValueError, r'shape \(2, 3, 4\)'),
    ('a.tif', 'int64', (3, 3), TypeError, 'int64'),
    ('a.tif', 'uint8', (5, 6, 4), ValueError, r'four channels \(RGBA\).*\(N, H, 4, 1\)'),
    ('a.png', 'uint8', (5, 6, 4), ValueError, r'four channels \(RGBA\)'),
    ('a.tif', 'float32', (2, 5, 6, 4), ValueError, 'four channels'),
    ('a.raw', 'float32', (5, 6, 4), ValueError, 'four channels'),
    ('a.jpg', 'uint8', (3, 3), ValueError, r"cannot write \.jpg files: the names it writes end in"
     r" \.raw \(or no extension\), \.tif, \.tiff, \.png, \.pgm, \.ppm or \.pnm"),
    ('a.GIF', 'uint8', (3, 3), ValueError, r'cannot write \.gif files'),
    ('a.pnm.bak', 'float32', (3, 3), ValueError, r'cannot write \.bak files'),
]


@pytest.mark.parametrize('name,dtype,shape,error,message', ENCODED_REFUSED)
def test_write_refuses_what_a_kind_cannot_hold(tmp_path, name, dtype, shape, error, message):
    with pytest.raises(error, match=message):
        quorix.write(tmp_path / name, np.zeros(shape, dtype))
    assert os.listdir(tmp_path) == []


def test_write_errors_name_the_users_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / 'folder.tif').mkdir()
    a = np.zeros((2, 2), np.float32)
    for name, reason in [('folder.tif', 'it is a directory'),
                         ('no/such/dir/x.raw', 'no such directory: no/such/dir')]:
        with pytest.raises(quorix.FileError) as e:
            quorix.write(name, a)
        assert str(e.value) == 'cannot write %s: %s' % (name, reason)
        assert e.value.code[:4] == ('QUORIX', 'TOOLS', 'OUTPUT', 'NODIR' if 'no' in name
                                    else 'DIRECTORY')
    assert os.listdir(tmp_path) == ['folder.tif']


def test_write_through_hard_links_and_refuse_read_only_files(tmp_path):
    a, b = values('float32', (3, 4)), values('uint16', (2, 5))
    first, second = tmp_path / 'first.raw', tmp_path / 'second.raw'
    quorix.write(first, a)
    os.link(first, second)
    quorix.write(second, b)
    # Both names are the one file, which shows the new contents.
    assert os.path.samefile(first, second)
    assert np.array_equal(quorix.read(first)[0], b)
    ro = tmp_path / 'ro.raw'
    quorix.write(ro, a)
    os.chmod(ro, 0o444)
    before = ro.read_bytes()
    # Refused for its owner and for root alike.
    with pytest.raises(quorix.FileError) as e:
        quorix.write(ro, a + 1)
    assert str(e.value) == 'cannot write %s: the file is read-only; nothing was written' % ro
    assert ro.read_bytes() == before and os.stat(ro).st_mode & 0o777 == 0o444
    assert sorted(os.listdir(tmp_path)) == ['first.raw', 'ro.raw', 'second.raw']


def test_write_into_a_named_pipe_and_devices(tmp_path):
    a = values('float32', (3, 4))
    fifo = tmp_path / 'pipe'
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        quorix.write(fifo, a)
        got = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert got == raw_bytes(a)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    try:
        os.mknod(tmp_path / 'full', stat.S_IFCHR | 0o666, os.makedev(1, 7))
        os.mknod(tmp_path / 'null', stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip('making device nodes needs root')
    quorix.write(tmp_path / 'null', a)
    with pytest.raises(quorix.FileError) as e:
        quorix.write(tmp_path / 'full', a)
    assert str(e.value) == 'cannot write %s: no space left on device' % (tmp_path / 'full')
    for name in ('full', 'null'):
        assert stat.S_ISCHR(os.lstat(tmp_path / name).st_mode)
    assert sorted(os.listdir(tmp_path)) == ['full', 'null', 'pipe']


def test_write_replaces_whole_files_and_keeps_links(tmp_path):
    a, b = values('float32', (3, 4)), values('uint16', (5, 2, 3))
    target = tmp_path / 'target.raw'
    quorix.write(target, a)
    os.chmod(target, 0o640)
    link = tmp_path / 'link.raw'
    link.symlink_to(target)
    quorix.write(link, b)
    assert link.is_symlink()
    assert np.array_equal(quorix.read(target)[0], b)
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert sorted(os.listdir(tmp_path)) == ['link.raw', 'target.raw']


def test_write_failure_leaves_the_old_file(tmp_path):
    a = values('float32', (3, 4))
    with pytest.raises(OSError):
        quorix.write(tmp_path / 'no' / 'such' / 'dir.raw', a)
    # The rename fails: onto a folder.
    (tmp_path / 'folder.raw').mkdir()
    with pytest.raises(OSError):
        quorix.write(tmp_path / 'folder.raw', a)
    assert os.listdir(tmp_path) == ['folder.raw']
    # The write fails half way: a file size limit (as a full disk would).
    target = tmp_path / 'old.raw'
    quorix.write(target, a)
    before = target.read_bytes()
    script = (
        'import resource, signal, sys, numpy as np, quorix\n'
        'signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n'
        'resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))\n'
        'try:\n'
        '    quorix.write(sys.argv[1], np.ones((500, 500), np.float32))\n'
        'except OSError as e:\n'
        '    print(e)\n')
    out = subprocess.run([sys.executable, '-c', script, str(target)], capture_output=True,
                         text=True, check=True).stdout
    assert out.startswith('cannot write %s: ' % target) and 'too large' in out
    assert '.part' not in out
    assert target.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ['folder.raw', 'old.raw']


def test_interrupted_writes_raise_keyboard_interrupt_and_leave_whole_files(tmp_path):
    # Python handles SIGINT itself: the tools' handling of interrupts
    # leaves it so, and the write's own cleanup removes its temporary file.
    script = (
        'import os, signal, sys, threading, numpy as np, quorix\n'
        'a = np.ones((1000, 1000), np.float32)\n'
        'quorix.write(sys.argv[1], a)\n'
        'threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT)).start()\n'
        'try:\n'
        '    for i in range(200):\n'
        '        quorix.write(sys.argv[1], a * i)\n'
        '    print("done")\n'
        'except KeyboardInterrupt:\n'
        '    print("interrupted")\n')
    target = tmp_path / 'a.raw'
    run = subprocess.run([sys.executable, '-c', script, str(target)], capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() in ('interrupted', 'done')
    assert os.listdir(tmp_path) == ['a.raw']
    b, info = quorix.read(target)
    assert info['complete'] and np.all(b == b[0, 0])


def exact_percentile(v, p):
    v = np.sort(v[np.isfinite(v)])
    return v[max(1, math.ceil(p * len(v) / 100)) - 1]


@pytest.mark.parametrize('dtype', ['float32', 'float64', 'int16', 'uint8', '>u2', 'int32'])
@pytest.mark.parametrize('channels', [1, 3])
def test_stats_of_arrays_are_exact(dtype, channels):
    shape = (40, 30, channels) if channels > 1 else (40, 30)
    a = values(dtype, shape)
    if a.dtype.kind == 'f':
        a.flat[:7] = [np.nan, np.nan, np.inf, -np.inf, np.inf, 3.25e6, -1.5e6]
    ps = (0, 0.1, 25, 50, 99.9, 100)
    result = quorix.stats(a, percentiles=ps)
    assert len(result) == channels
    for c, s in enumerate(result):
        v = (a if channels == 1 else a[..., c]).astype(np.float64).ravel()
        finite = v[np.isfinite(v)]
        assert s['count'] == finite.size
        assert (s['nan'], s['posinf'], s['neginf']) == (
            np.isnan(v).sum(), np.isposinf(v).sum(), np.isneginf(v).sum())
        assert s['min'] == finite.min() and s['max'] == finite.max()
        assert s['mean'] == pytest.approx(finite.mean(), rel=1e-9, abs=1e-9)
        assert s['std'] == pytest.approx(finite.std(), rel=1e-9)
        assert list(s['percentiles']) == list(ps)
        for p in ps:
            assert s['percentiles'][p] == exact_percentile(v, p)
        if a.dtype.kind != 'f':
            assert all(isinstance(s[k], int) for k in ('min', 'max'))


def test_stats_of_a_file_equal_those_of_its_array(tmp_path):
    a = values('float32', (6, 5, 3))
    quorix.write(tmp_path / 's.raw', a)
    assert quorix.stats(tmp_path / 's.raw') == quorix.stats(a)
    assert quorix.read(tmp_path / 's.raw')[1]['stats'] == quorix.stats(a)


def test_read_a_grey_stack_three_pixels_wide(tmp_path):
    # Its shape (N, H, 3) looks like an RGB image; it is not one.
    a = values('uint16', (4, 2, 3))
    (tmp_path / 's.bin').write_bytes(a.tobytes())
    b, info = quorix.read(tmp_path / 's.bin', useheader=0, width=3, height=2, images=4,
                          sampletype='uint16')
    assert b.shape == (4, 2, 3) and np.array_equal(b, a)
    assert len(info['stats']) == 1 and info['stats'][0]['count'] == a.size


def test_stats_of_a_stack_pool_its_images():
    a = values('int16', (3, 4, 5))
    (s,) = quorix.stats(a, percentiles=[50])
    assert s['count'] == a.size and s['percentiles'][50] == exact_percentile(a.ravel().astype(float), 50)


def test_stats_without_finite_samples_are_nan():
    (s,) = quorix.stats(np.full((2, 2), np.nan, np.float32))
    assert s['count'] == 0 and s['nan'] == 4
    assert all(math.isnan(s[k]) for k in ('min', 'max', 'mean', 'std'))


def test_stats_errors(tmp_path):
    with pytest.raises(quorix.OptionError, match='percentile'):
        quorix.stats(np.zeros((2, 2), np.float32), percentiles=[101])
    with pytest.raises(TypeError, match="percentiles must be a sequence of numbers, not the string '50'"):
        quorix.stats(np.zeros((2, 2), np.float32), percentiles='50')
    with pytest.raises(TypeError, match="a percentile must be a number, not the string '5'"):
        quorix.stats(np.zeros((2, 2), np.float32), percentiles=[1, '5'])
    with pytest.raises(TypeError, match='dtype bool'):
        quorix.stats(np.zeros((2, 2), bool))
    with pytest.raises(quorix.FileError):
        quorix.stats(tmp_path / 'missing.raw')


def test_threads_read_write_and_measure_at_once(tmp_path):
    import threading
    errors = []

    def work(i):
        try:
            a = values('float32', (64, 48))
            quorix.write(tmp_path / ('%d.raw' % i), a)
            for _ in range(5):
                b, info = quorix.read(tmp_path / ('%d.raw' % i))
                assert np.array_equal(b, a) and info['stats'] == quorix.stats(a)
        except Exception as e:  # reported below, from the main thread
            errors.append(e)
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
