"""A sequence spread over a Dask cluster is the sequence one process renders,
frame by frame; --resume renders only what is missing."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from vantorelle import farm
from conftest import random_image, same_pixels, write_image

FRAMES = 48
KEYS = {"amount1": {1: 0, 48: 60}, "knot2": {1: (10, 10), 48: (50, 40)}, "amount2": {1: -20, 30: 10}}
CLI_KEYS = ["--key", "amount1@1=0", "--key", "amount1@48=60", "--key", "knot2@1=10,10", "--key", "knot2@48=50,40",
            "--key", "amount2@1=-20", "--key", "amount2@30=10"]
# 2026-12-31T20:35:12Z frames 8-14 done (chunk 2/7): 14/48 frames, 29.2%, elapsed 0:00:01, left 0:00:02
PROGRESS = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ frames? [-\d, ]+ done \(chunk (?P<chunk>\d+)/\d+\): "
                      r"\d+/\d+ frames, \d+\.\d%, elapsed \d+:\d\d:\d\d, left \d+:\d\d:\d\d")


@pytest.fixture(scope="module")
def shot(tmp_path_factory, cli):
    """48 input frames and the single-process render of them."""
    folder = tmp_path_factory.mktemp("shot")
    for f in range(1, FRAMES + 1):
        write_image(folder / f"in.{f:04d}.png", random_image(np.uint8, (48, 64, 4), seed=f))
    subprocess.run([cli, "render", str(folder / "in.####.png"), "-o", str(folder / "ref.####.png"),
                    "--frames", f"1-{FRAMES}", *CLI_KEYS], check=True)
    return folder


def same_as_reference(folder, name):
    return [f for f in range(1, FRAMES + 1)
            if (folder / f"{name}.{f:04d}.png").read_bytes() != (folder / f"ref.{f:04d}.png").read_bytes()]


def test_cluster_renders_what_one_process_renders(shot, dask_client, tmp_path):
    seen = []
    results = farm.render_sequence(shot / "in.####.png", tmp_path / "out.####.png", f"1-{FRAMES}",
                                   client=dask_client, chunk=5, threads=1, keys=KEYS,
                                   progress=lambda done, total, chunk: seen.append((done, total, len(chunk))))
    assert [r.frame for r in results] == list(range(1, FRAMES + 1))
    assert all(r.path == str(tmp_path / f"out.{r.frame:04d}.png") and r.seconds > 0 for r in results)
    assert [s[:2] for s in seen] == [(i, 10) for i in range(1, 11)] and sum(s[2] for s in seen) == FRAMES
    for f in range(1, FRAMES + 1):
        assert same_pixels((tmp_path / f"out.{f:04d}.png"), (shot / f"ref.{f:04d}.png")), f
    assert len(os.listdir(tmp_path)) == FRAMES  # and nothing else: no temporaries left

    # A re-run with resume renders only the frames that are missing.
    for f in (2, 17, 48):
        os.unlink(tmp_path / f"out.{f:04d}.png")
    kept = os.stat(tmp_path / "out.0001.png").st_mtime_ns
    again = farm.render_sequence(shot / "in.####.png", tmp_path / "out.####.png", f"1-{FRAMES}",
                                 client=dask_client, chunk=5, threads=1, keys=KEYS, resume=True)
    assert [r.frame for r in again] == [2, 17, 48]
    assert os.stat(tmp_path / "out.0001.png").st_mtime_ns == kept
    for f in (2, 17, 48):
        assert same_pixels((tmp_path / f"out.{f:04d}.png"), (shot / f"ref.{f:04d}.png")), f


def test_command_line(shot, dask_client, tmp_path):
    address = dask_client.scheduler.address
    run = subprocess.run([sys.executable, "-m", "vantorelle.farm", "--scheduler", address, "--chunk", "7",
                          str(shot / "in.####.png"), "-o", str(tmp_path / "out.####.png"), "--frames", f"1-{FRAMES}",
                          "--threads", "1", *CLI_KEYS], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    # A line per chunk as a farm log reads it: time stamp, frames, chunks done, frames done, percent, time left.
    lines = [line for line in run.stderr.splitlines() if " done (chunk " in line]
    assert len(lines) == 7, run.stderr
    for line in lines:
        assert PROGRESS.fullmatch(line), line
    assert [PROGRESS.fullmatch(line)["chunk"] for line in lines] == [str(i) for i in range(1, 8)]
    assert lines[-1].split(": ")[1].startswith(f"{FRAMES}/{FRAMES} frames, 100.0%")
    assert f"{FRAMES} frames written (images {tmp_path / 'out.####.png'})" in run.stderr
    for f in range(1, FRAMES + 1):
        assert same_pixels((tmp_path / f"out.{f:04d}.png"), (shot / f"ref.{f:04d}.png")), f

    # --resume names the frames it renders, not the span from the first to the last.
    for f in (5, 31):
        os.unlink(tmp_path / f"out.{f:04d}.png")
    again = subprocess.run([sys.executable, "-m", "vantorelle.farm", "--scheduler", address, "--chunk", "7", "--resume",
                            str(shot / "in.####.png"), "-o", str(tmp_path / "out.####.png"), "--frames", f"1-{FRAMES}",
                            "--threads", "1", *CLI_KEYS], capture_output=True, text=True)
    assert again.returncode == 0, again.stderr
    assert f"--resume: 2 of {FRAMES} frames to render: frames 5, 31\n" in again.stderr
    assert " frames 5, 31 done (chunk 1/1): 2/2 frames, 100.0%" in again.stderr and "5-31" not in again.stderr
    for f in (5, 31):
        assert same_pixels((tmp_path / f"out.{f:04d}.png"), (shot / f"ref.{f:04d}.png")), f

    refused = subprocess.run([sys.executable, "-m", "vantorelle.farm", "--scheduler", address,
                              str(shot / "in.####.png"), "-o", str(tmp_path / "x.####.png"), "--frames", "1-4",
                              "--amount1", "5000"], capture_output=True, text=True)
    assert refused.returncode == 2 and "-1600 to 1600" in refused.stderr  # as the renderer
    no_frames = subprocess.run([sys.executable, "-m", "vantorelle.farm", "--scheduler", address,
                                str(shot / "in.0001.png"), "-o", str(tmp_path / "x.png")], capture_output=True,
                               text=True)
    assert no_frames.returncode == 2 and "--frames is required" in no_frames.stderr
    assert not list(tmp_path.glob("x*"))


def test_refused_before_the_cluster_is_asked(tmp_path):
    # No client at all: the command is refused by the renderer's checks first.
    with pytest.raises(ValueError, match="-1600 to 1600"):
        farm.render_sequence(None, tmp_path / "out.####.png", "1-4", client=None, amount1=5000)
    with pytest.raises(ValueError, match="--frames is required"):
        farm.render_command(["-o", str(tmp_path / "out.png")], client=None)
    assert not list(tmp_path.iterdir())


DAMAGE = {
    # what a killed worker or a full disk leaves where a frame should be
    "empty": lambda path: path.write_bytes(b""),
    "cut off": lambda path: path.write_bytes(path.read_bytes()[:len(path.read_bytes()) // 2]),
    "another size": lambda path: write_image(path, random_image(np.uint8, (20, 30, 4))),
    "not an image": lambda path: path.write_text("partial"),
}


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_resume_renders_again_a_frame_that_is_not_whole(tmp_path, damage):
    import vantorelle
    for f in range(1, 5):
        write_image(tmp_path / f"in.{f:04d}.png", random_image(np.uint8, (48, 64, 4), seed=f))
    vantorelle.render_file(tmp_path / "in.####.png", tmp_path / "out.####.png", frames="1-4", amount1=20)
    damage(tmp_path / "out.0003.png")
    argv = [str(tmp_path / "in.####.png"), "-o", str(tmp_path / "out.####.png"), "--frames", "1-4", "--amount1", "20"]
    plan = farm.plan_command(argv, resume=True)
    assert plan.frames == [3] and plan.skipped_as_done == [1, 2, 4]
    # downsampled, the whole frames of full size are not done either
    assert farm.plan_command(argv + ["--downsample", "2"], resume=True).frames == [1, 2, 3, 4]
