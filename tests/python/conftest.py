"""Shared fixtures: the renderer built beside the package (VANTORELLE_CLI,
set by ctest) and small images."""
import os

import numpy as np
import pytest


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("VANTORELLE_CLI")
    if not path:
        pytest.skip("VANTORELLE_CLI is not set (ctest sets it)")
    return path


def random_image(dtype, shape, seed=1):
    """Pixels over the whole range of the dtype (float: 0 to 1.25, some HDR)."""
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return (rng.random(shape, dtype=np.float32) * 1.25).astype(np.float32)
    return rng.integers(0, np.iinfo(dtype).max + 1, shape).astype(dtype)


# A warp that moves every pixel of a small image: knot 1 pulls, knot 2 pushes.
WARP = dict(amount1=40, knot1=(20, 16), amount2=-30, knot2=(44, 30))


def _unassociated():
    import OpenImageIO as oiio
    spec = oiio.ImageSpec()
    spec.attribute("oiio:UnassociatedAlpha", 1)  # straight colour, as the renderer reads and writes it
    return spec


def read_image(path):
    """A file's pixels as the renderer reads them, through OpenImageIO."""
    import OpenImageIO as oiio
    image = oiio.ImageInput.open(str(path), _unassociated())
    assert image, oiio.geterror()
    try:
        return image.read_image(image.spec().format)
    finally:
        image.close()


def same_pixels(a, b):
    """Two files hold the same pixels (their headers may differ: each records its own command)."""
    return np.array_equal(read_image(a), read_image(b))


def write_image(path, pixels):
    """An array written as a file of its own dtype, alpha straight."""
    import OpenImageIO as oiio
    formats = {np.dtype(np.uint8): oiio.UINT8, np.dtype(np.uint16): oiio.UINT16, np.dtype(np.float32): oiio.FLOAT}
    height, width, channels = pixels.shape
    spec = oiio.ImageSpec(width, height, channels, formats[pixels.dtype])
    if channels == 4:
        spec.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out and out.open(str(path), spec), oiio.geterror()
    try:
        assert out.write_image(pixels), out.geterror()
    finally:
        out.close()


@pytest.fixture(scope="module")
def dask_client():
    """A cluster of three worker processes on loopback, one thread each."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=40) as cluster:
        with distributed.Client(cluster) as client:
            yield client
