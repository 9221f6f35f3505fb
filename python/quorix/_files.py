"""Files and statistics through the tools' library, in a Tcl interpreter
of their own that needs no display: read, write and stats."""

import os

import numpy as np

from . import _arrays, _tcl

#: read's keywords: the layout options of the format and of the tools.
LAYOUT_OPTIONS = ('width', 'height', 'nchan', 'byteorder', 'scanorder', 'pixeltype',
                  'useheader', 'offset', 'sampletype', 'images', 'gap')
DEFAULT_PERCENTILES = (0.1, 1, 50, 99, 99.9)


def _tcl_path(path):
    """A file name as Tcl takes it literally (Tcl 8.6 expands a leading ~)."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return './' + path if path.startswith('~') else path


#: The tools' own names of sample types, and the format's.
TOOLS_SAMPLE_TYPES = ('int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'float32', 'float64',
                      'byte', 'short', 'float')
#: Byte orders as numpy users write them, and the format's names.
BYTE_ORDERS = {'big': 'Motorola', '>': 'Motorola', 'little': 'Intel', '<': 'Intel',
               'native': 'Intel' if np.little_endian else 'Motorola',
               '=': 'Intel' if np.little_endian else 'Motorola'}


def _sample_dtype(value):
    """A numpy dtype for read's sampletype (a dtype, a type such as
    numpy.int16, or a dtype string such as '>i2'), or None for a name
    that the tools take themselves."""
    if isinstance(value, str) and value in TOOLS_SAMPLE_TYPES:
        return None
    try:
        return np.dtype(value)
    except TypeError:
        if isinstance(value, str):
            return None  # the tools' message names what they take
        raise TypeError('quorix.read: sampletype must be a name such as \'int16\' or a numpy'
                        ' dtype, not %r' % (value,)) from None


def _option_words(options):
    """read's keywords as the tools' option words."""
    words = []
    options = dict(options)
    order = written = options.get('byteorder')
    if isinstance(order, str) and order.lower() in BYTE_ORDERS:
        options['byteorder'] = order = BYTE_ORDERS[order.lower()]
    dt = _sample_dtype(options['sampletype']) if 'sampletype' in options else None
    if dt is not None:
        # A numpy dtype: its type, and its byte order, which must agree
        # with one given.
        given = options['sampletype']
        options['sampletype'] = _arrays.sample_type(np.empty(0, dt), 'read')
        # numpy calls the host's order '=', also where '<' or '>' was written.
        mark = given[0] if isinstance(given, str) and given[:1] in ('<', '>') else dt.byteorder
        if mark in ('<', '>'):
            implied = BYTE_ORDERS[mark]
            if order is not None and not implied.lower().startswith(str(order).lower()):
                raise ValueError('quorix.read: sampletype %r is %s, but byteorder is %r'
                                 % (dt.newbyteorder(mark).str, 'big-endian' if mark == '>'
                                    else 'little-endian', written))
            options['byteorder'] = implied
    for key, value in options.items():
        if key not in LAYOUT_OPTIONS:
            raise TypeError('quorix.read: unexpected option %r: the options are %s'
                            % (key, ', '.join(LAYOUT_OPTIONS)))
        if isinstance(value, bool):
            value = int(value)
        words += ['-' + key, str(value)]
    return words


def _percentile_words(percentiles):
    if isinstance(percentiles, (str, bytes)):
        raise TypeError('quorix.stats: percentiles must be a sequence of numbers, not the'
                        ' string %r' % (percentiles,))
    out = []
    for p in percentiles:
        if isinstance(p, (str, bytes)):
            raise TypeError('quorix.stats: a percentile must be a number, not the string %r'
                            % (p,))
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
    byteorder ('Intel', 'little' or '<'; 'Motorola', 'big' or '>'),
    scanorder, pixeltype, useheader, offset, sampletype (a name such as
    'int16', or a numpy dtype: numpy.int16, '>i2', '<f8', whose byte order
    is then the data's), images, gap."""
    with _tcl.library_lock:
        return _read(_tcl.tools_interpreter(), path, _option_words(options))


#: What a read's message says that data without a header needs.
HEADERLESS_HINT = ('data without a header needs useheader=0 and its size: width=, height= and'
                   ' sampletype=')
#: The first bytes of image files that quorix.read does not read.
_IMAGE_SIGNATURES = ((b'\x89PNG\r\n\x1a\n', 'PNG'), (b'II*\x00', 'TIFF'), (b'MM\x00*', 'TIFF'),
                     (b'II+\x00', 'TIFF'), (b'MM\x00+', 'TIFF'), (b'\xff\xd8\xff', 'JPEG'),
                     (b'GIF8', 'GIF'))


def _image_kind(path):
    """'PNG', 'TIFF', ... for a file of an image format, else None."""
    try:
        with open(path, 'rb') as f:
            head = f.read(8)
    except OSError:
        return None
    return next((kind for sig, kind in _IMAGE_SIGNATURES if head.startswith(sig)), None)


def _read_error(tk, error, path, words):
    """The error of a failed read of path, in the tools' wording (plain
    text, whatever bytes the file holds) with the hint for data without a
    header where it was read for one."""
    p = _tcl_path(path)
    text = os.fsdecode(os.fspath(path))
    try:
        useheader = _tcl.number(_tcl.tcl_dict(tk, _tcl.call(tk, '::quorix::tools::options',
                                                             words))['useheader'])
    except _tcl.QuorixError:
        return error  # the options themselves: their own message says it
    reason = str(tk.call('::quorix::tools::readReason', p, str(error)))
    kind = _image_kind(p) if useheader and error.code[:4] == ('QUORIX', 'RAW', 'HEADER',
                                                             'Magic') else None
    if kind is not None:
        reason = ('this is a %s image: quorix.read reads RAW data only, with a header, or'
                  ' without one given useheader=0 and its size (width=, height= and'
                  ' sampletype=)' % kind)
    else:
        reason = str(tk.call('::quorix::tools::headerHint', reason, useheader, p,
                             HEADERLESS_HINT))
    return type(error)('cannot read "%s": %s' % (text, reason), error.code)


def _open(tk, path, words, command='open', *more):
    """The tools' open (or inspect) of a file, with read's messages."""
    try:
        return _tcl.call(tk, '::quorix::tools::' + command, _tcl_path(path), words, *more)
    except _tcl.QuorixError as e:
        if isinstance(e, _tcl.FileError) and e.code[2:3] == ('OPEN',):
            raise
        raise _read_error(tk, e, path, words) from None


def _read(tk, path, words):
    # One read of the file: the held samples, copied out; their statistics
    # are those of the copy, every image pooled as inspect pools them.
    handle = _open(tk, path, words)
    try:
        desc = _tcl.call(tk, handle, 'info')
        info = inspect_dict(tk, desc)
        shape = [info['height'], info['width']]
        if info['channels'] != 1:
            shape.append(info['channels'])
        if info['images'] != 1:
            shape.insert(0, info['images'])
        dtype = np.dtype(info['sampletype']).newbyteorder('=')
        try:
            _tcl.call(tk, '::quorix::tools::checkRoom', desc,
                      int(np.prod(shape, dtype=np.float64)) * dtype.itemsize)
        except MemoryError as e:
            raise MemoryError('cannot read "%s": %s' % (os.fsdecode(os.fspath(path)), e)) from None
        array = np.empty(shape, dtype=dtype)
        _tcl.call(tk, '::quorix::tools::copyout', handle,
                  array.__array_interface__['data'][0], array.nbytes)
    finally:
        tk.call(handle, 'close')
    # As one tall image of its channels: no shape to guess a stack from.
    info['stats'] = stats(array.reshape(info['images'] * info['height'], info['width'],
                                        info['channels']))
    return array, info


def _conversion_hint(samples):
    if samples.type == 'float64':
        return 'convert it with array.astype(numpy.float32), or write .tif, which keeps float64'
    if samples.type in ('int8', 'int16', 'int32', 'uint32'):
        return 'convert it with array.astype(numpy.float32), or write .tif, which keeps its values'
    return 'convert it with array.astype(numpy.uint8) or array.astype(numpy.float32)'


#: The encoders' kinds by file name, and the sample types each keeps as
#: they are: the export depth that holds them.  Any other extension is
#: refused; a name without one is a RAW file.
ENCODED_KINDS = {'.tif': 'tiff', '.tiff': 'tiff', '.png': 'png', '.pgm': 'pgm', '.ppm': 'ppm',
                 '.pnm': 'pnm'}
RAW_EXTENSIONS = ('.raw',)
KEPT_DEPTHS = {
    'tiff': {'uint8': 8, 'uint16': 16, 'float32': 32, 'float64': 64,
             # held as float32 exactly (at most 24 significant bits) or float64
             'int8': 32, 'int16': 32, 'int32': 64, 'uint32': 64},
    'png': {'uint8': 8, 'uint16': 16},
    'pgm': {'uint8': 8, 'uint16': 16},
    'ppm': {'uint8': 8, 'uint16': 16},
    'pnm': {'uint8': 8, 'uint16': 16},
}
WRITTEN_NAMES = '.raw (or no extension), .tif, .tiff, .png, .pgm, .ppm or .pnm'

#: The export of a held image as the tools' protected write runs it: the
#: file to write comes last.
_EXPORT_TO = ('h opts path', '$h export $path {*}$opts')


def _kind_of_name(text):
    """The encoder's kind of a file name, or None for RAW; ValueError for
    an extension that write does not write."""
    ext = os.path.splitext(text)[1].lower()
    if ext in ENCODED_KINDS:
        return ENCODED_KINDS[ext]
    if ext and ext not in RAW_EXTENSIONS:
        raise ValueError('quorix.write: %r: cannot write %s files: the names it writes end in %s'
                         % (text, ext, WRITTEN_NAMES))
    return None


def _encoded_request(samples, kind, text):
    """The export options that keep the array's values in a file of kind."""
    name = 'PNM' if kind == 'pnm' else kind.upper()
    depth = KEPT_DEPTHS[kind].get(samples.type)
    if depth is None:
        raise TypeError('quorix.write: %r: %s: a %s file holds uint8 or uint16 samples: write'
                        ' .tif to keep these values, or convert them, e.g.'
                        ' array.astype(numpy.uint16)' % (text, samples.description, name))
    if samples.images != 1 and kind != 'tiff':
        raise ValueError('quorix.write: %r: %s: a stack needs a .tif file (one page per image)'
                         % (text, samples.description))
    if kind == 'pgm' and samples.channels != 1 or kind == 'ppm' and samples.channels != 3:
        raise ValueError('quorix.write: %r: %s: a %s file holds %s' % (
            text, samples.description, name, 'grey' if kind == 'pgm' else 'RGB'))
    opts = ['-kind', kind, '-depth', str(depth), '-nomap', '1']
    if samples.images != 1:
        opts += ['-image', 'all']
    return opts


def write(path, array):
    """Writes the array's values to a file, chosen by its name.

    RAW (.raw, or a name without an extension): float32, uint16 or uint8,
    (H, W), (H, W, 1) or (H, W, 3), with a header.  .tif/.tiff: every
    dtype, its values kept (float32 and float64 as floats of their size,
    uint8 and uint16 as they are, int8 and int16 as float32, int32 and
    uint32 as float64), a stack (N, H, W[, C]) as one page per image,
    with the finite range of the values as ImageJ's display range.
    .png, .pgm (grey), .ppm (RGB), .pnm (either): uint8 or uint16 as they
    are.  Other extensions are refused.

    Written as rawtool writes its outputs: the file appears whole or not at
    all (a temporary file in its folder, then a rename); a file with other
    names (hard links) is rewritten in place, so every name shows the new
    contents; through a symbolic link, the link's target is written; a
    device or a named pipe is written directly; a read-only file is
    refused.  Errors name the file as given."""
    text = os.fsdecode(os.fspath(path))
    kind = _kind_of_name(text)
    samples = _arrays.Samples(array, 'write', stacks=kind is not None)
    if kind is not None:
        request = _encoded_request(samples, kind, text)
    elif samples.type not in _arrays.FORMAT_TYPES:
        raise TypeError('quorix.write: %s: a RAW file holds float32, uint16 or uint8 samples:'
                        ' %s' % (samples.description, _conversion_hint(samples)))
    elif samples.channels not in (1, 3):
        raise ValueError('quorix.write: %s: a RAW file holds 1 or 3 channels'
                         % samples.description)
    with _tcl.library_lock:
        tk = _tcl.tools_interpreter()
        with samples.borrow(tk) as held:
            if kind is None:
                command = ('::quorix::tools::writesamples', held.handle)
            else:
                command = ('apply', _EXPORT_TO, held.handle, tuple(request))
            _tcl.call(tk, '::quorix::tools::writeProtected', text, command)


def stats(array_or_path, percentiles=DEFAULT_PERCENTILES, **options):
    """Per-channel statistics as the tools' inspect gives them: a list of
    dicts with count (finite samples), min, max, mean, std (of the
    population: divided by n, as numpy's default ddof=0), nan, posinf,
    neginf and percentiles (exact: the ceil(p*n/100)-th smallest finite
    sample), over every image of a stack.  A path is read as read() reads
    it (same options); an array may also be a stack (N, H, W[, C])."""
    with _tcl.library_lock:
        return _stats(_tcl.tools_interpreter(), array_or_path, percentiles, options)


def _stats(tk, array_or_path, percentiles, options):
    ps = _percentile_words(percentiles)
    if isinstance(array_or_path, (str, bytes, os.PathLike)):
        words = _option_words(options)
        info = inspect_dict(tk, _open(tk, array_or_path, words, 'inspect', '-percentiles', ps))
        return info['stats']
    if options:
        raise TypeError('quorix.stats: layout options are for files, not arrays')
    samples = _arrays.Samples(array_or_path, 'stats', stacks=True)
    # Every image of a stack as one tall image: the statistics pool them.
    samples.height, samples.images = samples.height * samples.images, 1
    with samples.borrow(tk) as held:
        return channel_stats(tk, held('stats', '-percentiles', ps), samples.type)
