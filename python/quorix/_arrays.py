"""numpy arrays as the tools' library takes them: the accepted dtypes and
shapes, and the samples in the host's byte order, row after row, handed to
Tcl by address (a copy only where the array is not laid out that way)."""

import numpy as np

from . import _tcl

#: numpy's (kind, itemsize) of each accepted dtype and the tools' sample type.
SAMPLE_TYPES = {
    ('f', 4): 'float32', ('f', 8): 'float64',
    ('u', 2): 'uint16', ('i', 2): 'int16',
    ('u', 1): 'uint8', ('i', 1): 'int8',
    ('i', 4): 'int32', ('u', 4): 'uint32',
}
ACCEPTED_TYPES = 'float32, float64, uint16, int16, uint8, int8, int32 or uint32'
#: The types that a RAW file holds as they are, and the format reads itself.
FORMAT_TYPES = ('float32', 'uint16', 'uint8')
IMAGE_SHAPES = '(H, W), (H, W, 1) or (H, W, 3)'
_MAX_SIDE = 2 ** 31 - 1


def describe(array):
    """'array of shape (H, W) and dtype float32' for messages."""
    return 'array of shape %s and dtype %s' % (tuple(array.shape), array.dtype)


def as_array(array, what):
    """array as a numpy array; TypeError for what numpy cannot take."""
    if isinstance(array, np.ndarray):
        return array
    try:
        return np.asarray(array)
    except (TypeError, ValueError) as e:
        raise TypeError('quorix.%s: expected a numpy array of %s, not %s (%s)'
                        % (what, ACCEPTED_TYPES, type(array).__name__, e)) from None


def sample_type(array, what):
    """The tools' sample type of the array's dtype; TypeError for others."""
    dt = array.dtype
    name = SAMPLE_TYPES.get((dt.kind, dt.itemsize)) if dt.fields is None else None
    if name is None:
        hint = ''
        if dt.kind in 'iu' and dt.itemsize == 8:
            hint = ': convert it, e.g. array.astype(numpy.int32) or numpy.float64'
        elif dt.kind == 'f':
            hint = ': convert it, e.g. array.astype(numpy.float32)'
        elif dt.kind == 'b':
            hint = ': convert it, e.g. array.astype(numpy.uint8) * 255'
        elif dt.kind == 'c':
            hint = ': show a real part, e.g. numpy.abs(array) or array.real'
        raise TypeError('quorix.%s: %s: the dtype must be %s%s'
                        % (what, describe(array), ACCEPTED_TYPES, hint))
    return name


def image_layout(array, what, stacks=False):
    """(images, height, width, channels) of an image array.

    Images are (H, W), (H, W, 1) or (H, W, 3); with stacks also
    (N, H, W, C) and (N, H, W) (a 3-D array whose last axis is not 1 or 3).
    ValueError for other shapes and for empty arrays."""
    shape = array.shape
    if array.ndim in (3, 4) and shape[-1] == 4:
        # Red, green, blue and alpha: never taken for a stack of images
        # four pixels wide, which (N, H, 4, 1) gives.
        raise ValueError('quorix.%s: %s: four channels (RGBA) are not taken: give the colour'
                         ' channels, array[..., :3]%s' % (what, describe(array),
                         ', or a stack of grey images four pixels wide as (N, H, 4, 1)'
                         if stacks else ''))
    layout = None
    if array.ndim == 2:
        layout = (1, shape[0], shape[1], 1)
    elif array.ndim == 3 and shape[2] in (1, 3):
        layout = (1, shape[0], shape[1], shape[2])
    elif stacks and array.ndim == 3:
        layout = (shape[0], shape[1], shape[2], 1)
    elif stacks and array.ndim == 4 and shape[3] in (1, 3):
        layout = shape
    if layout is None:
        accepted = IMAGE_SHAPES + (', (N, H, W) or (N, H, W, C) with C 1 or 3' if stacks else '')
        raise ValueError('quorix.%s: %s: the shape must be %s' % (what, describe(array), accepted))
    if 0 in layout:
        raise ValueError('quorix.%s: %s is empty: there is no pixel to show'
                         % (what, describe(array)))
    if max(layout[1:3]) > _MAX_SIDE:
        raise ValueError('quorix.%s: %s: height and width must be below 2**31'
                         % (what, describe(array)))
    return tuple(int(n) for n in layout)


class Samples:
    """An array checked for the tools: its layout, its sample type and the
    samples themselves, C-contiguous in the host's byte order."""

    def __init__(self, array, what, stacks=False):
        array = as_array(array, what)
        self.type = sample_type(array, what)
        self.images, self.height, self.width, self.channels = image_layout(array, what, stacks)
        self.given = array
        # One copy at most, and none for an array already laid out so.
        # Aligned to the sample size too, as the library reads them (an
        # array over a buffer may start at any byte).
        self.array = np.require(array, array.dtype.newbyteorder('='), ('C', 'A'))

    @property
    def description(self):
        """The array as given, for messages."""
        return describe(self.given)

    def options(self):
        """The layout as the tools' option list."""
        opts = ['-useheader', '0', '-width', str(self.width), '-height', str(self.height),
                '-nchan', str(self.channels), '-sampletype', self.type]
        if self.images != 1:
            opts += ['-images', str(self.images)]
        return opts

    def borrow(self, tk):
        """A held image over the array's memory: close it before the array
        goes (use as a context manager)."""
        return Borrowed(tk, self)


class Borrowed:
    """A held image of the tools over an array's memory, closed on exit."""

    def __init__(self, tk, samples):
        self.tk = tk
        self.samples = samples  # keeps the memory alive while the handle is open
        address = samples.array.__array_interface__['data'][0]
        self.handle = str(_tcl.call(tk, '::quorix::tools::borrow', address,
                                    samples.array.nbytes, samples.options()))

    def __call__(self, *args):
        return _tcl.call(self.tk, self.handle, *args)

    def close(self):
        if self.handle is not None:
            self.tk.call(self.handle, 'close')
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
