"""Arrays shown in Tk photos with the format's own mapping: the range
choice of rawtool (given, measured, one end given, or --auto), the gamma,
-nomap and the tools' colour maps, put through the tools' held images."""

import math
import numbers
import tkinter

import numpy as np

from . import _arrays, _tcl

#: The share of samples that auto=True saturates, in per cent (rawtool's --auto).
AUTO_SATURATE = 0.35
COLOURMAPS = ('grey', 'inverted', 'viridis', 'hot')


#: The largest float32: the mapping works in single precision.
_FLOAT32_MAX = float(np.finfo(np.float32).max)


def _range_end(value, name, channels):
    """A given end as a list of floats: one for every channel, or one per channel."""
    if isinstance(value, (str, bytes)):
        raise TypeError('quorix: %s must be a number or one number per channel, not the'
                        ' string %r' % (name, value))
    if isinstance(value, numbers.Real) or (isinstance(value, np.ndarray) and value.ndim == 0):
        ends = [value]
    else:
        try:
            ends = list(value)
        except TypeError:
            raise TypeError('quorix: %s must be a number or one number per channel, not %r'
                            % (name, value)) from None
        if len(ends) != channels:
            raise ValueError('quorix: %s has %d values for an image of %d channels: give one'
                             ' number, or one per channel' % (name, len(ends), channels))
    out = []
    for v in ends:
        if isinstance(v, (str, bytes)) or not isinstance(v, (numbers.Real, np.ndarray)):
            raise TypeError('quorix: %s must be a number or one number per channel, not %r'
                            % (name, value))
        v = float(v)
        if math.isnan(v) or math.isinf(v):
            raise ValueError('quorix: %s must be finite, not %r' % (name, value))
        if abs(v) > _FLOAT32_MAX:
            raise ValueError('quorix: %s %r lies beyond the float32 range (%.9g), in which the'
                             ' samples are mapped' % (name, v, _FLOAT32_MAX))
        out.append(v)
    return out


def _tcl_number(v):
    """A float as the format reads it back to the same single-precision value."""
    return '%.9g' % v


def _tcl_ends(ends):
    return ' '.join(_tcl_number(v) for v in ends)


class Mapping:
    """The mapping options of photo and update, checked once."""

    def __init__(self, min=None, max=None, auto=False, saturate=None, gamma=1.0,
                 nomap=False, colormap=None):
        if saturate is None and auto:
            saturate = AUTO_SATURATE
        if saturate is not None:
            try:
                saturate = float(saturate)
            except (TypeError, ValueError):
                raise TypeError('quorix: saturate must be a share in per cent, not %r'
                                % (saturate,)) from None
            if not 0 <= saturate < 100:
                raise ValueError('quorix: saturate takes a share in per cent, 0 or more and'
                                 ' below 100, not %r' % (saturate,))
            if min is not None or max is not None or nomap:
                raise ValueError('quorix: %s chooses the range itself: give no %s with it'
                                 % ('auto' if auto else 'saturate',
                                    'min or max' if (min is not None or max is not None)
                                    else 'nomap'))
        try:
            gamma = float(gamma)
        except (TypeError, ValueError):
            raise TypeError('quorix: gamma must be a number, not %r' % (gamma,)) from None
        if nomap and (min is not None or max is not None):
            raise ValueError('quorix: nomap shows the samples as they are: give no min or max'
                             ' with it')
        self.min, self.max, self.saturate = min, max, saturate
        self.gamma, self.nomap, self.colormap = gamma, bool(nomap), colormap

    def options(self, tk, held, samples):
        """The put options for these samples (a borrowed held image)."""
        return self.fresh_options(tk, held, samples, False)[0]

    def fresh_options(self, tk, held, samples, fresh=True):
        """The put options, and whether a measured range is left for the
        caller to check from the put's result: only for a fresh photo
        (fresh), which the caller drops on an error.  Else the range is
        checked here, before anything is put."""
        opts = ['-gamma', repr(self.gamma), '-nomap', '1' if self.nomap else '0']
        opts += self._colours(tk, samples)
        if self.nomap:
            return opts, False
        lo = None if self.min is None else _range_end(self.min, 'min', samples.channels)
        hi = None if self.max is None else _range_end(self.max, 'max', samples.channels)
        if samples.type == 'uint8':
            if lo is None and hi is None and self.saturate is None and self.gamma == 1:
                return opts, False  # bytes shown as they are
            # A range or a gamma asked for: the bytes are mapped as other
            # types are, from 0..255 unless a range is given.
            opts += ['-bytes', 'mapped']
            if lo is None and hi is None and self.saturate is None:
                return opts + ['-min', '0', '-max', '255'], False
        if self.saturate is not None:
            return opts + self._auto(held, samples), False
        if lo is not None and hi is not None:
            for a, b in zip(lo * samples.channels if len(lo) == 1 else lo,
                            hi * samples.channels if len(hi) == 1 else hi):
                if not a < b:
                    raise ValueError('quorix: the minimum %g is not below the maximum %g' % (a, b))
            return opts + ['-min', _tcl_ends(lo), '-max', _tcl_ends(hi)], False
        if lo is None and hi is None:
            if not fresh:
                self._check_measured(held, samples)
            return opts, fresh
        return opts + self._one_end(held, samples, lo, hi), False

    def _colours(self, tk, samples):
        cmap = self.colormap
        if cmap is None or (isinstance(cmap, str) and cmap == 'grey'):
            return []
        if samples.channels != 1:
            raise ValueError('quorix: colormap is for images of one channel, not %s'
                             % samples.description)
        if isinstance(cmap, str):
            if cmap not in COLOURMAPS:
                raise ValueError('quorix: unknown colormap %r: must be %s'
                                 % (cmap, ', '.join(COLOURMAPS)))
            return ['-colours', _tcl.colourmap_bytes(tk, cmap)]
        table = np.asarray(cmap)
        if table.shape != (256, 3) or table.dtype != np.uint8:
            raise ValueError('quorix: a colormap table must be a (256, 3) uint8 array (red, green,'
                             ' blue for each display value), not shape %s and dtype %s'
                             % (tuple(table.shape), table.dtype))
        return ['-colours', np.ascontiguousarray(table).tobytes()]

    def _auto(self, held, samples):
        """rawtool's --auto: the range that saturates the share of the
        finite samples of all channels, half at each end."""
        lo, hi = (float(v) for v in held.tk.splitlist(_tcl.call(
            held.tk, '::quorix::tools::autoRange', held.handle, repr(self.saturate),
            '-channel', 'all')))
        if math.isnan(lo):
            raise ValueError('quorix: %s has no finite sample to choose a range from'
                             % samples.description)
        if not lo < hi:
            # Most samples are one value: the measured range, as rawtool does.
            self._check_measured(held, samples)
            return []
        return ['-min', _tcl_number(lo), '-max', _tcl_number(hi)]

    def _one_end(self, held, samples, lo, hi):
        """One end given: the other as measured, the tools' rule (rawtool's
        -min or -max alone), over the finite samples of all channels, or
        per channel where the given end has one value per channel."""
        option, given = ('-min', lo) if lo is not None else ('-max', hi)
        try:
            ends = _tcl.call(held.tk, '::quorix::tools::completerange', held.handle, option,
                             _tcl_ends(given))
        except _tcl.OptionError as e:
            if e.code[3:] == ('EMPTY',):
                raise ValueError('quorix: %s has no finite sample to measure the other end of'
                                 ' the range from' % samples.description) from None
            raise ValueError('quorix: %s' % e) from None
        lo, hi = (' '.join(str(v) for v in held.tk.splitlist(e))
                  for e in held.tk.splitlist(ends))
        return ['-min', lo, '-max', hi]

    def _check_measured(self, held, samples):
        """The measured range of every channel must be finite: else the
        picture would be black, or garbage, with no message."""
        check_ranges([tuple(float(v) for v in held.tk.splitlist(pair))
                      for pair in held.tk.splitlist(_tcl.call(
                          held.tk, '::quorix::tools::measure', held.handle))], samples)


def check_ranges(ranges, samples):
    """ValueError unless every channel's (lo, hi) of a measured range is finite."""
    for c, (lo, hi) in enumerate(ranges):
        if not (math.isfinite(lo) and math.isfinite(hi)):
            what = 'no finite sample' if math.isnan(lo) else 'no finite range to measure'
            raise ValueError('quorix: channel %d of the %s has %s (NaN or infinite'
                             ' samples): give min= and max='
                             % (c, samples.description, what))


def put(tk, photo_name, samples, mapping, resize=None):
    """Maps the samples into the photo; returns the applied range per channel.
    resize, when given, is the photo's current (width, height): the photo
    takes the samples' size first when that differs, once the options are
    known to be good.  Without resize the photo is a fresh one, which the
    caller drops on an error: a measured range is then checked from the
    put's own result, with no call of its own."""
    with samples.borrow(tk) as held:
        opts, deferred = mapping.fresh_options(tk, held, samples, resize is None)
        if resize is not None and tuple(resize) != (samples.width, samples.height):
            _tcl.call(tk, photo_name, 'configure', '-width', samples.width,
                      '-height', samples.height)
        applied = held('put', photo_name, *opts)
    ranges = [tuple(float(v) for v in tk.splitlist(p)) for p in tk.splitlist(applied)]
    if deferred:
        check_ranges(ranges, samples)
    return ranges


def photo(array, master=None, *, min=None, max=None, auto=False, saturate=None, gamma=1.0,
          nomap=False, colormap=None):
    """A tkinter.PhotoImage showing a numpy array with the format's mapping.

    array: (H, W), (H, W, 1) or (H, W, 3) of float32, float64, uint16,
    int16, uint8, int8, int32 or uint32, either byte order, any strides.
    min, max: the range mapped to 0..255 (one number, or one per channel);
    one of them alone keeps the measured other end.  auto=True or
    saturate=PCT: the range that saturates PCT % of the finite samples
    (auto: 0.35 %), half at each end.  gamma: the format's gamma.
    nomap: samples shown as they are (0..255).  colormap: 'grey',
    'inverted', 'viridis', 'hot' or a (256, 3) uint8 table, one channel only."""
    samples = _arrays.Samples(array, 'photo')
    mapping = Mapping(min=min, max=max, auto=auto, saturate=saturate, gamma=gamma,
                      nomap=nomap, colormap=colormap)
    master, tk = _tcl.interpreter(master)
    _tcl._enable_tk(tk)
    # A photo without a size of its own grows to the array's as the rows
    # are put: its pixels are allocated once, not cleared first.
    image = tkinter.PhotoImage(master=master)
    try:
        put(tk, image.name, samples, mapping)
    except BaseException:
        tk.call('image', 'delete', image.name)
        image.name = None
        raise
    return image


def update(photo, array, *, min=None, max=None, auto=False, saturate=None, gamma=1.0,
           nomap=False, colormap=None):
    """Maps array into an existing photo (from photo(), or any
    tkinter.PhotoImage), resizing it to the array's shape when that
    changed; the options are those of photo().  Returns the applied range,
    one (lo, hi) per channel.  On an error the photo is left as it was."""
    samples = _arrays.Samples(array, 'update')
    mapping = Mapping(min=min, max=max, auto=auto, saturate=saturate, gamma=gamma,
                      nomap=nomap, colormap=colormap)
    tk = getattr(photo, 'tk', None)
    if tk is None or not getattr(photo, 'name', None):
        raise TypeError('quorix.update: expected a tkinter.PhotoImage, not %s'
                        % type(photo).__name__)
    _tcl._enable_tk(tk)
    return put(tk, photo.name, samples, mapping, resize=(photo.width(), photo.height()))
