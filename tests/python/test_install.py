"""`cmake --install` puts a package Python imports and renders with; the
README's example runs on a real photograph."""
import os
import subprocess
import sys

import numpy as np
import pytest


def test_installed_package_renders(tmp_path):
    build = os.environ.get("VANTORELLE_BUILD")
    if not build:
        pytest.skip("VANTORELLE_BUILD is not set (ctest sets it)")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path), "--component", "python"], check=True,
                   stdout=subprocess.DEVNULL)
    site = next(tmp_path.glob("lib/python3*/dist-packages"))
    code = ("import numpy as np, vantorelle; "
            "out = vantorelle.render(np.zeros((8, 8, 3), np.uint8), amount1=10); "
            "print(vantorelle.info()['module'], out.shape)")
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(site / "vantorelle" / "libqvvantorelle.so"), "(8,", "8,", "3)"]


def test_readme_example(tmp_path, monkeypatch):
    pytest.importorskip("skimage")
    monkeypatch.chdir(tmp_path)
    # The README's example, as it is written there.
    import vantorelle
    from skimage import data, io
    photo = data.astronaut()                                        # 512 x 512 x 3, uint8
    warped = vantorelle.render(photo, amount1=40, knot1=(256, 200), amount2=-30, knot2=(380, 380))
    io.imsave("astronaut-warped.png", warped)
    assert warped.shape == photo.shape and warped.dtype == np.uint8
    assert (warped != photo).any(axis=2).mean() > 0.5
    np.testing.assert_array_equal(io.imread("astronaut-warped.png"), warped)
