"""A worker killed in the middle of its chunk leaves no partial frame, and
the chunk is rendered again on another worker."""
import os
import signal
import subprocess
import threading
import time

import pytest

from vantorelle import farm
from conftest import same_pixels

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

    def render():
        try:
            outcome["results"] = farm.render_sequence(None, out / "f.####.png", FRAMES, client=dask_client,
                                                      chunk=len(FRAMES), **SLOW)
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
    # A temporary the killed worker left is removed by the writer that took over its frames.
    assert sorted(p.name for p in out.iterdir()) == [f"f.{f:04d}.png" for f in FRAMES]
