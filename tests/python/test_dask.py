"""quorix.dask: RAW series as dask arrays, their exact statistics counted in
parts, the dataset's display range and its conversion, on dask's threads
and on a cluster of process workers."""

import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import quorix
from quorix import _arrays, _tcl

da = pytest.importorskip('dask.array')
import quorix.dask as qd  # noqa: E402

from conftest import raw_bytes  # noqa: E402

PS = (0, 0.1, 1, 25, 50, 99, 99.9, 100)


def dataset(kind, shape=(6, 10, 12)):
    rng = np.random.default_rng(7)
    if kind == 'float32':
        return rng.standard_normal(shape).astype(np.float32)
    if kind == 'float32-special':
        a = rng.random(shape).astype(np.float32)
        a.flat[::7] = np.nan
        a.flat[3::11] = np.inf
        a.flat[5::13] = -np.inf
        a.flat[1] = -0.0
        return a
    if kind == 'constant':
        return np.full(shape, 2.5, np.float32)
    if kind == 'all-nan':
        return np.full(shape, np.nan, np.float32)
    if kind == 'float64':
        return rng.standard_normal(shape) * 1e10
    if kind == 'rgb':
        return rng.random(shape + (3,)).astype(np.float32)
    info = np.iinfo(kind)
    return rng.integers(info.min, int(info.max) + 1, shape, dtype=kind)


KINDS = ['float32', 'float32-special', 'constant', 'all-nan', 'float64', 'rgb',
         'uint8', 'int8', 'uint16', 'int16', 'int32', 'uint32']
CHUNKINGS = {
    'one chunk': lambda s: s,
    'frames': lambda s: (1,) + s[1:],
    'uneven': lambda s: ((4, 1, 1),) + tuple((n - 3, 3) for n in s[1:3]) + s[3:],
    'one sample each': lambda s: (1, 1, 1) + s[3:],
}


def finite_percentile(values, p):
    """The ceil(p*n/100)-th smallest finite value (numpy's inverted CDF)."""
    v = values[np.isfinite(values)]
    if v.size == 0:
        return math.nan
    return float(np.percentile(v, p, method='inverted_cdf')) if p > 0 else float(v.min())


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and
                      math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize('kind', KINDS)
@pytest.mark.parametrize('chunking', sorted(CHUNKINGS))
def test_stats_equal_those_of_the_array_in_one_piece(kind, chunking):
    a = dataset(kind, (5, 4, 6) if chunking == 'one sample each' else (6, 10, 12))
    x = da.from_array(a, chunks=CHUNKINGS[chunking](a.shape))
    check_stats(qd.stats(x, PS), quorix.stats(a, PS), a)


def check_stats(got, want, a=None):
    """Counts, range and percentiles exactly those of quorix.stats (and of
    numpy's rule for a); mean and std as float64 sums in another order give
    them."""
    assert len(got) == len(want)
    for c, (g, w) in enumerate(zip(got, want)):
        for key in ('count', 'nan', 'posinf', 'neginf', 'min', 'max'):
            assert same(g[key], w[key]), (key, g[key], w[key])
        # Bit for bit, also the sign of a zero.
        assert list(g['percentiles']) == list(w['percentiles'])
        for p in g['percentiles']:
            assert same(g['percentiles'][p], w['percentiles'][p]), (p, g, w)
            assert np.signbit(g['percentiles'][p]) == np.signbit(w['percentiles'][p])
            if a is not None:
                channel = a[..., c] if len(got) > 1 else a
                assert same(g['percentiles'][p], finite_percentile(channel.astype(np.float64), p))
        if a is not None and a.dtype.itemsize <= 2:
            # From the merged histogram: exactly as in one piece.
            assert g['mean'] == w['mean'] and g['std'] == w['std']
        else:
            for key in ('mean', 'std'):
                assert same(g[key], w[key]) or math.isclose(g[key], w[key], rel_tol=1e-13,
                                                            abs_tol=1e-300), key


def test_stats_of_numpy_arrays_and_layouts():
    a = dataset('float32', (9, 7))
    assert qd.stats(a, (50,))[0]['percentiles'] == quorix.stats(a, (50,))[0]['percentiles']
    with pytest.raises(TypeError, match='dtype must be'):
        qd.stats(da.zeros((4, 4), dtype=np.int64))
    with pytest.raises(ValueError, match='shape must be'):
        qd.stats(da.zeros((4,), dtype=np.float32))
    with pytest.raises(TypeError, match='percentile must be a number'):
        qd.stats(da.zeros((4, 4), dtype=np.float32), ('x',))
    with pytest.raises(quorix.OptionError, match='invalid percentile'):
        qd.stats(da.zeros((4, 4), dtype=np.float32), (101,))
    with pytest.raises(ValueError, match='split_every must be an integer of 2 or more'):
        qd.stats(da.zeros((4, 4), dtype=np.float32, chunks=2), split_every=1)


def test_samples_at_any_offset_of_their_buffer():
    # As chunks that came over the network may lie: counted all the same.
    a = dataset('float32-special', (4, 6, 5))
    raw = bytearray(a.nbytes + 1)
    odd = np.frombuffer(raw, np.float32, a.size, 1).reshape(a.shape)
    odd[...] = a
    assert not odd.flags.aligned
    x = da.from_array(odd, chunks=(2, 3, 5))
    check_stats(qd.stats(x, PS), quorix.stats(a, PS), a)
    assert quorix.stats(odd, PS) == quorix.stats(a, PS)
    np.testing.assert_array_equal(qd.stats(x, (50,), axis=0)['percentiles'][50],
                                  qd.stats(a, (50,), axis=0)['percentiles'][50])


def test_channels_split_over_chunks_are_joined():
    a = dataset('rgb', (3, 8, 8))
    x = da.from_array(a, chunks=(1, 4, 4, 1))
    check_stats(qd.stats(x, PS), quorix.stats(a, PS), a)


@pytest.mark.parametrize('kind', ['float32-special', 'uint16', 'int8', 'float64', 'rgb'])
def test_per_pixel_statistics_over_the_frames(kind):
    a = dataset(kind, (9, 5, 6))
    if kind == 'float32-special':
        a[:, 0, 0] = np.nan  # a pixel with no finite sample
    x = da.from_array(a, chunks=(2, 3, 6) + a.shape[3:])
    got = qd.stats(x, (0, 50, 90, 100), axis=0)
    assert got['percentiles'][50].shape == a.shape[1:]
    assert got['percentiles'][50].dtype == a.dtype
    for idx in np.ndindex(*a.shape[1:]):
        series = a[(slice(None),) + idx]
        want = quorix.stats(series.reshape(-1, 1), (0, 50, 90, 100))[0]
        for key in ('count', 'nan', 'posinf', 'neginf', 'min', 'max', 'mean', 'std'):
            assert same(float(got[key][idx]), float(want[key])), (idx, key)
        for p in (0, 50, 90, 100):
            assert same(float(got['percentiles'][p][idx]), float(want['percentiles'][p]))
            assert same(float(got['percentiles'][p][idx]),
                        finite_percentile(series.astype(np.float64), p))
    with pytest.raises(ValueError, match='axis'):
        qd.stats(x, axis=1)


def test_partial_counts_refuse_what_is_not_theirs():
    tk = _tcl.tools_interpreter()
    a = np.arange(16, dtype=np.float32)
    addr = a.__array_interface__['data'][0]
    part = _tcl.call(tk, '::quorix::tools::partial', 'count', 'float32', 1, '50', addr, a.nbytes)
    for args in [('merge', 'float32', 1, '50 99', part),     # other percentiles
                 ('merge', 'uint16', 1, '50', part),         # another type
                 ('next', 'float32', 2, '50', part),         # other channels
                 ('next', 'float32', 1, '50', b'junk'),
                 ('next', 'float32', 1, '50', bytes(part)[:-3])]:
        with pytest.raises(quorix.OptionError, match='not of these samples') as e:
            _tcl.call(tk, '::quorix::tools::partial', *args)
        assert e.value.code[2:] == ('VALUE', 'state')
    more, plan = _tcl.call(tk, '::quorix::tools::partial', 'next', 'float32', 1, '50', part)
    assert str(more) == 'more'
    # A later pass's counts do not merge with the first's.
    with pytest.raises(quorix.OptionError, match='not of these samples'):
        _tcl.call(tk, '::quorix::tools::partial', 'merge', 'float32', 1, '50', plan, part)
    # Other samples in a later pass than in the first: no result.
    b = a + 100
    later = _tcl.call(tk, '::quorix::tools::partial', 'count', 'float32', 1, '50',
                      b.__array_interface__['data'][0], b.nbytes, plan)
    with pytest.raises(quorix.FileError, match='changed between the passes'):
        _tcl.call(tk, '::quorix::tools::partial', 'next', 'float32', 1, '50', later)
    with pytest.raises(quorix.OptionError, match='whole pixels'):
        _tcl.call(tk, '::quorix::tools::partial', 'count', 'float32', 3, '50', addr, 8)


def test_partial_states_with_changed_bytes_give_an_error_or_a_result():
    # Bytes that come back from elsewhere are read with every bound checked:
    # a changed byte gives an error or some result, never a crash.
    tk = _tcl.tools_interpreter()
    a = dataset('float32-special', (4, 30, 40))
    addr = a.__array_interface__['data'][0]
    first = bytes(_tcl.call(tk, '::quorix::tools::partial', 'count', 'float32', 1, '1 50',
                            addr, a.nbytes))
    _, plan = _tcl.call(tk, '::quorix::tools::partial', 'next', 'float32', 1, '1 50', first)
    second = bytes(_tcl.call(tk, '::quorix::tools::partial', 'count', 'float32', 1, '1 50',
                             addr, a.nbytes, plan))
    rng = np.random.default_rng(5)
    for state in (first, bytes(plan), second):
        for _ in range(150):
            b = bytearray(state)
            for i in rng.integers(0, len(b), 3):
                b[i] = int(rng.integers(0, 256))
            for command, extra in (('next', ()), ('merge', (state,)),
                                   ('count', None)):
                args = (addr, a.nbytes, bytes(b)) if extra is None else (bytes(b),) + extra
                try:
                    _tcl.call(tk, '::quorix::tools::partial', command, 'float32', 1, '1 50',
                              *args)
                except quorix.QuorixError:
                    pass


# -- imread ---------------------------------------------------------------

def write_series(folder, frames, name='f{:03d}.raw', scanorders=None, orders=None):
    paths = []
    for i, f in enumerate(frames):
        f = np.asarray(f)
        if orders is not None:
            f = f.astype(f.dtype.newbyteorder(orders[i]))
        p = folder / name.format(i)
        p.write_bytes(raw_bytes(f, scanorders[i] if scanorders else 'TopDown'))
        paths.append(str(p))
    return paths


def test_imread_headered_series_in_any_order_of_bytes_and_rows(tmp_path):
    a = dataset('float32', (5, 7, 9))
    write_series(tmp_path, a, scanorders=['TopDown', 'BottomUp'] * 3,
                 orders=['<', '>', '>', '<', '>'])
    x = qd.imread(str(tmp_path / 'f*.raw'), chunks=2)
    assert x.shape == a.shape and x.dtype == np.float32
    assert x.chunks[0] == (2, 2, 1)
    np.testing.assert_array_equal(x.compute(), a)
    check_stats(qd.stats(x, PS), quorix.stats(a, PS), a)


def test_imread_colour_frames_and_a_list_of_files(tmp_path):
    a = dataset('uint16', (3, 4, 6))
    rgb = np.stack([a, a + 1, a + 2], axis=-1).astype(np.uint16)
    paths = write_series(tmp_path, rgb)
    x = qd.imread(paths[::-1])
    assert x.shape == (3, 4, 6, 3)
    np.testing.assert_array_equal(x.compute(), rgb[::-1])


def test_imread_headerless_stacks_with_gaps(tmp_path):
    a = dataset('int16', (6, 4, 5))
    gap = b'\xee' * 3
    for k in range(2):
        body = gap.join(f.astype('>i2').tobytes() for f in a[3 * k:3 * k + 3])
        (tmp_path / ('s%d.bin' % k)).write_bytes(b'HEAD' + body)
    x = qd.imread(str(tmp_path / 's*.bin'), images=3, useheader=0, width=5, height=4,
                  sampletype='int16', byteorder='Motorola', offset=4, gap=3, chunks=4)
    assert x.shape == (6, 4, 5) and x.chunks[0] == (4, 2)
    np.testing.assert_array_equal(x.compute(), a)


def test_imread_refuses_a_series_with_a_wrong_file(tmp_path):
    a = dataset('float32', (3, 4, 5))
    paths = write_series(tmp_path, a)
    odd = tmp_path / 'f001.raw'
    odd.write_bytes(raw_bytes(np.zeros((4, 6), np.float32)))
    with pytest.raises(ValueError, match=r"f001\.raw' holds 6x4, 1 channel\(s\) of float32"
                                         r" where '.*f000\.raw' holds 5x4"):
        qd.imread(paths)
    odd.write_bytes(raw_bytes(a[1])[:-10])
    with pytest.raises(quorix.FileError, match=r"f001\.raw.*short by 10 bytes"):
        qd.imread(paths)
    odd.write_bytes(raw_bytes(a[1]) + b'extra')
    with pytest.raises(ValueError, match=r"f001\.raw' holds 85 bytes of samples where"):
        qd.imread(paths)
    odd.unlink()
    with pytest.raises(quorix.FileError, match=r"f001\.raw"):
        qd.imread(paths)
    with pytest.raises(FileNotFoundError, match='no file matches'):
        qd.imread(str(tmp_path / 'none*.raw'))


def test_imread_chunks_fail_naming_a_file_that_changed(tmp_path):
    a = dataset('float32', (3, 4, 5))
    paths = write_series(tmp_path, a)
    x = qd.imread(paths, chunks=1)
    with open(paths[2], 'r+b') as f:
        f.truncate(os.path.getsize(paths[2]) - 4)
    np.testing.assert_array_equal(x[:2].compute(), a[:2])
    with pytest.raises(quorix.FileError, match=r"f002\.raw.*changed"):
        qd.stats(x)


# -- auto_range and write -------------------------------------------------

def tools_auto_range(a, saturate):
    tk = _tcl.tools_interpreter()
    samples = _arrays.Samples(a, 'test', stacks=True)
    samples.height, samples.images = samples.height * samples.images, 1
    with samples.borrow(tk) as held:
        return tuple(float(v) for v in tk.splitlist(_tcl.call(
            tk, '::quorix::tools::autoRange', held.handle, repr(saturate), '-channel', 'all')))


@pytest.mark.parametrize('kind,saturate', [('float32-special', 0.35), ('rgb', 5),
                                           ('uint16', 0), ('int32', 1)])
def test_auto_range_is_rawtools_over_the_dataset(kind, saturate):
    a = dataset(kind, (5, 8, 9))
    x = da.from_array(a, chunks=(2, 5, 9) + a.shape[3:])
    assert qd.auto_range(x, saturate) == tools_auto_range(a, saturate)
    with pytest.raises(ValueError, match='saturate takes a share'):
        qd.auto_range(x, 100)


def test_auto_range_without_a_finite_sample_or_beyond_single_precision():
    lo, hi = qd.auto_range(da.from_array(dataset('all-nan')))
    assert math.isnan(lo) and math.isnan(hi)
    with pytest.raises(ValueError, match='beyond what the format maps'):
        qd.auto_range(da.from_array(dataset('float64') * 1e290))


def exported(tmp_path, frame, *opts):
    """The file the tools export for one frame with these options."""
    path = tmp_path / 'expected.png'
    tk = _tcl.tools_interpreter()
    with _arrays.Samples(frame, 'test').borrow(tk) as held:
        held('export', str(path), *opts)
    return path.read_bytes()


def test_write_frames_with_one_mapping(tmp_path):
    a = dataset('float32', (5, 6, 7))
    x = da.from_array(a, chunks=(2, 6, 7))
    names = qd.write(x, str(tmp_path / 'f{:02d}.png'),
                     auto=True, progress=False)
    assert names == [str(tmp_path / ('f%02d.png' % i)) for i in range(5)]
    lo, hi = qd.auto_range(x)
    for i, name in enumerate(names):
        assert open(name, 'rb').read() == exported(
            tmp_path, a[i], '-min', '%.9g' % lo, '-max', '%.9g' % hi)
    # No range given: the dataset's own, the same for every frame.
    names = qd.write(x, str(tmp_path / 'm%d.png'), depth=16, gamma=2, progress=False)
    finite = quorix.stats(a, ())[0]
    for i, name in enumerate(names):
        assert open(name, 'rb').read() == exported(
            tmp_path, a[i], '-min', '%.9g' % finite['min'], '-max', '%.9g' % finite['max'],
            '-gamma', '2.0', '-depth', '16')


def pnm_values(path):
    data = open(path, 'rb').read()
    m = re.match(rb'P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    w, h, top = int(m.group(2)), int(m.group(3)), int(m.group(4))
    shape = (h, w, 3) if m.group(1) == b'6' else (h, w)
    return np.frombuffer(data[m.end():], '>u2' if top > 255 else 'u1').reshape(shape)


@pytest.mark.parametrize('kind,depth,options', [('float32', 8, {'auto': True}),
                                                ('rgb', 16, {'gamma': 0.5}),
                                                ('uint16', 8, {'colormap': 'hot'})])
def test_write_a_stack_as_one_tiff(tmp_path, kind, depth, options):
    tifffile = pytest.importorskip('tifffile')
    a = dataset(kind, (5, 6, 7))
    x = da.from_array(a, chunks=(2,) + a.shape[1:])
    target = tmp_path / 'stack.tif'
    assert qd.write(x, str(target), depth=depth, progress=False, **options) == [str(target)]
    # The pages are the frames as each is written alone with the same mapping.
    qd.write(x, str(tmp_path / 'f{}.pnm'), depth=depth, progress=False, **options)
    with tifffile.TiffFile(str(target)) as t:
        pages = [p.asarray() for p in t.pages]
    assert len(pages) == 5
    for i, page in enumerate(pages):
        np.testing.assert_array_equal(page, pnm_values(tmp_path / ('f%d.pnm' % i)))
    # Nothing left beside it.
    assert sorted(os.listdir(tmp_path)) == ['f%d.pnm' % i for i in range(5)] + ['stack.tif']


def test_write_errors(tmp_path):
    x = da.from_array(dataset('float32', (2, 3, 4)))
    with pytest.raises(ValueError, match='pattern with the frame number'):
        qd.write(x, str(tmp_path / 'one.png'))
    with pytest.raises(ValueError, match='one name to several frames'):
        qd.write(x, str(tmp_path / 'a%.0s.png'))
    with pytest.raises(ValueError, match='image file'):
        qd.write(x, str(tmp_path / 'f{}.raw'))
    with pytest.raises(ValueError, match='stack'):
        qd.write(x[0], str(tmp_path / 'f{}.png'))
    with pytest.raises(ValueError, match='no finite sample'):
        qd.write(da.from_array(dataset('all-nan', (2, 3, 5))), str(tmp_path / 'n{}.png'))
    assert list(tmp_path.iterdir()) == []
    (tmp_path / 'file').write_bytes(b'')
    with pytest.raises(quorix.FileError, match="folder '.*file/sub'"):
        qd.write(x, str(tmp_path / 'file' / 'sub' / 'f{}.png'), min=0, max=1, progress=False)
    # Folders made as needed.
    qd.write(x, str(tmp_path / 'new' / 'f{}.png'), min=0, max=1, progress=False)
    assert sorted(os.listdir(tmp_path / 'new')) == ['f0.png', 'f1.png']


# -- a cluster of process workers --------------------------------------------

def test_on_a_local_cluster_of_two_process_workers(tmp_path):
    distributed = pytest.importorskip('distributed')
    a = dataset('float32-special', (6, 16, 20))
    write_series(tmp_path, a)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster.scheduler_address) as client:
        x = qd.imread(str(tmp_path / 'f*.raw'), chunks=2)
        check_stats(qd.stats(x, PS), quorix.stats(a, PS), a)
        assert qd.auto_range(x) == tools_auto_range(a, 0.35)
        median = qd.stats(x, (50,), axis=0)['percentiles'][50]
        np.testing.assert_array_equal(median, qd.stats(a, (50,), axis=0)['percentiles'][50])
        out = tmp_path / 'png'
        out.mkdir()
        names = qd.write(x, str(out / 'f{:02d}.png'), min=0, max=1, progress=False)
        assert len(names) == 6 and all(os.path.getsize(n) > 0 for n in names)
        # The tasks ran on the workers, not in this process.
        assert len(client.scheduler_info()['workers']) == 2


def test_the_readme_laptop_run_runs_as_written(tmp_path):
    pytest.importorskip('distributed')
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'README.md')
    with open(readme) as f:
        text = f.read()
    section = text[text.index('## Datasets with dask'):]
    example = re.findall(r'```python\n(.*?)```', section, re.S)[0]
    out = subprocess.run([sys.executable, '-c', example], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert len(os.listdir(tmp_path / 'png')) == 20
