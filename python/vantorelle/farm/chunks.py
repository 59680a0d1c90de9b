"""What a Dask worker runs: one chunk of frames, rendered in the worker's own
process through the module (one Effect per process, kept warm from chunk to
chunk), each frame written atomically by the renderer's writer."""
import threading

_effects = {}
_lock = threading.Lock()


def split(frames, chunk):
    """The frames in runs of at most ``chunk``, in order."""
    if chunk < 1:
        raise ValueError(f"chunk: {chunk} is less than 1 frame")
    return [frames[i:i + chunk] for i in range(0, len(frames), chunk)]


def _effect(module):
    from .. import Effect
    with _lock:
        if module not in _effects:
            _effects[module] = Effect(module)
        return _effects[module]


def render_chunk(argv, frames, module=None):
    """Renders ``frames`` of the renderer's command line ``argv``; returns
    (frame, path, seconds) for each."""
    return [tuple(r) for r in _effect(module).render_command(argv, frames=frames)]
