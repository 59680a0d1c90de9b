"""The package renders what the command line renders, bit for bit, and
render_file reads and writes as the command line does."""
import os
import re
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


def _exr_with_depth(path):
    import OpenImageIO as oiio
    spec = oiio.ImageSpec(16, 12, 5, oiio.FLOAT)
    spec.channelnames = ("R", "G", "B", "A", "Z")
    spec.alpha_channel, spec.z_channel = 3, 4
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), spec), oiio.geterror()
    out.write_image(np.ones((12, 16, 5), np.float32))
    out.close()


def _sequence_with_a_gap(tmp):
    for frame in (1, 3):
        write_image(tmp / f"in.{frame:04d}.tif", random_image(np.uint8, (12, 16, 3), seed=frame))
    return tmp / "in.####.tif"


WARNED = [
    # (how the render is called, what the warning says)
    (lambda tmp: vantorelle.Effect().render_command(
        [str(_sequence_with_a_gap(tmp)), "-o", str(tmp / "o.####.png"), "--frames", "1-3", "--missing", "black"]),
     "frame 2 is missing"),
    (lambda tmp: (_exr_with_depth(tmp / "z.exr"), vantorelle.render_file(tmp / "z.exr", tmp / "o.png"))[1],
     "the channels Z are left out"),
]


@pytest.mark.parametrize("call,words", WARNED, ids=["render_command missing", "render_file channels"])
def test_the_renderers_warnings_reach_python(tmp_path, call, words):
    with pytest.warns(vantorelle.RenderWarning, match=words):
        results = call(tmp_path)
    assert results


MOVIE_CALLS = {
    "render_file": lambda out: vantorelle.render_file(None, out, frames="1-3", amount1=40),
    "render_command": lambda out: vantorelle.Effect().render_command(["-o", str(out), "--frames", "1-3"]),
}


@pytest.mark.parametrize("call", MOVIE_CALLS.values(), ids=MOVIE_CALLS.keys())
def test_a_movie_output_is_written_whole(cli, tmp_path, call):
    out = tmp_path / "out.mov"
    results = call(out)
    assert [r.frame for r in results] == [1, 2, 3]
    assert sorted(os.listdir(tmp_path)) == ["out.mov"]
    info = subprocess.run([cli, "info", str(out)], check=True, capture_output=True, text=True).stdout
    assert re.search(r"frames +3 ", info), info
