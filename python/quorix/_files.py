"""Files and statistics through the tools' library, in a Tcl interpreter
of their own that needs no display: read, write and stats."""

import os
import tempfile

import numpy as np

from . import _arrays, _tcl

#: read's keywords: the layout options of the format and of the tools.
LAYOUT_OPTIONS = ('width', 'height', 'nchan', 'byteorder', 'scanorder', 'pixeltype',
                  'useheader', 'offset', 'sampletype', 'images', 'gap')
DEFAULT_PERCENTILES = (0.1, 1, 50, 99, 99.9)
#: Names that ask for an encoder this build does not have.
ENCODED_SUFFIXES = ('.tif', '.tiff', '.png', '.pgm', '.ppm', '.gif')


def _tcl_path(path):
    """A file name as Tcl takes it literally (Tcl 8.6 expands a leading ~)."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return './' + path if path.startswith('~') else path


def _option_words(options):
    """read's keywords as the tools' option words."""
    words = []
    options = dict(options)
    sampletype = options.get('sampletype')
    if sampletype is not None and not isinstance(sampletype, str):
        # A numpy dtype: its type, and its byte order unless one is given.
        dt = np.dtype(sampletype)
        options['sampletype'] = _arrays.sample_type(np.empty(0, dt), 'read')
        if dt.byteorder in '<>' and 'byteorder' not in options:
            options['byteorder'] = 'Intel' if dt.byteorder == '<' else 'Motorola'
    for key, value in options.items():
        if key not in LAYOUT_OPTIONS:
            raise TypeError('quorix.read: unexpected option %r: the options are %s'
                            % (key, ', '.join(LAYOUT_OPTIONS)))
        if isinstance(value, bool):
            value = int(value)
        words += ['-' + key, str(value)]
    return words


def _percentile_words(percentiles):
    out = []
    for p in percentiles:
        if isinstance(p, (int, np.integer)) and not isinstance(p, bool):
            out.append(str(int(p)))
        else:
            try:
                out.append(np.format_float_positional(float(p), trim='-'))
            except (TypeError, ValueError):
                raise TypeError('quorix.stats: a percentile must be a number, not %r'
                                % (p,)) from None
    return out


def channel_stats(tk, obj, sampletype):
    """The tools' per-channel statistics as a list of dicts.  Sample values
    of float32 data (min, max, percentiles), which the tools print in the
    fewest digits that give back the same float32, are those float32s."""
    def sample(v):
        v = _tcl.number(v)
        return float(np.float32(v)) if sampletype == 'float32' else v

    result = []
    for channel in tk.splitlist(obj):
        d = _tcl.tcl_dict(tk, channel)
        out = {key: _tcl.number(d[key]) for key in ('count', 'nan', 'posinf', 'neginf')}
        out['min'], out['max'] = sample(d['min']), sample(d['max'])
        out['mean'], out['std'] = float(_tcl.number(d['mean'])), float(_tcl.number(d['std']))
        pd = tk.splitlist(d['percentiles'])
        out['percentiles'] = {_tcl.number(pd[i]): sample(pd[i + 1])
                              for i in range(0, len(pd), 2)}
        result.append(out)
    return result


def inspect_dict(tk, obj):
    """The tools' inspect dict in Python types."""
    d = _tcl.tcl_dict(tk, obj)
    info = {}
    for key, value in d.items():
        if key == 'stats':
            info[key] = channel_stats(tk, value, str(d['sampletype']))
        elif key in ('header', 'complete'):
            info[key] = bool(_tcl.number(value))
        elif key in ('file', 'pixeltype', 'byteorder', 'scanorder', 'sampletype', 'verdict'):
            info[key] = str(value)
        else:
            info[key] = _tcl.number(value)
    return info


def read(path, **options):
    """Reads a RAW file (or headerless data described by the options).

    Returns (array, info): the samples in their stored dtype, in the
    host's byte order, shape (H, W) or (H, W, C), or (N, H, W[, C]) for a
    stack (images > 1); info is the dict of the tools' inspect (header,
    byte counts, per-channel statistics).  Options: width, height, nchan,
    byteorder, scanorder, pixeltype, useheader, offset, sampletype (a
    name such as 'int16', or a numpy dtype), images, gap."""
    tk = _tcl.tools_interpreter()
    name = _tcl_path(path)
    words = _option_words(options)
    info = inspect_dict(tk, _tcl.call(tk, '::quorix::tools::inspect', name, words))
    shape = [info['height'], info['width']]
    if info['channels'] != 1:
        shape.append(info['channels'])
    if info['images'] != 1:
        shape.insert(0, info['images'])
    array = np.empty(shape, dtype=np.dtype(info['sampletype']).newbyteorder('='))
    handle = _tcl.call(tk, '::quorix::tools::open', name, words)
    try:
        _tcl.call(tk, '::quorix::tools::copyout', handle,
                  array.__array_interface__['data'][0], array.nbytes)
    finally:
        tk.call(handle, 'close')
    return array, info


def _conversion_hint(samples):
    if samples.type == 'float64':
        return 'convert it with array.astype(numpy.float32)'
    if samples.type in ('int16', 'int32', 'uint32'):
        return 'convert it with array.astype(numpy.float32), or shift it into uint16'
    return 'convert it with array.astype(numpy.uint8) or array.astype(numpy.float32)'


def write(path, array):
    """Writes a RAW file with a header that keeps the values: float32,
    uint16 or uint8, (H, W), (H, W, 1) or (H, W, 3).  The file appears
    whole or not at all (a temporary file in its folder, then a rename);
    through a symbolic link, the link's target is replaced."""
    samples = _arrays.Samples(array, 'write')
    if samples.type not in _arrays.FORMAT_TYPES:
        raise TypeError('quorix.write: %s: a RAW file holds float32, uint16 or uint8 samples:'
                        ' %s' % (samples.description, _conversion_hint(samples)))
    if samples.channels not in (1, 3):
        raise ValueError('quorix.write: %s: a RAW file holds 1 or 3 channels'
                         % samples.description)
    text = os.fsdecode(os.fspath(path))
    if text.lower().endswith(ENCODED_SUFFIXES):
        raise ValueError('quorix.write: %r: this build writes RAW files only, not %s'
                         % (text, os.path.splitext(text)[1]))
    target = os.path.realpath(text)
    folder = os.path.dirname(target)
    fd, temp = tempfile.mkstemp(dir=folder, prefix='.' + os.path.basename(target) + '.',
                                suffix='.part')
    os.close(fd)
    try:
        tk = _tcl.tools_interpreter()
        with samples.borrow(tk) as held:
            _tcl.call(tk, '::quorix::tools::writesamples', held.handle, _tcl_path(temp))
        _copy_mode(target, temp)
        os.replace(temp, target)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _copy_mode(target, temp):
    """The new file gets the old one's permissions, or those a new file gets."""
    try:
        mode = os.stat(target).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(temp, mode)


def stats(array_or_path, percentiles=DEFAULT_PERCENTILES, **options):
    """Per-channel statistics as the tools' inspect gives them: a list of
    dicts with count (finite samples), min, max, mean, std, nan, posinf,
    neginf and percentiles (exact: the ceil(p*n/100)-th smallest finite
    sample), over every image of a stack.  A path is read as read() reads
    it (same options); an array may also be a stack (N, H, W[, C])."""
    tk = _tcl.tools_interpreter()
    ps = _percentile_words(percentiles)
    if isinstance(array_or_path, (str, bytes, os.PathLike)):
        words = _option_words(options)
        info = inspect_dict(tk, _tcl.call(tk, '::quorix::tools::inspect',
                                          _tcl_path(array_or_path), words, '-percentiles', ps))
        return info['stats']
    if options:
        raise TypeError('quorix.stats: layout options are for files, not arrays')
    samples = _arrays.Samples(array_or_path, 'stats', stacks=True)
    # Every image of a stack as one tall image: the statistics pool them.
    samples.height, samples.images = samples.height * samples.images, 1
    with samples.borrow(tk) as held:
        return channel_stats(tk, held('stats', '-percentiles', ps), samples.type)
