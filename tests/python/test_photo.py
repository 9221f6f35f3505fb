"""quorix.photo and quorix.update: the pixels are the format's for its own
types (float32, uint16, uint8) and the tools' held images' for the others,
for every mapping option, byte order and memory layout of the array."""

import math

import numpy as np
import pytest

import quorix
from conftest import format_measured, format_pixels, pixels, tools_pixels

RNG = np.random.default_rng(21)


def sample_array(dtype, channels, shape=(5, 7)):
    """Values that use the type's range, negative ones where it has them."""
    dt = np.dtype(dtype)
    full = shape + ((channels,) if channels > 1 else ())
    if dt.kind == 'f':
        a = RNG.normal(10, 40, full)
    else:
        info = np.iinfo(dt)
        a = RNG.integers(max(info.min, -3000), min(info.max, 60000), full, endpoint=True)
    return a.astype(dt)


# Mapping options of photo() and the format's option list that gives the
# same pixels for the sample arrays.
FORMAT_CASES = [
    ({}, ''),
    ({'min': -20, 'max': 70}, '-min -20 -max 70'),
    ({'gamma': 2.2}, '-gamma 2.2'),
    ({'gamma': 0.45, 'min': 0, 'max': 50}, '-gamma 0.45 -min 0 -max 50'),
    ({'nomap': True}, '-nomap 1'),
]


@pytest.mark.parametrize('order', ['<', '>'])
@pytest.mark.parametrize('channels', [1, 3])
# Bytes with a range or a gamma are mapped as other integers are (the
# uint8 test below); as they are, they are the format's.
@pytest.mark.parametrize('dtype,kwargs,options', [
    (dtype, kwargs, options) for dtype in ('float32', 'uint16', 'uint8')
    for kwargs, options in FORMAT_CASES if dtype != 'uint8' or kwargs in ({}, {'nomap': True})])
def test_format_types_give_the_formats_pixels(root, dtype, order, channels, kwargs, options):
    a = sample_array(np.dtype(dtype).newbyteorder(order), channels)
    if dtype == 'uint16' and 'min' in kwargs and kwargs['min'] != 0:
        kwargs = {'min': 1000, 'max': 40000}
        options = '-min 1000 -max 40000'
    got = pixels(quorix.photo(a, root, **kwargs))
    assert np.array_equal(got, format_pixels(root, a, options))


def test_large_uint16_takes_the_formats_table_path(root):
    # Enough pixels for the 16-bit lookup tables of the mapping.
    a = RNG.integers(0, 65535, (300, 400), endpoint=True).astype('>u2')
    for kwargs, options in [({}, ''), ({'min': 100, 'max': 30000, 'gamma': 1.8},
                                       '-min 100 -max 30000 -gamma 1.8')]:
        assert np.array_equal(pixels(quorix.photo(a, root, **kwargs)),
                              format_pixels(root, a, options))


@pytest.mark.parametrize('view', [
    lambda a: a[1:4, 2:6],           # a region
    lambda a: a[::2, ::3],           # strided
    lambda a: a[::-1, ::-1],         # reversed
    lambda a: a.T,                   # Fortran order
    lambda a: np.asfortranarray(a),
], ids=['region', 'strided', 'reversed', 'transposed', 'fortran'])
@pytest.mark.parametrize('dtype', ['float32', 'uint16'])
def test_views_show_what_they_hold(root, view, dtype):
    a = view(sample_array(dtype, 1, (9, 11)))
    assert not a.flags.c_contiguous or a.base is not None
    assert np.array_equal(pixels(quorix.photo(a, root)),
                          format_pixels(root, np.ascontiguousarray(a)))


def test_channel_views_and_single_channel_axis(root):
    rgb = sample_array('float32', 3, (6, 8))
    green = rgb[..., 1]
    assert np.array_equal(pixels(quorix.photo(green, root)),
                          format_pixels(root, np.ascontiguousarray(green)))
    # (H, W, 1) is grey
    assert np.array_equal(pixels(quorix.photo(green[..., None], root)),
                          pixels(quorix.photo(green, root)))
    # channels in reverse order: a view with a negative last stride
    bgr = rgb[..., ::-1]
    assert np.array_equal(pixels(quorix.photo(bgr, root)),
                          format_pixels(root, np.ascontiguousarray(bgr)))


@pytest.mark.parametrize('dtype', ['float64', 'int16', 'int8', 'int32', 'uint32'])
@pytest.mark.parametrize('order', ['<', '>'])
@pytest.mark.parametrize('channels', [1, 3])
@pytest.mark.parametrize('kwargs,put', [
    ({}, ()),
    ({'min': -20, 'max': 70, 'gamma': 1.5}, ('-min', '-20', '-max', '70', '-gamma', '1.5')),
    ({'nomap': True}, ('-nomap', '1')),
])
def test_other_types_give_the_held_images_pixels(root, dtype, order, channels, kwargs, put):
    a = sample_array(np.dtype(dtype).newbyteorder(order), channels)
    assert np.array_equal(pixels(quorix.photo(a, root, **kwargs)), tools_pixels(root, a, *put))


@pytest.mark.parametrize('channels', [1, 3])
@pytest.mark.parametrize('kwargs,put,applied', [
    ({'min': 10, 'max': 100}, ('-min', '10', '-max', '100'), (10, 100)),
    ({'gamma': 2.2}, ('-min', '0', '-max', '255', '-gamma', '2.2'), (0, 255)),
    ({'min': 40}, ('-min', '40', '-max', '230'), (40, 230)),
    ({'saturate': 20}, None, None),
])
def test_uint8_takes_a_range_or_gamma_given(root, channels, kwargs, put, applied):
    a = sample_array('uint8', channels, (20, 25))
    a.flat[0], a.flat[1] = 20, 230
    a = np.clip(a, 20, 230)
    got = pixels(quorix.photo(a, root, **kwargs))
    if put is None:
        lo = percentile(a, 10)
        hi = percentile(a, 90)
        put, applied = ('-min', str(lo), '-max', str(hi)), (lo, hi)
    assert np.array_equal(got, tools_pixels(root, a, '-bytes', 'mapped', *put))
    assert not np.array_equal(got, pixels(quorix.photo(a, root)))
    # update returns the range it applied; without options, the bytes as stored.
    p = quorix.photo(a, root)
    assert quorix.update(p, a, **kwargs) == [tuple(map(float, applied))] * channels
    assert quorix.update(p, a) == [(0.0, 255.0)] * channels
    assert np.array_equal(pixels(p), format_pixels(root, a))


def test_uint8_range_maps_like_other_integers(root):
    a = np.array([[50, 100, 150, 200, 250]], np.uint8)
    assert pixels(quorix.photo(a, root, min=100, max=200))[0, :, 0].tolist() == [0, 0, 128, 255, 255]
    assert np.array_equal(pixels(quorix.photo(a, root, min=100, max=200)),
                          pixels(quorix.photo(a.astype(np.int16), root, min=100, max=200)))


@pytest.mark.parametrize('kwargs', [{}, {'min': 0}, {'max': 100}, {'auto': True},
                                    {'saturate': 50}, {'min': [0, 0, 0]}])
def test_float64_beyond_float32_is_infinite_for_the_range(root, kwargs):
    # Mapped through float32, 1e39 is an infinity: it shows at the map's
    # end, and the range comes from the other samples.
    grey = np.array([[0, 50, 100, 1e39, -1e39]], np.float64)
    a = np.repeat(grey[..., None], 3, axis=2) if 'min' in kwargs and kwargs['min'] != 0 else grey
    assert pixels(quorix.photo(a, root, **kwargs))[0, :, 0].tolist() == [0, 128, 255, 255, 0]


def test_int16_maps_its_range_linearly(root):
    # An independent check of the held images' mapping: the measured
    # range -1000..1000 spread over 0..255.
    a = np.array([[-1000, 0, 1000]], np.int16)
    assert pixels(quorix.photo(a, root))[0, :, 0].tolist() == [0, 128, 255]


def percentile(values, p):
    """The ceil(p*n/100)-th smallest finite value (the first for p 0)."""
    v = np.sort(values[np.isfinite(values)].astype(np.float64), kind='stable')
    k = max(1, math.ceil(p * len(v) / 100))
    return v[k - 1]


@pytest.mark.parametrize('saturate', [None, 0, 5, 20])
@pytest.mark.parametrize('channels', [1, 3])
def test_auto_range_saturates_the_share_of_all_channels(root, saturate, channels):
    a = sample_array('float32', channels, (20, 25))
    a.flat[::37] = 1e6  # outliers that a measured range would follow
    share = quorix.AUTO_SATURATE if saturate is None else saturate
    kwargs = {'auto': True} if saturate is None else {'saturate': saturate}
    lo, hi = percentile(a, share / 2), percentile(a, 100 - share / 2)
    got = pixels(quorix.photo(a, root, **kwargs))
    assert np.array_equal(got, format_pixels(root, a, '-min %.9g -max %.9g' % (lo, hi)))


@pytest.mark.parametrize('kwargs,end', [({'min': 5.5}, 'max'), ({'max': 30}, 'min')])
@pytest.mark.parametrize('channels', [1, 3])
def test_one_end_keeps_the_measured_other_end(root, kwargs, end, channels):
    a = sample_array('float32', channels)
    a[0, 0] = np.nan
    finite = a[np.isfinite(a)]
    lo = kwargs.get('min', finite.min())
    hi = kwargs.get('max', finite.max())
    assert np.array_equal(pixels(quorix.photo(a, root, **kwargs)),
                          format_pixels(root, a, '-min %.9g -max %.9g' % (lo, hi)))


def test_per_channel_ends(root):
    a = sample_array('float32', 3)
    got = pixels(quorix.photo(a, root, min=[0, -10, 5], max=[50, 60, 70]))
    assert np.array_equal(got, tools_pixels(root, a, '-min', '0 -10 5', '-max', '50 60 70'))


@pytest.mark.parametrize('name', ['viridis', 'hot', 'inverted'])
def test_colormap_is_the_tools_map_of_the_grey_value(root, name):
    a = sample_array('float32', 1)
    grey = pixels(quorix.photo(a, root))[..., 0]
    root.tk.call('package', 'require', 'quorix::viewer')
    table = np.frombuffer(root.tk.call('::viewer::colourmap::bytes', name), np.uint8).reshape(256, 3)
    assert np.array_equal(pixels(quorix.photo(a, root, colormap=name)), table[grey])
    assert np.array_equal(pixels(quorix.photo(a, root, colormap=table)), table[grey])


NONFINITE = {
    'nan': [np.nan],
    '+inf': [np.inf],
    '-inf': [-np.inf],
    'both': [np.inf, -np.inf],
    'nan and inf': [np.nan, np.inf, -np.inf],
}


@pytest.mark.parametrize('values', NONFINITE.values(), ids=NONFINITE.keys())
@pytest.mark.parametrize('options,kwargs', [
    ('-min -5 -max 60', {'min': -5, 'max': 60}),
    ('-min -5 -max 60 -gamma 2', {'min': -5, 'max': 60, 'gamma': 2}),
    ('', {}),
    ('-gamma 2', {'gamma': 2}),
])
@pytest.mark.parametrize('channels', [1, 3])
def test_nan_and_infinities_as_the_format_shows_them(root, values, options, kwargs, channels):
    a = sample_array('float32', channels)
    # In channel 0 only, so that the other channels of RGB keep their range.
    target = a if channels == 1 else a[..., 0]
    for i, v in enumerate(values):
        target[i, 2 * i] = v
    measured = format_measured(root, a)
    if 'min' not in kwargs and not all(math.isfinite(lo) and math.isfinite(hi)
                                       for lo, hi in measured):
        # The format would blank the channel: an error, not a black picture.
        with pytest.raises(ValueError, match='channel 0 .* min= and max='):
            quorix.photo(a, root, **kwargs)
        return
    assert np.array_equal(pixels(quorix.photo(a, root, **kwargs)), format_pixels(root, a, options))


@pytest.mark.parametrize('fill', [np.nan, np.inf, -np.inf])
def test_no_finite_sample(root, fill):
    a = np.full((3, 4), fill, np.float32)
    a[0, 0] = np.nan
    for kwargs in ({}, {'auto': True}, {'min': 1}):
        with pytest.raises(ValueError, match='no finite'):
            quorix.photo(a, root, **kwargs)
    # A given range shows them as the format does.
    assert np.array_equal(pixels(quorix.photo(a, root, min=0, max=1)),
                          format_pixels(root, a, '-min 0 -max 1'))


ERRORS = [
    (np.zeros((4, 5, 2), np.float32), ValueError, r'shape \(4, 5, 2\).*\(H, W\), \(H, W, 1\) or \(H, W, 3\)'),
    (np.zeros((4, 5, 4), np.uint8), ValueError, r'shape \(4, 5, 4\)'),
    (np.zeros(5, np.float32), ValueError, r'shape \(5,\)'),
    (np.zeros((2, 4, 5), np.float32), ValueError, r'shape \(2, 4, 5\)'),
    (np.zeros((0, 5), np.float32), ValueError, r'shape \(0, 5\).*empty'),
    (np.zeros((3, 0, 3), np.uint16), ValueError, 'empty'),
    (np.zeros((4, 5), bool), TypeError, 'dtype bool.*must be float32'),
    (np.zeros((4, 5), np.complex64), TypeError, 'dtype complex64'),
    (np.zeros((4, 5), object), TypeError, 'dtype object'),
    (np.zeros((4, 5), np.float16), TypeError, 'dtype float16.*float32'),
    (np.zeros((4, 5), np.int64), TypeError, 'dtype int64.*int32'),
    (np.zeros((4, 5), 'U3'), TypeError, 'dtype <U3'),
    ([[1, 2]], TypeError, 'dtype int64.*convert it'),
]


@pytest.mark.parametrize('array,error,message', ERRORS)
def test_refused_arrays(root, array, error, message):
    with pytest.raises(error, match=message):
        quorix.photo(array, root)


OPTION_ERRORS = [
    ({'min': 5, 'max': 5}, ValueError, 'minimum 5 is not below the maximum 5'),
    ({'min': 0, 'max': 0}, ValueError, 'minimum 0 is not below the maximum 0'),
    ({'min': '0'}, TypeError, "min must be a number or one number per channel, not the string '0'"),
    ({'max': ['1']}, TypeError, 'max must be a number'),
    ({'min': -1e39}, ValueError, r'min -1e\+39 lies beyond the float32 range'),
    ({'min': 80}, ValueError, 'not below the measured maximum'),
    ({'max': -90}, ValueError, 'not above the measured minimum'),
    ({'min': float('nan'), 'max': 3}, ValueError, 'finite'),
    ({'min': [1, 2], 'max': 9}, ValueError, '2 values for an image of 1 channels'),
    ({'min': 'low', 'max': 9}, TypeError, 'min must be a number'),
    ({'auto': True, 'min': 0}, ValueError, 'auto chooses the range itself'),
    ({'saturate': 100}, ValueError, 'below 100'),
    ({'saturate': -1}, ValueError, '0 or more'),
    ({'nomap': True, 'max': 3}, ValueError, 'nomap'),
    ({'gamma': 0}, ValueError, 'invalid gamma "0.0"'),
    ({'gamma': 'x'}, TypeError, 'gamma must be a number'),
    ({'colormap': 'jet'}, ValueError, "unknown colormap 'jet'"),
    ({'colormap': np.zeros((10, 3), np.uint8)}, ValueError, r'\(256, 3\) uint8'),
]


@pytest.mark.parametrize('kwargs,error,message', OPTION_ERRORS)
def test_refused_options(root, kwargs, error, message):
    a = sample_array('float32', 1)
    a[:] = np.linspace(-50, 50, a.size).reshape(a.shape)
    with pytest.raises(error, match=message):
        quorix.photo(a, root, **kwargs)


def test_colormap_needs_one_channel(root):
    with pytest.raises(ValueError, match='one channel.*shape \\(5, 7, 3\\)'):
        quorix.photo(sample_array('float32', 3), root, colormap='viridis')


def test_failed_photo_leaves_no_image(root):
    before = set(root.tk.splitlist(root.tk.call('image', 'names')))
    with pytest.raises(ValueError):
        quorix.photo(np.full((2, 2), np.nan, np.float32), root)
    assert set(root.tk.splitlist(root.tk.call('image', 'names'))) == before


def test_update_maps_into_the_photo_and_resizes_it(root):
    a, b = sample_array('float32', 1), sample_array('uint16', 3, (8, 3))
    p = quorix.photo(a, root)
    assert quorix.update(p, b, min=0, max=50000) == [(0.0, 50000.0)] * 3
    assert (p.width(), p.height()) == (3, 8)
    assert np.array_equal(pixels(p), format_pixels(root, b, '-min 0 -max 50000'))
    quorix.update(p, a, gamma=2.2)
    assert (p.width(), p.height()) == (7, 5)
    assert np.array_equal(pixels(p), format_pixels(root, a, '-gamma 2.2'))


def test_failed_update_leaves_the_photo_as_it_was(root):
    a = sample_array('float32', 1)
    p = quorix.photo(a, root)
    before = pixels(p).copy()
    for bad in (np.full((9, 9), np.inf, np.float32), np.zeros((9, 9), bool)):
        with pytest.raises((ValueError, TypeError)):
            quorix.update(p, bad)
        assert (p.width(), p.height()) == (7, 5)
        assert np.array_equal(pixels(p), before)
    with pytest.raises(TypeError, match='PhotoImage'):
        quorix.update('not a photo', a)


def test_the_format_reads_in_tkinter_after_enable(root):
    import tkinter
    a = sample_array('float32', 1)
    from conftest import raw_bytes
    p = tkinter.PhotoImage(master=root, data=raw_bytes(a), format='raw -min 0 -max 40')
    assert np.array_equal(pixels(p), pixels(quorix.photo(a, root, min=0, max=40)))
