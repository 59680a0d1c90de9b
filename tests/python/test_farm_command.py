"""The farm's command as its user gives it: names relative to the folder it
is typed in, checked before any cluster is asked, a cluster of this
machine's own, the renderer's warnings in the log, and a log that says what
was written."""
import os
import socket
import subprocess
import sys

import numpy as np
import pytest

from vantorelle import farm
from conftest import random_image, same_pixels, write_image

FARM = [sys.executable, "-m", "vantorelle.farm"]
SMALL = ["--threads", "1", "--amount1", "30", "--knot1", "20,16"]


@pytest.mark.parametrize("frames, text", [
    ([5, 31], "frames 5, 31"),
    ([7], "frame 7"),
    ([1, 2, 3, 4, 9], "frames 1-4, 9"),
    ([1, 2], "frames 1, 2"),
    ([1, 3, 5, 6, 7, 8], "frames 1, 3, 5-8"),
    ([10, 9, 8, 2], "frames 10-8, 2"),
    ([-3, -2, -1, 0], "frames -3-0"),
])
def test_frames_named_with_runs_as_ranges(frames, text):
    assert farm.frames_text(frames) == text


@pytest.mark.parametrize("argv, expected", [
    (["in.####.png", "-o", "out/o.####.png", "--frames", "1-4"],
     ["F/in.####.png", "-o", "F/out/o.####.png", "--frames", "1-4"]),
    (["--output=./o.png", "../in.png"], ["--output=F/o.png", "F/../in.png"]),
    (["-oo.png", "./-in.png"], ["-oF/o.png", "F/-in.png"]),
    # The maps and the colour config too; an attribute's value naming the input is no file name.
    (["--st-map", "st.####.exr", "--uv-offset=uv.####.exr", "--colorconfig", "c.ocio", "--attrib", "Note=in.png",
      "in.png", "--frames=1-2"],
     ["--st-map", "F/st.####.exr", "--uv-offset=F/uv.####.exr", "--colorconfig", "F/c.ocio", "--attrib",
      "Note=in.png", "F/in.png", "--frames=1-2"]),
    (["-o", "/abs/o.png", "/abs/in.png"], ["-o", "/abs/o.png", "/abs/in.png"]),
])
def test_names_made_absolute_from_the_submitters_folder(argv, expected):
    folder = "/shared/shot"
    assert farm.absolute_command(argv, folder) == [a.replace("F/", folder + "/") for a in expected]


@pytest.fixture()
def silent_scheduler():
    """An address that takes connections and never answers: a client would wait for its timeout."""
    with socket.socket() as listening:
        listening.bind(("127.0.0.1", 0))
        listening.listen(8)
        yield f"tcp://127.0.0.1:{listening.getsockname()[1]}"


@pytest.mark.parametrize("args, words", [
    (["-o", "{d}/o.####.png", "--frames", "1-4", "--amount1", "5000"], ["--amount1", "-1600 to 1600"]),
    (["-o", "{d}/o.png"], ["--frames is required"]),
    (["-o", "{d}/o.####.png", "--frames", "1-4", "--downsample", "0"], ["--downsample"]),
    (["-o", "{d}/o.####.png", "--frames", "1-4", "--colour", "red"], ["unknown option '--colour'"]),
    # A movie: each chunk would write a movie of its own; a sequence is suggested instead.
    (["-o", "{d}/o.mov", "--frames", "1-8"], ["-o {d}/o.mov", "cannot write one movie", "-o {d}/o.####.exr"]),
])
def test_refused_before_the_scheduler_is_asked(silent_scheduler, tmp_path, args, words):
    args = [a.format(d=tmp_path) for a in args]
    # Within the client's 30 s connection timeout: the command never reaches the scheduler.
    run = subprocess.run(FARM + ["--scheduler", silent_scheduler, *args], capture_output=True, text=True, timeout=25)
    assert run.returncode == 2, run.stderr
    for word in words:
        assert word.format(d=tmp_path) in run.stderr
    assert not list(tmp_path.iterdir())


@pytest.mark.parametrize("farm_args, words", [
    ([], ["--scheduler", "--local"]),
    (["--scheduler", "tcp://127.0.0.1:1", "--local", "2"], ["give one"]),
    (["--local", "0"], ["--local: 0"]),
])
def test_farm_options_refused(tmp_path, farm_args, words):
    run = subprocess.run(FARM + farm_args + ["-o", str(tmp_path / "o.####.png"), "--frames", "1-2"],
                         capture_output=True, text=True, timeout=25)
    assert run.returncode == 2 and all(w in run.stderr for w in words), run.stderr
    assert not list(tmp_path.iterdir())


@pytest.fixture(scope="module")
def plate(tmp_path_factory):
    """Frames 1, 2, 7 and 8 of a sequence (3 to 6 not on disk)."""
    folder = tmp_path_factory.mktemp("plate")
    for f in (1, 2, 7, 8):
        write_image(folder / f"in.{f:04d}.png", random_image(np.uint8, (32, 40, 4), seed=f))
    return folder


def test_relative_names_are_the_submitters(plate, dask_client, tmp_path, cli):
    # The workers run in another folder than the one the command is typed in, which the shell names
    # through a link ($PWD): the names sent keep the link, as a shared folder is known by on every machine.
    (tmp_path / "real" / "out").mkdir(parents=True)
    typed_in = tmp_path / "shot"
    os.symlink(tmp_path / "real", typed_in)
    os.symlink(plate / "in.0001.png", typed_in / "in.0001.png")
    os.symlink(plate / "in.0002.png", typed_in / "in.0002.png")
    assert os.getcwd() != str(typed_in)
    run = subprocess.run(FARM + ["--scheduler", dask_client.scheduler.address, "--chunk", "1", "in.####.png",
                                 "-o", "out/o.####.png", "--st-map", "./out/st.####.exr", "--frames", "1-2", *SMALL],
                         cwd=typed_in, env=dict(os.environ, PWD=str(typed_in)), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in (typed_in / "out").iterdir()) == ["o.0001.png", "o.0002.png", "st.0001.exr",
                                                                     "st.0002.exr"]
    subprocess.run([cli, "render", str(plate / "in.0002.png"), "-o", str(tmp_path / "ref.png"), *SMALL], check=True)
    assert same_pixels(typed_in / "out/o.0002.png", tmp_path / "ref.png")
    assert f"2 frames written (images {typed_in}/out/o.####.png, ST maps {typed_in}/out/st.####.exr)" in run.stderr


def write_with_depth(path):
    import OpenImageIO as oiio
    spec = oiio.ImageSpec(24, 16, 5, oiio.FLOAT)
    spec.channelnames = ("R", "G", "B", "A", "Z")
    out = oiio.ImageOutput.create(str(path))
    assert out and out.open(str(path), spec), oiio.geterror()
    out.write_image(np.random.default_rng(1).random((16, 24, 5), dtype=np.float32))
    out.close()


def test_renderers_warnings_reach_the_log_and_skipped_frames_fail_no_chunk(plate, dask_client, tmp_path, cli):
    # Chunks of two: 3-4 and 5-6 have no frame on disk. The renderer with the same list renders the others.
    args = [str(plate / "in.####.png"), "--frames", "1-8", "--missing", "skip", *SMALL]
    alone = subprocess.run([cli, "render", "-o", str(tmp_path / "ref.####.png"), *args], capture_output=True, text=True)
    assert alone.returncode == 0, alone.stderr
    run = subprocess.run(FARM + ["--scheduler", dask_client.scheduler.address, "--chunk", "2",
                                 "-o", str(tmp_path / "o.####.png"), *args], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    for f in (1, 2, 7, 8):
        assert same_pixels(tmp_path / f"o.{f:04d}.png", tmp_path / f"ref.{f:04d}.png"), f
    assert not list(tmp_path.glob("o.000[3-6].png"))
    # The run of missing frames is said once, as the renderer says it.
    assert f"vantorelle.farm: warning: frames 3-6 are missing ('{plate}/in.####.png'): skipped" in run.stderr
    assert f"frames 3-6 are missing ('{plate}/in.####.png'): skipped" in alone.stderr
    assert "4 frames written" in run.stderr

    # Channels a PNG cannot hold.
    write_with_depth(tmp_path / "deep.exr")
    deep = subprocess.run(FARM + ["--scheduler", dask_client.scheduler.address, str(tmp_path / "deep.exr"),
                                  "-o", str(tmp_path / "deep.####.png"), "--frames", "1-2", "--threads", "1"],
                          capture_output=True, text=True)
    assert deep.returncode == 0, deep.stderr
    assert "vantorelle.farm: warning: the channels Z are left out" in deep.stderr


def test_maps_alone_are_named_as_written(dask_client, tmp_path):
    run = subprocess.run(FARM + ["--scheduler", dask_client.scheduler.address,
                                 "--st-map", str(tmp_path / "st.####.exr"), "--frames", "1-4", "--downsample", "16",
                                 "--threads", "1"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"st.{f:04d}.exr" for f in range(1, 5)]
    assert f"4 frames written (ST maps {tmp_path}/st.####.exr)" in run.stderr
    assert " frames 1-4 done (chunk 1/1)" in run.stderr
    assert "chunk -" not in run.stderr and "0 frames" not in run.stderr


def test_local_workers_without_a_scheduler(plate, tmp_path, cli):
    # No cluster given: two worker processes of this machine, each on its share of the cores.
    run = subprocess.run(FARM + ["--local", "2", "--chunk", "1", str(plate / "in.####.png"),
                                 "-o", str(tmp_path / "o.####.png"), "--frames", "1-2", "--amount1", "30"],
                         capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    subprocess.run([cli, "render", str(plate / "in.####.png"), "-o", str(tmp_path / "ref.####.png"), "--frames", "1-2",
                    "--amount1", "30"], check=True)
    for f in (1, 2):
        assert same_pixels(tmp_path / f"o.{f:04d}.png", tmp_path / f"ref.{f:04d}.png"), f
    assert "2 frames written" in run.stderr


def test_a_failed_chunk_is_named(plate, dask_client, tmp_path):
    # Frame 3 is cut short (its header whole): its chunk fails on the worker; the log says which chunk and why.
    for f in (1, 2, 4):
        os.symlink(plate / "in.0001.png", tmp_path / f"in.{f:04d}.png")
    whole = (plate / "in.0001.png").read_bytes()
    (tmp_path / "in.0003.png").write_bytes(whole[:len(whole) // 2])
    run = subprocess.run(FARM + ["--scheduler", dask_client.scheduler.address, "--chunk", "2",
                                 str(tmp_path / "in.####.png"), "-o", str(tmp_path / "o.####.png"), "--frames", "1-4",
                                 *SMALL],
                         capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    assert "vantorelle.farm: failed: frames 3, 4: " in run.stderr and "in.0003.png" in run.stderr, run.stderr


def test_renderers_warnings_reach_python_callers(plate, dask_client, tmp_path):
    argv = [plate / "in.####.png", "-o", tmp_path / "o.####.png", "--frames", "2-3", "--missing", "skip", *SMALL]
    with pytest.warns(UserWarning, match=r"frame 3 is missing \(.*in\.0003\.png'\): skipped"):
        assert [r.frame for r in farm.render_command(argv, client=dask_client)] == [2]
    log = []
    farm.render_command(argv, client=dask_client, log=log.append)
    assert [line for line in log if line.startswith("warning: ")] == [
        f"warning: frame 3 is missing ('{plate}/in.0003.png'): skipped, no output"]
