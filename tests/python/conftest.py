"""Fixtures of the quorix tests: a Tk root, the photo format's own pixels
for RAW data, and the pixels of a photo."""

import re
import tkinter

import numpy as np
import pytest

import quorix


@pytest.fixture(scope='session')
def root():
    r = tkinter.Tk()
    r.withdraw()
    quorix.enable(r)
    yield r
    r.destroy()


def raw_bytes(array, scanorder='TopDown'):
    """RAW data with a header for a float32, uint16 or uint8 array, in the
    array's own byte order, as a file of the format holds it."""
    a = np.asarray(array)
    kind = {('f', 4): 'float', ('u', 2): 'short', ('u', 1): 'byte'}[(a.dtype.kind, a.dtype.itemsize)]
    order = {'<': 'Intel', '>': 'Motorola', '=': 'Intel' if np.little_endian else 'Motorola',
             '|': 'Intel'}[a.dtype.byteorder]
    nchan = a.shape[2] if a.ndim == 3 else 1
    rows = a if scanorder == 'TopDown' else a[::-1]
    header = ('Magic=RAW\nWidth=%d\nHeight=%d\nNumChan=%d\nByteOrder=%s\nScanOrder=%s\n'
              'PixelType=%s\n' % (a.shape[1], a.shape[0], nchan, order, scanorder, kind))
    return header.encode() + np.ascontiguousarray(rows).tobytes()


def headerless_options(array):
    """The tools' options that describe an array's bytes without a header."""
    a = np.asarray(array)
    order = {'<': 'Intel', '>': 'Motorola', '=': 'Intel' if np.little_endian else 'Motorola',
             '|': 'Intel'}[a.dtype.byteorder]
    return ['-useheader', '0', '-width', str(a.shape[1]), '-height', str(a.shape[0]),
            '-nchan', str(a.shape[2] if a.ndim == 3 else 1),
            '-sampletype', a.dtype.newbyteorder('=').name, '-byteorder', order]


def pixels(photo):
    """A photo's pixels as an (H, W, 3) uint8 array."""
    tk = photo.tk
    data = tk.call(photo.name if hasattr(photo, 'name') else photo, 'data', '-format', 'ppm')
    if isinstance(data, str):
        data = data.encode('latin-1')
    # One white space byte ends the header; the pixels may begin with more.
    m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data[m.end():], np.uint8, w * h * 3).reshape(h, w, 3)


def format_pixels(root, array, options='', scanorder='TopDown'):
    """The pixels that the format gives for the array's RAW data."""
    name = root.tk.call('image', 'create', 'photo', '-data', raw_bytes(array, scanorder),
                        '-format', 'raw ' + options)
    try:
        return pixels_of(root, name)
    finally:
        root.tk.call('image', 'delete', name)


def pixels_of(root, name):
    class Named:
        pass
    n = Named()
    n.tk, n.name = root.tk, name
    return pixels(n)


def tools_pixels(root, array, *put_options):
    """The pixels of the tools' held image of the array's bytes (read as
    headerless data) put into a new photo."""
    tk = root.tk
    h = tk.call('::quorix::tools::open', '-data', np.ascontiguousarray(array).tobytes(),
                headerless_options(array))
    name = tk.call('image', 'create', 'photo')
    try:
        tk.call(h, 'put', name, *put_options)
        return pixels_of(root, name)
    finally:
        tk.call(h, 'close')
        tk.call('image', 'delete', name)


def format_measured(root, array):
    """The format's measured range per channel of the array's data, as the
    tools measure a held image of it: (lo, hi) floats, NaN for none."""
    tk = root.tk
    h = tk.call('::quorix::tools::open', '-data', np.ascontiguousarray(array).tobytes(),
                headerless_options(array))
    try:
        return [tuple(float(v) for v in tk.splitlist(p))
                for p in tk.splitlist(tk.call('::quorix::tools::measure', h))]
    finally:
        tk.call(h, 'close')
