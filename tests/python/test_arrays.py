"""Arrays in and out: every dtype and channel count, strides, read-only
buffers, the shape of downsampled and region renders."""
import numpy as np
import pytest

import vantorelle
from conftest import WARP, random_image

DTYPES = [np.uint8, np.uint16, np.float32]
CHANNELS = [1, 3, 4]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("channels", CHANNELS)
@pytest.mark.parametrize("quality", ["draft", "high"])
def test_no_warp_gives_the_input_back(dtype, channels, quality):
    image = random_image(dtype, (24, 36, channels))
    out = vantorelle.render(image, quality=quality)
    assert out.shape == image.shape and out.dtype == image.dtype
    assert out is not image and out.flags.c_contiguous
    if dtype == np.uint16:
        # The host keeps 15 bits: 65535 steps map onto 32768 and back.
        assert np.abs(out.astype(np.int32) - image).max() <= 1
    else:
        np.testing.assert_array_equal(out, image)


def test_grey_image_renders_as_its_grey_rgb():
    grey = random_image(np.uint8, (24, 36, 1))
    rgb = np.repeat(grey, 3, axis=2)
    np.testing.assert_array_equal(vantorelle.render(grey, **WARP), vantorelle.render(rgb, **WARP)[:, :, :1])
    flat = grey[:, :, 0]  # H x W is grey too, and keeps its shape
    np.testing.assert_array_equal(vantorelle.render(flat, **WARP), vantorelle.render(grey, **WARP)[:, :, 0])


def test_rgb_renders_as_opaque_rgba():
    # Tile Edges mirrors the image at its edges, so nothing turns transparent.
    rgb = random_image(np.uint16, (24, 36, 3))
    rgba = np.concatenate([rgb, np.full((24, 36, 1), 65535, np.uint16)], axis=2)
    np.testing.assert_array_equal(vantorelle.render(rgb, tile_edges=True, **WARP),
                                  vantorelle.render(rgba, tile_edges=True, **WARP)[:, :, :3])


@pytest.mark.parametrize("dtype", DTYPES)
def test_warp_changes_pixels_and_keeps_dtype(dtype):
    image = random_image(dtype, (48, 64, 4))
    out = vantorelle.render(image, **WARP)
    assert out.dtype == dtype and out.shape == image.shape
    assert (out != image).mean() > 0.5


VIEWS = {
    "every other row and column": lambda a: a[::2, ::2],
    "mirrored": lambda a: a[::-1, ::-1],
    "channels reversed": lambda a: a[:, :, ::-1],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "Fortran order": np.asfortranarray,
    "inside a wider buffer": lambda a: a[3:40, 5:60],
}


@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_strided_input_renders_as_its_contiguous_copy(view):
    base = random_image(np.float32, (48, 64, 4))
    strided = view(base)
    np.testing.assert_array_equal(vantorelle.render(strided, **WARP),
                                  vantorelle.render(np.ascontiguousarray(strided), **WARP))


def test_read_only_input():
    image = random_image(np.uint8, (48, 64, 3))
    expected = vantorelle.render(image, **WARP)
    image.flags.writeable = False
    out = vantorelle.render(image, **WARP)
    np.testing.assert_array_equal(out, expected)
    assert out.flags.writeable
    frozen = np.frombuffer(image.tobytes(), np.uint8).reshape(image.shape)  # a bytes object's buffer
    np.testing.assert_array_equal(vantorelle.render(frozen, **WARP), expected)


def test_downsample_and_region_shapes():
    image = random_image(np.uint8, (49, 63, 4))
    assert vantorelle.render(image, downsample=4, **WARP).shape == (13, 16, 4)
    full = vantorelle.render(image, **WARP)
    part = vantorelle.render(image, region=(10, 5, 30, 25), **WARP)
    assert part.shape == image.shape
    np.testing.assert_array_equal(part[5:25, 10:30], full[5:25, 10:30])
    outside = np.ones(image.shape[:2], bool)
    outside[5:25, 10:30] = False
    assert not part[outside].any()


def test_keyframes_are_read_at_time():
    image = random_image(np.uint8, (48, 64, 4))
    keys = {"amount1": {1: 0, 11: 40}}
    np.testing.assert_array_equal(vantorelle.render(image, keys=keys, time=11),
                                  vantorelle.render(image, amount1=40))
    np.testing.assert_array_equal(vantorelle.render(image, keys=keys, time=1), vantorelle.render(image))
    halfway = vantorelle.render(image, keys=keys, time=6)
    np.testing.assert_array_equal(halfway, vantorelle.render(image, amount1=20))


@pytest.mark.parametrize("dtype", [np.float64, np.float16])
def test_wider_and_narrower_floats_render_in_float32(dtype):
    image = random_image(np.float32, (24, 32, 4))
    out = vantorelle.render(image.astype(dtype), **WARP)
    assert out.dtype == dtype and out.shape == image.shape
    np.testing.assert_array_equal(out, vantorelle.render(image.astype(dtype).astype(np.float32), **WARP).astype(dtype))


POINT_FORMS = {
    "tuple": lambda xy: tuple(xy),
    "list": lambda xy: list(xy),
    "int array": lambda xy: np.array(xy),
    "float32 array": lambda xy: np.array(xy, np.float32),
    "numpy scalars": lambda xy: (np.int64(xy[0]), np.float64(xy[1])),
    "range": lambda xy: range(xy[0], xy[1] + 1, xy[1] - xy[0]),
}


@pytest.mark.parametrize("form", POINT_FORMS.values(), ids=POINT_FORMS.keys())
def test_knots_and_regions_from_any_sequence(form):
    image = random_image(np.uint8, (48, 64, 4))
    want = vantorelle.render(image, amount1=40, knot1=(20, 30), region=(4, 6, 50, 40))
    got = vantorelle.render(image, amount1=40, knot1=form((20, 30)), region=np.array((4, 6, 50, 40)))
    np.testing.assert_array_equal(got, want)
    keyed = vantorelle.render(image, amount1=40, keys={"knot1": {1: form((20, 30))}})
    np.testing.assert_array_equal(keyed, vantorelle.render(image, amount1=40, knot1=(20, 30)))


def test_keys_as_frame_value_pairs():
    image = random_image(np.uint8, (24, 32, 4))
    np.testing.assert_array_equal(vantorelle.render(image, time=2, keys={"amount1": [(1, 0), (3, 60)]}),
                                  vantorelle.render(image, time=2, keys={"amount1": {1: 0, 3: 60}}))
