"""Datasets past one machine's memory: RAW series as dask arrays, their
exact statistics and display range, and their conversion, on a laptop's
cores or a cluster (dask.distributed).

    import quorix.dask as qd
    x = qd.imread('run7/frame_*.raw')           # lazy (N, H, W[, C])
    s = qd.stats(x, (0.1, 1, 50, 99, 99.9))     # exact, as quorix.stats
    lo, hi = qd.auto_range(x)                   # rawtool's --auto range
    qd.write(x, 'png/frame_{:05d}.png', min=lo, max=hi)

The statistics are counted chunk by chunk where the chunks lie, by the
tools' library: a first pass counts each chunk's samples by the top bits
of their order-preserving keys, further passes count only the keys in the
buckets that hold the wanted ranks.  Counts add, so every pass is a tree
reduction of small counts, and the percentiles are exactly those of
quorix.stats over the same samples in one array, for any chunking.
"""

import functools
import glob as _glob
import math
import os
import re
import shutil
import tempfile

import numpy as np
import dask
import dask.array as da

from . import _arrays, _files, _mapping, _tcl

__all__ = ['imread', 'stats', 'auto_range', 'write']

#: Bytes of samples per chunk that imread aims at (whole frames).
CHUNK_BYTES = 64 << 20
#: Parts merged by one task of a tree reduction.
SPLIT_EVERY = 8


# -- imread -------------------------------------------------------------

_FILE_KEYS = ('width', 'height', 'channels', 'sampletype')
_NUMBERS = ('header', 'width', 'height', 'channels', 'offset', 'images', 'gap',
            'expected_bytes', 'found_bytes', 'rows', 'complete')


def _paths(paths_or_glob):
    if isinstance(paths_or_glob, (str, bytes, os.PathLike)):
        text = os.fsdecode(os.fspath(paths_or_glob))
        if _glob.has_magic(text):
            found = sorted(_glob.glob(text))
            if not found:
                raise FileNotFoundError('quorix.dask.imread: no file matches %r' % text)
            return found
        return [text]
    found = [os.fsdecode(os.fspath(p)) for p in paths_or_glob]
    if not found:
        raise ValueError('quorix.dask.imread: no file given')
    return found


def _describe(tk, path, words):
    """The layout of one file from its header (or the options), and where
    its images lie: no sample is read."""
    info = _tcl.tcl_dict(tk, _tcl.call(tk, '::quorix::tools::describe',
                                       _files._tcl_path(path), words))
    d = {k: (_tcl.number(v) if k in _NUMBERS else str(v)) for k, v in info.items()}
    if not d['complete']:
        raise _tcl.FileError('quorix.dask.imread: %r: the file is %s: it holds %d of the %d'
                             ' bytes its layout needs' % (path, d['verdict'], d['found_bytes'],
                                                          d['expected_bytes']),
                             ('QUORIX', 'TOOLS', 'READ', 'SHORT'))
    d['size'] = os.stat(path).st_size
    d['data_start'] = d['size'] - d['found_bytes']
    return d


def _frame_shape(d):
    shape = (d['height'], d['width'])
    return shape + ((d['channels'],) if d['channels'] != 1 else ())


def _agrees(first, d):
    return all(first[k] == d[k] for k in _FILE_KEYS) and first['found_bytes'] == d['found_bytes']


def _disagreement(path, first_path, first, d):
    if all(first[k] == d[k] for k in _FILE_KEYS):
        return ('quorix.dask.imread: %r holds %d bytes of samples where %r holds %d: the'
                ' files of a series are alike' % (path, d['found_bytes'], first_path,
                                                  first['found_bytes']))
    def text(x):
        return '%dx%d, %d channel(s) of %s' % (x['width'], x['height'], x['channels'],
                                              x['sampletype'])
    return ('quorix.dask.imread: %r holds %s where %r holds %s: the files of a series'
            ' are alike' % (path, text(d), first_path, text(first)))


def imread(paths_or_glob, *, images=None, chunks=None, **layout):
    """A lazy dask array of shape (N, H, W) or (N, H, W, C) over RAW files.

    paths_or_glob: a file, a glob pattern (files in sorted order) or a list
    of files; each holds one image (with a header, or headerless data
    described by the layout keywords: width, height, nchan, sampletype,
    byteorder, scanorder, pixeltype, useheader, offset, gap), or a stack of
    images= images.  Every header is read once, here; a file whose layout
    or size differs from the first file's, a truncated file or a missing
    one raises at once, naming it.  chunks: frames per chunk (default:
    about 64 MiB of whole frames).  Chunks are read by the task that needs
    them, where it runs; a file that changed since is an error naming it."""
    if images is not None:
        layout['images'] = images
    words = _files._option_words(layout)
    paths = _paths(paths_or_glob)
    with _tcl.library_lock:
        tk = _tcl.tools_interpreter()
        first = _describe(tk, paths[0], words)
        frames = []
        for path in paths:
            d = first if path is paths[0] else _describe(tk, path, words)
            if not _agrees(first, d):
                raise ValueError(_disagreement(path, paths[0], first, d))
            image_bytes = d['width'] * d['height'] * d['channels'] * \
                np.dtype(d['sampletype']).itemsize
            for i in range(d['images']):
                frames.append((path, d['data_start'] + d['offset'] + i * (image_bytes + d['gap']),
                               d['byteorder'], d['scanorder']))
    dtype = np.dtype(first['sampletype'])
    shape = _frame_shape(first)
    frame_bytes = int(np.prod(shape)) * dtype.itemsize
    if chunks is None:
        chunks = max(1, CHUNK_BYTES // frame_bytes)
    if isinstance(chunks, tuple):
        chunks = chunks[0]
    per = int(chunks)
    if per < 1:
        raise ValueError('quorix.dask.imread: chunks must be 1 frame or more, not %r' % (chunks,))
    name = 'quorix-imread-' + dask.base.tokenize(frames, shape, dtype.str, per)
    graph = {}
    sizes = []
    for k, start in enumerate(range(0, len(frames), per)):
        part = tuple(frames[start:start + per])
        sizes.append(len(part))
        graph[(name, k) + (0,) * len(shape)] = (_read_frames, part, shape, dtype.str)
    array_chunks = (tuple(sizes),) + tuple((n,) for n in shape)
    return da.Array(graph, name, array_chunks, dtype=dtype)


_HOST_ORDER = 'Intel' if np.little_endian else 'Motorola'


def _read_frames(frames, shape, dtype):
    """Reads frames (path, position, byte order, scan order) into one array."""
    out = np.empty((len(frames),) + tuple(shape), dtype=np.dtype(dtype))
    for k, (path, start, byteorder, scanorder) in enumerate(frames):
        view = memoryview(out[k].reshape(-1).view(np.uint8))
        with open(path, 'rb') as f:
            f.seek(start)
            got = f.readinto(view)
        if got != view.nbytes:
            raise _tcl.FileError('quorix.dask.imread: %r: the file changed since the array was'
                                 ' made: it now ends %d bytes short of frame data'
                                 % (path, view.nbytes - got), ('QUORIX', 'TOOLS', 'CHANGED'))
        if byteorder != _HOST_ORDER:
            out[k].byteswap(inplace=True)
        if scanorder == 'BottomUp':
            out[k] = out[k][::-1].copy()
    return out


# -- tasks ----------------------------------------------------------------

def _task(fn):
    """A task's function whose errors reach the caller without the frames
    that held the worker thread's Tcl interpreter: on dask's threads an
    error is raised again in the calling thread, and an interpreter must be
    freed by the thread that made it (Tcl aborts the process otherwise)."""
    @functools.wraps(fn)
    def run(*args, **kwargs):
        try:
            return fn(*args, **kwargs)
        except Exception as e:  # raised anew below, outside this block
            failure = _bare(e)
        raise failure
    return run


def _bare(e):
    """The same error without its traceback."""
    if isinstance(e, _tcl.QuorixError):
        return type(e)(str(e), e.code)
    try:
        return type(e)(*e.args)
    except Exception:
        return RuntimeError('%s: %s' % (type(e).__name__, e))


# -- statistics ---------------------------------------------------------

class _Subject:
    """What every step of the statistics is about: the sample type, the
    channels counted apart (1 when pooled) and the percentiles."""

    def __init__(self, x, percentiles, what, pooled=False, words=None):
        probe = np.lib.stride_tricks.as_strided(np.zeros(1, x.dtype), shape=x.shape,
                                                strides=(0,) * len(x.shape))
        self.type = _arrays.sample_type(probe, what)
        self.images, self.height, self.width, channels = _arrays.image_layout(probe, what, True)
        self.channels = channels
        self.nchan = 1 if pooled else channels
        # words: the percentiles as the tools write them already.
        self.words = tuple(str(w) for w in words) if words is not None else \
            tuple(_files._percentile_words(percentiles))

    def call(self, command, *args):
        # The tools' option tables are not touched: no lock once the
        # interpreter is made, so the threads of a worker count side by side.
        with _tcl.library_lock:
            tk = _tcl.tools_interpreter()
        return tk, _tcl.call(tk, '::quorix::tools::partial', command, self.type, self.nchan,
                             self.words, *args)


def _count(block, subject, state):
    """The counts of one chunk, for the pass that state asks for (None:
    the first)."""
    block = _native(block)
    if block.size == 0:
        block = np.zeros(1, block.dtype)[:0]  # an address for no bytes
    extra = () if state is None else (state,)
    return bytes(subject.call('count', _address(block), block.nbytes, *extra)[1])


def _native(block):
    """The samples contiguous, in the host's byte order and aligned to
    their size, as the tools read them (a chunk that came over the network
    may lie at any offset of its buffer)."""
    return np.require(block, block.dtype.newbyteorder('='), ('C', 'A'))


def _address(array):
    address = array.__array_interface__['data'][0]
    return address if address else np.zeros(1, np.uint8).__array_interface__['data'][0]


@_task
def _count_block(block, subject, state):
    """A chunk's counts as a one-element block: the task that reads the
    chunk and this one are fused into one, so the samples never leave the
    worker that read them."""
    out = np.empty((1,) * block.ndim, object)
    out.flat[0] = _count(block, subject, state)
    return out


@_task
def _merge(subject, *parts):
    parts = [p.flat[0] if isinstance(p, np.ndarray) else p for p in parts]
    return bytes(subject.call('merge', *parts)[1])


def _tree(parts, subject, split_every):
    """The counts of every chunk added up, split_every at a time."""
    if not isinstance(split_every, int) or split_every < 2:
        raise ValueError('quorix.dask: split_every must be an integer of 2 or more, not %r'
                         % (split_every,))
    while len(parts) > 1:
        parts = [dask.delayed(_merge, pure=True)(subject, *parts[i:i + split_every])
                 for i in range(0, len(parts), split_every)]
    return parts[0]


def _pass_results(x, subject, split_every):
    """Runs the passes; the tools' per-channel dicts (Tcl objects)."""
    if subject.channels != 1 and len(x.chunks[-1]) != 1:
        # Every pixel's channels in one chunk.
        x = x.rechunk({x.ndim - 1: -1})
    state = None
    while True:
        counts = x.map_blocks(_count_block, subject, state, dtype=object,
                              chunks=tuple((1,) * len(c) for c in x.chunks),
                              meta=np.empty((0,) * x.ndim, object))
        parts = counts.to_delayed().ravel().tolist()
        if len(parts) == 1:
            parts = [dask.delayed(_merge, pure=True)(subject, parts[0])]
        merged = _tree(parts, subject, split_every).compute()
        tk, (verdict, value) = subject.call('next', merged)
        if str(verdict) == 'done':
            return tk, value
        state = bytes(value)


def _as_dask(x, what):
    if isinstance(x, da.Array):
        return x
    try:
        return da.from_array(np.asarray(x), chunks='auto')
    except (TypeError, ValueError) as e:
        raise TypeError('quorix.dask.%s: expected a dask or numpy array, not %s (%s)'
                        % (what, type(x).__name__, e)) from None


def stats(x, percentiles=_files.DEFAULT_PERCENTILES, *, axis=None, split_every=SPLIT_EVERY):
    """Statistics of a dask array (or numpy array) of the types quorix.stats
    takes, of shape (H, W), (H, W, C) or a stack (N, H, W[, C]).

    axis=None: a list of per-channel dicts exactly as quorix.stats gives
    them for the same samples in one array: count (finite samples), nan,
    posinf, neginf, min, max and the percentiles bit for bit; mean and std
    of float64 sums in the samples' order within each chunk, the chunks'
    sums then merged in a fixed tree order (as quorix.stats merges the
    parts of its threads), so they agree with it to the rounding of
    float64 sums.  Each pass (one for 8- and 16-bit samples, two for
    32-bit, four for 64-bit) is a tree reduction of per-chunk counts: no
    sample leaves the worker that holds its chunk.

    axis=0 (a stack): per-pixel statistics over the frames, as a dict of
    numpy arrays of shape (H, W) or (H, W, C): count, nan, posinf, neginf
    (int64), min, max (the samples' dtype), mean, std (float64) and
    'percentiles', a dict of arrays in the samples' dtype (50: the median
    frame), each exactly quorix.stats of that pixel's series.  The frames
    of a band of rows are brought together for it (a rechunk)."""
    x = _as_dask(x, 'stats')
    if axis is None:
        subject = _Subject(x, percentiles, 'dask.stats')
        tk, value = _pass_results(x, subject, split_every)
        return _files.channel_stats(tk, value, subject.type)
    if axis in (0, -x.ndim):
        return _pixel_stats(x, percentiles)
    raise ValueError('quorix.dask.stats: axis must be None (all samples) or 0 (per pixel over'
                     ' the frames), not %r' % (axis,))


_PIXEL_ROWS = ('count', 'nan', 'posinf', 'neginf', 'min', 'max', 'mean', 'std')


@_task
def _pixel_block(block, subject):
    """Per-pixel statistics of a block (N, h, W[, C]) of every frame."""
    block = _native(block)
    out = np.empty((len(_PIXEL_ROWS) + len(subject.words),) + block.shape[1:], np.float64)
    subject.call('pixels', block.__array_interface__['data'][0], block.nbytes,
                 block.shape[0], out.__array_interface__['data'][0], out.nbytes)
    return out


def _pixel_stats(x, percentiles):
    subject = _Subject(x, percentiles, 'dask.stats')
    if x.ndim not in (3, 4) or subject.images == 1 and x.ndim == 3:
        raise ValueError('quorix.dask.stats: axis=0 needs a stack (N, H, W) or (N, H, W, C),'
                         ' not shape %s' % (tuple(x.shape),))
    n = x.shape[0]
    row_bytes = n * int(np.prod(x.shape[2:])) * x.dtype.itemsize
    rows = max(1, min(x.shape[1], _files_chunk_rows(row_bytes)))
    x = x.rechunk({0: -1, 1: rows, **{a: -1 for a in range(2, x.ndim)}})
    result = x.map_blocks(_pixel_block, subject, dtype=np.float64,
                          chunks=((len(_PIXEL_ROWS) + len(subject.words),),) + x.chunks[1:])
    table = result.compute()
    out = {}
    for i, key in enumerate(_PIXEL_ROWS):
        if key in ('count', 'nan', 'posinf', 'neginf'):
            out[key] = table[i].astype(np.int64)
        elif key in ('min', 'max'):
            out[key] = table[i].astype(x.dtype)
        else:
            out[key] = table[i]
    out['percentiles'] = {_tcl.number(w): table[len(_PIXEL_ROWS) + k].astype(x.dtype)
                          for k, w in enumerate(subject.words)}
    return out


def _files_chunk_rows(row_bytes):
    return CHUNK_BYTES // max(1, row_bytes)


# -- display range ------------------------------------------------------

def auto_range(x, saturate=_mapping.AUTO_SATURATE, *, split_every=SPLIT_EVERY):
    """rawtool's --auto range of a whole dataset: (lo, hi) that saturates
    saturate per cent of the finite samples of all channels, half at each
    end, as the format takes it; one mapping for every frame.  NaN, NaN
    when no sample is finite."""
    _mapping.Mapping(saturate=saturate)  # the share checked as photo checks it
    x = _as_dask(x, 'auto_range')
    with _tcl.library_lock:
        tk = _tcl.tools_interpreter()
        words = tk.splitlist(_tcl.call(tk, '::quorix::tools::autoPercentiles', repr(float(saturate))))
    subject = _Subject(x, None, 'dask.auto_range', pooled=True, words=words)
    tk, value = _pass_results(x, subject, split_every)
    channel = _tcl.tcl_dict(tk, tk.splitlist(value)[0])
    pd = tk.splitlist(channel['percentiles'])
    if any(int(_tcl.call(tk, '::quorix::tools::beyondFloat', v)) for v in (pd[1], pd[3])):
        # Beyond single precision the format maps the samples as
        # infinities: the range would come from the measured one, which is
        # an image's, not a dataset's.
        raise ValueError('quorix.dask.auto_range: the range ends at %s and %s, beyond what the'
                         ' format maps (single precision): give min= and max=' % (pd[1], pd[3]))
    ends = tk.splitlist(_tcl.call(tk, '::quorix::tools::autoEnds', pd[1], pd[3]))
    return tuple(float(v) for v in ends)


# -- conversion ---------------------------------------------------------

def _dataset_range(x, mapping, split_every):
    """The one range of every frame: given, or completed from the dataset's
    own (rawtool's --auto over it, or its finite minimum and maximum)."""
    if mapping.nomap or x.dtype == np.uint8 and mapping.saturate is None:
        return mapping
    lo, hi = mapping.min, mapping.max
    if mapping.saturate is not None:
        lo, hi = auto_range(x, mapping.saturate, split_every=split_every)
        if math.isnan(lo):
            raise ValueError('quorix.dask.write: the dataset has no finite sample to choose a'
                             ' range from')
    elif lo is None or hi is None:
        channels = stats(x, (), split_every=split_every)
        finite = [c for c in channels if c['count'] > 0]
        if not finite:
            raise ValueError('quorix.dask.write: the dataset has no finite sample to measure a'
                             ' range from: give min= and max=')
        lo = min(c['min'] for c in finite) if lo is None else lo
        hi = max(c['max'] for c in finite) if hi is None else hi
    return _mapping.Mapping(min=lo, max=hi, gamma=mapping.gamma, colormap=mapping.colormap)


def _frame_names(pattern, n):
    names = []
    for i in range(n):
        if '{' in pattern:
            names.append(pattern.format(i))
        elif '%' in pattern:
            names.append(pattern % i)
        else:
            raise ValueError('quorix.dask.write: %r names one file: give a pattern with the'
                             ' frame number ({:05d} or %%05d), or a .tif file for a stack'
                             % pattern)
    if len(set(names)) != n:
        raise ValueError('quorix.dask.write: the pattern %r gives one name to several frames'
                         % pattern)
    return names


def _write_frames(block, names, kind, depth, mapping):
    """Writes each frame of a chunk through the tools' protected output."""
    for folder in sorted({os.path.dirname(n) for n in names} - {''}):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            raise _tcl.FileError('quorix.dask.write: cannot make the folder %r: %s'
                                 % (folder, e.strerror), ('QUORIX', 'TOOLS', 'WRITE')) from None
    for frame, name in zip(block, names):
        samples = _arrays.Samples(_native(frame), 'dask.write')
        with _tcl.library_lock:
            tk = _tcl.tools_interpreter()
            with samples.borrow(tk) as held:
                opts = mapping.options(tk, held, samples) + ['-kind', kind, '-depth', str(depth)]
                _tcl.call(tk, '::quorix::tools::writeProtected', name,
                          ('apply', _files._EXPORT_TO, held.handle, tuple(opts)))


def write(x, pattern, *, min=None, max=None, auto=False, saturate=None, gamma=1.0,
          nomap=False, colormap=None, depth=8, progress=True, split_every=SPLIT_EVERY):
    """Writes every frame of a stack x (N, H, W[, C]) to its own file, in
    parallel: pattern names frame i ('png/f{:05d}.png' or 'png/f%05d.png');
    the kind comes from the extension (.png, .tif, .pgm, .ppm, .pnm).  A
    .tif name without a frame number is one TIFF of every frame as a page
    (BigTIFF from 3.75 GiB; the frames mapped in parallel into page files
    beside it, then joined), its display values as stored.

    One mapping for every frame: min and max as given; auto=True or
    saturate=PCT, rawtool's --auto over the whole dataset (auto_range);
    neither, the dataset's finite minimum and maximum (one end given: the
    other); gamma, nomap and colormap as for quorix.photo.  depth 8 (every
    kind) or 16.  Folders of the names are made as needed; each file is
    written as rawtool writes its outputs: whole or not at all, errors
    naming it.  progress: dask's progress bar
    (distributed's when a distributed client is the scheduler).  Returns
    the list of names."""
    x = _as_dask(x, 'write')
    if x.ndim not in (3, 4):
        raise ValueError('quorix.dask.write: expected a stack (N, H, W) or (N, H, W, C), not'
                         ' shape %s' % (tuple(x.shape),))
    text = os.fsdecode(os.fspath(pattern))
    stack = _is_stack_name(text)
    names = [text] if stack else _frame_names(text, x.shape[0])
    kind = _files._kind_of_name(names[0])
    if kind is None:
        raise ValueError('quorix.dask.write: %r: a frame goes to an image file (.png, .tif,'
                         ' .pgm, .ppm, .pnm)' % names[0])
    if depth not in (8, 16):
        raise ValueError('quorix.dask.write: depth must be 8 or 16, not %r' % (depth,))
    mapping = _mapping.Mapping(min=min, max=max, auto=auto, saturate=saturate, gamma=gamma,
                               nomap=nomap, colormap=colormap)
    _Subject(x[0], (), 'dask.write')  # the frame's type and shape, before any work
    mapping = _dataset_range(x, mapping, split_every)
    if x.ndim == 4 and len(x.chunks[-1]) != 1:
        x = x.rechunk({3: -1})
    if any(len(c) != 1 for c in x.chunks[1:]):
        x = x.rechunk({a: -1 for a in range(1, x.ndim)})
    if stack:
        _write_stack(x, text, depth, mapping, progress)
        return names
    starts = np.cumsum((0,) + x.chunks[0])
    blocks = [names[starts[i]:starts[i + 1]] for i in range(len(x.chunks[0]))]
    # Written by the task that reads the chunk (fused with it): the frames
    # go from the files they lie in to the files written, on one worker.
    done = x.map_blocks(_write_block, blocks, kind, depth, mapping, dtype=np.int8,
                        chunks=(x.chunks[0],) + tuple((1,) for _ in x.chunks[1:]),
                        meta=np.empty((0,) * x.ndim, np.int8),
                        name='quorix-write-' + dask.base.tokenize(names, mapping.__dict__,
                                                                    os.getpid(), os.times()))
    _run(done, progress)
    return names


def _is_stack_name(text):
    """A .tif name without a frame number: every frame a page of it."""
    return (os.path.splitext(text)[1].lower() in ('.tif', '.tiff') and '{' not in text
            and '%' not in text)


def _write_stack(x, target, depth, mapping, progress):
    """One TIFF of every frame as a page (BigTIFF when large): the frames
    are mapped in parallel, each to a page file in a private folder beside
    the target, then the pages are joined into the TIFF through the
    protected output, by one task, and the folder removed."""
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    parts = tempfile.mkdtemp(dir=folder, prefix='.' + os.path.basename(target) + '.pages-')
    try:
        pages = [os.path.join(parts, 'page%08d.pnm' % i) for i in range(x.shape[0])]
        starts = np.cumsum((0,) + x.chunks[0])
        blocks = [pages[starts[i]:starts[i + 1]] for i in range(len(x.chunks[0]))]
        mapped = x.map_blocks(_page_block, blocks, depth, mapping, dtype=np.int8,
                              chunks=(x.chunks[0],) + tuple((1,) for _ in x.chunks[1:]),
                              meta=np.empty((0,) * x.ndim, np.int8),
                              name='quorix-pages-' + dask.base.tokenize(
                                  pages, mapping.__dict__, os.getpid(), os.times()))
        _run(mapped, progress)
        done = dask.delayed(_join_pages, pure=False)(pages, parts, target, depth)
        done.compute()
    finally:
        shutil.rmtree(parts, ignore_errors=True)


@_task
def _page_block(block, blocks, depth, mapping, block_info=None):
    """Maps each frame of a chunk to its page file (PGM, or PPM for colour)."""
    names = blocks[block_info[0]['chunk-location'][0]]
    for frame, name in zip(block, names):
        samples = _arrays.Samples(_native(frame), 'dask.write')
        with _tcl.library_lock:
            tk = _tcl.tools_interpreter()
            with samples.borrow(tk) as held:
                opts = mapping.options(tk, held, samples)
                held('export', name, *opts, '-kind', 'pnm', '-depth', str(depth))
    return np.zeros((len(block),) + (1,) * (block.ndim - 1), np.int8)


_PNM_HEAD = re.compile(rb'P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s')


@_task
def _join_pages(pages, parts, target, depth):
    """The page files as one stack of display values (a file mapped into
    memory), written as the TIFF."""
    with open(pages[0], 'rb') as f:
        m = _PNM_HEAD.match(f.read(64))
    channels = 3 if m.group(1) == b'6' else 1
    width, height = int(m.group(2)), int(m.group(3))
    dtype = np.dtype('>u2' if depth == 16 else 'u1')
    shape = (len(pages), height, width) + ((3,) if channels == 3 else ())
    stack = np.lib.format.open_memmap(os.path.join(parts, 'stack.npy'), 'w+',
                                      dtype.newbyteorder('='), shape)
    for i, page in enumerate(pages):
        with open(page, 'rb') as f:
            head = _PNM_HEAD.match(f.read(64))
            f.seek(head.end())
            stack[i] = np.frombuffer(f.read(), dtype).reshape(shape[1:])
        os.unlink(page)
    samples = _arrays.Samples(stack, 'dask.write', stacks=True)
    with _tcl.library_lock:
        tk = _tcl.tools_interpreter()
        with samples.borrow(tk) as held:
            opts = ('-kind', 'tiff', '-depth', str(depth), '-nomap', '1', '-image', 'all')
            _tcl.call(tk, '::quorix::tools::writeProtected', target,
                      ('apply', _files._EXPORT_TO, held.handle, opts))
    del stack


@_task
def _write_block(block, blocks, kind, depth, mapping, block_info=None):
    index = block_info[0]['chunk-location'][0]
    _write_frames(block, blocks[index], kind, depth, mapping)
    return np.zeros((len(block),) + (1,) * (block.ndim - 1), np.int8)


def _run(done, progress):
    """Computes the array of the writes, with the progress bar of the
    scheduler in use."""
    client = None
    try:
        from distributed import default_client
        client = default_client()
    except (ImportError, ValueError):
        pass
    if client is not None and dask.config.get('scheduler', None) in (None, 'dask.distributed'):
        future = client.compute(done)
        if progress:
            from distributed import progress as show
            show(future)
        future.result()
    elif progress:
        from dask.diagnostics import ProgressBar
        with ProgressBar():
            done.compute()
    else:
        done.compute()
