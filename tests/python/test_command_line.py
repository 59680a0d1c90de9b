"""The package renders what the command line renders, bit for bit, and
render_file reads and writes as the command line does."""
import os
import subprocess

import numpy as np
import pytest

import vantorelle
from conftest import WARP, random_image, read_image, write_image

CLI_WARP = ["--amount1", "40", "--knot1", "20,16", "--amount2=-30", "--knot2", "44,30"]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("quality", ["draft", "high"])
def test_array_render_equals_the_command_line(cli, tmp_path, dtype, quality):
    image = random_image(dtype, (48, 64, 4))
    write_image(tmp_path / "in.tif", image)
    subprocess.run([cli, "render", str(tmp_path / "in.tif"), "-o", str(tmp_path / "out.tif"),
                    "--quality", quality, *CLI_WARP], check=True)
    from_file = read_image(tmp_path / "out.tif")
    assert from_file.dtype == dtype
    np.testing.assert_array_equal(vantorelle.render(image, quality=quality, **WARP), from_file)


def test_render_file_writes_what_the_command_line_writes(cli, tmp_path):
    image = random_image(np.uint8, (48, 64, 4))
    write_image(tmp_path / "in.tif", image)
    keys = ["--key", "amount1@1=0", "--key", "amount1@3=60"]
    subprocess.run([cli, "render", str(tmp_path / "in.tif"), "-o", str(tmp_path / "cli.#.tif"), "--frames", "1-3",
                    *keys], check=True)
    results = vantorelle.render_file(tmp_path / "in.tif", tmp_path / "py.#.tif", frames="1-3",
                                     keys={"amount1": {1: 0, 3: 60}})
    assert [r.frame for r in results] == [1, 2, 3]
    for r in results:
        assert r.path == str(tmp_path / f"py.{r.frame:04d}.tif") and r.seconds > 0
        np.testing.assert_array_equal(read_image(r.path), read_image(tmp_path / f"cli.{r.frame:04d}.tif"))
    assert sorted(os.listdir(tmp_path)) == ["cli.0001.tif", "cli.0002.tif", "cli.0003.tif", "in.tif",
                                            "py.0001.tif", "py.0002.tif", "py.0003.tif"]


def test_render_file_of_a_frame_list_and_a_dash_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write_image("-in.tif", random_image(np.uint8, (16, 16, 3)))
    results = vantorelle.render_file("-in.tif", "out.####.tif", frames=[7, 3], amount1=10)
    assert [(r.frame, r.path) for r in results] == [(7, "out.0007.tif"), (3, "out.0003.tif")]
    assert os.path.exists("out.0007.tif") and os.path.exists("out.0003.tif")
