"""The GIL is let go while the effect renders, Ctrl-C interrupts a render,
and one Effect serves several threads."""
import os
import signal
import threading
import time

import numpy as np

import vantorelle
from conftest import WARP, random_image

# Some tenths of a second on one thread.
LARGE = random_image(np.uint8, (1080, 1920, 4))
SLOW = dict(threads=1, amount1=60, amount2=-40, antialiasing="high")


def test_other_python_threads_run_during_a_render():
    stamps = []
    stop = threading.Event()

    def tick():  # needs the GIL for every stamp
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    vantorelle.render(LARGE[:8, :8])  # warm: the module loaded, the host made
    ticker.start()
    try:
        start = time.perf_counter()
        vantorelle.render(LARGE, **SLOW)
        end = time.perf_counter()
    finally:
        stop.set()
        ticker.join()
    # Held through the render, the GIL would let no stamp fall well inside it.
    inside = [t for t in stamps if start + 0.02 < t < end - 0.02]
    assert len(inside) >= 5, (end - start, len(stamps))


def test_ctrl_c_interrupts_a_render_and_the_next_one_runs():
    effect = vantorelle.Effect()
    huge = np.zeros((4096, 8192, 4), np.float32)  # some seconds on one thread
    finished = False
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        effect.render(huge, **SLOW)
        finished = True
    except KeyboardInterrupt:
        pass
    timer.join()
    assert not finished
    small = random_image(np.uint8, (48, 64, 4))
    np.testing.assert_array_equal(effect.render(small, **WARP), vantorelle.Effect().render(small, **WARP))


def test_threads_share_one_effect():
    effect = vantorelle.Effect()
    images = [random_image(np.uint16, (40, 50, 4), seed=s) for s in range(8)]
    expected = [effect.render(im, **WARP) for im in images]
    got = [None] * len(images)

    def work(i):
        got[i] = effect.render(images[i], **WARP)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for e, g in zip(expected, got):
        np.testing.assert_array_equal(e, g)
