"""A worker killed in the middle of its chunk leaves no partial frame, and
the chunk is rendered again on another worker, which the log says; Ctrl-C
stops the chunks in flight and says which frames are whole on disk."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from vantorelle import farm
from conftest import read_image, same_pixels

# The built-in test card at full size on one thread: some tenths of a second a frame.
SLOW = dict(threads=1, antialiasing="high", knot1=(700, 500), amount2=-40, knot2=(1300, 700),
            keys={"amount1": {1: 0, 4: 60}})
CLI_SLOW = ["--threads", "1", "--antialiasing", "high", "--knot1", "700,500", "--amount2=-40", "--knot2", "1300,700",
            "--key", "amount1@1=0", "--key", "amount1@4=60"]
FRAMES = [1, 2, 3, 4]


def wait_for(condition, seconds=20):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            pytest.fail("gave up waiting")
        time.sleep(0.01)


def test_killed_worker_chunk_is_rendered_again(dask_client, tmp_path, cli):
    subprocess.run([cli, "render", "-o", str(tmp_path / "ref.####.png"), "--frames", "1-4", *CLI_SLOW], check=True)
    out = tmp_path / "out"
    out.mkdir()
    outcome = {}
    log = []

    def render():
        try:
            outcome["results"] = farm.render_sequence(None, out / "f.####.png", FRAMES, client=dask_client,
                                                      chunk=len(FRAMES), log=log.append, **SLOW)
        except BaseException as e:  # reported below
            outcome["error"] = e

    pids = dask_client.run(os.getpid)
    runner = threading.Thread(target=render)
    runner.start()
    # The one chunk is on a worker; once its first frame is written, that worker dies.
    wait_for(lambda: any(dask_client.processing().values()))
    worker = next(w for w, keys in dask_client.processing().items() if keys)
    wait_for(lambda: (out / "f.0001.png").exists())
    os.kill(pids[worker], signal.SIGKILL)
    # Mid-chunk: its last frame was not written, so the frames that follow come from a retry.
    assert not (out / "f.0004.png").exists()
    # Whatever is on disk now is whole: frames done before the kill, or nothing.
    for f in FRAMES:
        name = out / f"f.{f:04d}.png"
        if name.exists():
            assert same_pixels(name, (tmp_path / f"ref.{f:04d}.png")), f
    runner.join(60)
    assert "error" not in outcome, outcome.get("error")
    assert [r.frame for r in outcome["results"]] == FRAMES
    for f in FRAMES:
        assert same_pixels((out / f"f.{f:04d}.png"), (tmp_path / f"ref.{f:04d}.png")), f
    # The retry is logged: which chunk, and why.
    assert len(log) == 1 and re.fullmatch(
        f"retry: frames 1-4: the worker {re.escape(worker)} was lost while rendering them "
        r"\(it died or left the cluster\); rendering them again on tcp://127\.0\.0\.1:\d+ \(attempt 2\)", log[0]), log
    # A temporary the killed worker left is removed by the writer that took over its frames.
    assert sorted(p.name for p in out.iterdir()) == [f"f.{f:04d}.png" for f in FRAMES]


@pytest.mark.parametrize("where", ["scheduler", "local"])
def test_ctrl_c_stops_the_chunks_in_flight(where, dask_client, tmp_path):
    # Three chunks in flight, one per worker; Ctrl-C once the first frame is on disk. With --local the
    # workers are this farm's own, in its process group, which a Ctrl-C at a terminal reaches whole.
    cluster = ["--scheduler", dask_client.scheduler.address] if where == "scheduler" else ["--local", "3"]
    farm_run = subprocess.Popen([sys.executable, "-m", "vantorelle.farm", *cluster, "--chunk", "3",
                                 "-o", str(tmp_path / "f.####.png"), "--frames", "1-12", *CLI_SLOW],
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        wait_for(lambda: (tmp_path / "f.0001.png").exists(), 60)
        os.killpg(farm_run.pid, signal.SIGINT)
        _, err = farm_run.communicate(timeout=60)
    finally:
        farm_run.kill()
    assert "Traceback" not in err, err
    assert farm_run.returncode == 130, err
    # When the farm has exited, no chunk of it runs on any worker, so what is on disk stays as it is.
    assert all(not running for running in dask_client.run(running_chunks).values())
    at_exit = sorted(p.name for p in tmp_path.iterdir())
    wait_for(lambda: not any(dask_client.run(executing).values()), 60)
    assert sorted(p.name for p in tmp_path.iterdir()) == at_exit  # nothing written after the exit
    on_disk = sorted(int(p.name[2:6]) for p in tmp_path.iterdir())
    assert sorted(p.name for p in tmp_path.iterdir()) == [f"f.{f:04d}.png" for f in on_disk]  # no temporaries
    assert 1 in on_disk and len(on_disk) < 12
    said = re.search(r"interrupted: the chunks in flight were stopped; (.*) on disk, whole; (.*) not written "
                     r"\(run again with --resume to render them\)", err)
    assert said, err
    assert said[1] == farm.frames_text(on_disk)
    assert said[2] == farm.frames_text([f for f in range(1, 13) if f not in on_disk])
    for f in on_disk:
        assert read_image(tmp_path / f"f.{f:04d}.png").shape == (1080, 1920, 4), f


def running_chunks():
    from vantorelle.farm import chunks
    return dict(chunks._running)


def executing(dask_worker):
    """The tasks a worker's threads are running, cancelled ones included."""
    return len(dask_worker.state.executing)
