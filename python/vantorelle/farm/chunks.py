"""What a Dask worker runs: one chunk of frames, rendered in the worker's own
process through the module, each frame written atomically by the renderer's
writer. The chunks of one run share an Effect per worker process (kept warm
from chunk to chunk), so that the run can be cancelled on its own: the
submitter's Ctrl-C interrupts that Effect, and the renders in flight on it
stop between pixels, writing nothing more."""
import asyncio
import threading

_effects = {}    # (module, run) -> Effect
_running = {}    # run -> chunks of it in flight in this process
_cancelled = set()
_lock = threading.Lock()


class ChunkCancelled(RuntimeError):
    """The run this chunk belongs to was cancelled while it rendered."""


def split(frames, chunk):
    """The frames in runs of at most ``chunk``, in order."""
    if chunk < 1:
        raise ValueError(f"chunk: {chunk} is less than 1 frame")
    return [frames[i:i + chunk] for i in range(0, len(frames), chunk)]


def _effect(module, run):
    from .. import Effect
    with _lock:
        if (module, run) not in _effects:
            _effects[(module, run)] = Effect(module)
        effect = _effects[(module, run)]
        if run in _cancelled:
            effect._engine.interrupt()
        return effect


def _announce(run, key, frames):
    """Tells the submitter this chunk has started here: a second start of
    one chunk is a retry, and the first worker is the one that was lost."""
    if run is None:
        return
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return  # not on a Dask worker (called directly)
    worker.log_event(topic(run), {"key": key, "frames": list(frames), "worker": worker.address})


def topic(run):
    """The event topic the chunks of ``run`` announce their starts on."""
    return f"vantorelle-farm-{run}"


def render_chunk(argv, frames, module=None, run=None, key=None):
    """Renders ``frames`` of the renderer's command line ``argv``; returns
    (frame, path, seconds) for each."""
    _announce(run, key, frames)
    with _lock:
        _running[run] = _running.get(run, 0) + 1
    try:
        # The engine's own call: the submitter has said the plan's warnings once.
        written, _notes = _effect(module, run)._engine.render_command([str(a) for a in argv], frames)
        return [tuple(r) for r in written]
    except KeyboardInterrupt:
        # Not KeyboardInterrupt itself: that would reach the worker, not the task.
        raise ChunkCancelled(f"cancelled: frames {frames[0]} to {frames[-1]}") from None
    finally:
        with _lock:
            _running[run] -= 1
            if not _running[run]:
                del _running[run]


async def cancel_run(run, seconds=30):
    """Run on each worker: interrupts the chunks of ``run`` in flight and
    returns once they have stopped (or after ``seconds``), so that what is
    on disk afterwards stays as it is."""
    with _lock:
        _cancelled.add(run)
        effects = [e for (_, r), e in _effects.items() if r == run]
    for effect in effects:
        effect._engine.interrupt()
    for _ in range(int(seconds * 100)):
        with _lock:
            if run not in _running:
                return True
        await asyncio.sleep(0.01)
    return False


def forget_run(run):
    """Run on each worker when ``run`` is over: its Effects go."""
    with _lock:
        for k in [k for k in _effects if k[1] == run]:
            del _effects[k]
        if run not in _running:
            _cancelled.discard(run)
