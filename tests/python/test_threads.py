"""The GIL is let go while the effect renders, Ctrl-C interrupts a render,
and one Effect serves several threads."""
import os
import signal
import threading

import numpy as np

import vantorelle
from conftest import WARP, random_image

# Some tenths of a second on one thread.
LARGE = random_image(np.uint8, (1080, 1920, 4))
SLOW = dict(threads=1, amount1=60, amount2=-40, antialiasing="high")


def test_other_python_threads_run_during_a_render():
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        vantorelle.render(LARGE[:8, :8])  # warm: the module loaded, the host made
        before = counted[0]
        vantorelle.render(LARGE, **SLOW)
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
    # Holding the GIL the counter would barely move (a few switch intervals).
    assert during > 100_000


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
