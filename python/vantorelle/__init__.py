"""QV Vantorelle for Python: the effect over numpy arrays and image files.

    import vantorelle
    out = vantorelle.render(image, amount1=40, knot1=(480, 270))

``image`` is height x width x channels (1 grey, 3 RGB, 4 RGBA with straight
alpha) of uint8, uint16 (0..65535) or float32 (1.0 is full scale), or of
float16 or float64 (rendered in float32, returned in the array's dtype); any
strides. The effect's controls are keyword arguments named as the renderer's
options (``amount1``, ``knot1=(x, y)``, ``tile_edges=True``, ...); see
``controls()`` for their ranges and defaults. An ``Effect`` keeps the module
loaded and its host warm; the module-level functions share one.
"""
import inspect as _inspect
import operator as _operator
import threading as _threading
import warnings as _warnings
from typing import NamedTuple as _NamedTuple, Optional as _Optional, Tuple as _Tuple

import numpy as _np

from . import _vantorelle
from ._version import __version__  # the renderer's version (written by python/CMakeLists.txt)
from ._errors import RenderError, RenderWarning
from ._options import as_operand as _as_operand, python_words as _python_words, render_keywords as _render_keywords

__all__ = ["Effect", "RenderError", "RenderWarning", "Control", "FrameResult", "render", "render_file", "controls",
           "info", "__version__"]


def __dir__():
    return sorted(__all__)


class Control(_NamedTuple):
    """One of the effect's controls as the module declares it."""
    name: str                    # the keyword (and, with dashes, the renderer's option)
    label: str                   # the name the effect shows
    kind: str                    # "slider", "point", "checkbox" or "popup"
    default: object              # number, bool, choice, or a point's (x%, y%) of the layer
    valid_range: _Optional[_Tuple[float, float]]
    slider_range: _Optional[_Tuple[float, float]]
    choices: _Tuple[str, ...]
    help: str


class FrameResult(_NamedTuple):
    """A frame written by render_file: its number, file and seconds taken."""
    frame: int
    path: str
    seconds: float


def _frame_list(frames):
    if frames is None:
        return None
    if isinstance(frames, str):
        return _vantorelle.parse_frames(frames)
    if isinstance(frames, int):
        return [frames]
    return [_operator.index(f) for f in frames]


class Effect:
    """The effect module, loaded once, with a host kept warm between calls.

    ``module`` is the module file to load; by default the one installed
    beside this package. Several threads may render through one Effect.
    Ctrl-C during a render interrupts every render in flight on it.
    """

    def __init__(self, module: _Optional[str] = None) -> None:
        self._engine = _vantorelle.Effect(module or "")

    @property
    def module_path(self) -> str:
        """The module file loaded."""
        return self._engine.module_path

    def render(self, image, *, quality="high", depth=None, region=None, downsample=1, pixel_aspect=(1, 1),
               threads=0, time=None, keys=None, **controls):
        """Renders ``image`` through the effect and returns a new array.

        The result has the input's dtype and channels and its height and
        width (divided by ``downsample``, rounded up); with ``region``
        (left, top, right, bottom) only that rectangle is rendered and the
        rest is 0. ``depth`` (8, 16 or "float") is the depth the host
        renders at, by default the array's. ``time`` is the frame number
        keyframes (``keys={"amount1": {1: 0, 48: 60}}``) are read at
        (default 1). The GIL is released while the effect renders.
        Raises ValueError (a value out of range, with the range), RenderError
        (the module's code), KeyboardInterrupt (Ctrl-C).
        """
        fields = _render_keywords(controls, quality=quality, depth=depth, region=region, downsample=downsample,
                                  pixel_aspect=pixel_aspect, threads=threads, keys=keys)
        frame = _frame_time(time)
        array = _np.asarray(image)
        wider = array.dtype in (_np.float16, _np.float64)
        with _python_words(fields):
            out = self._engine.render(array.astype(_np.float32) if wider else array, fields, frame)
        return out.astype(array.dtype) if wider else out

    def render_file(self, input, output, *, frames=None, quality="high", depth=None, region=None, downsample=1,
                    pixel_aspect=(1, 1), threads=0, keys=None, **controls):
        """Renders image files as ``vantorelle render INPUT -o OUTPUT`` does.

        ``input`` is a file or a numbered pattern (``plate.####.exr``), None
        for the built-in test card; ``output`` likewise. ``frames`` is
        "1-48" (the renderer's syntax), a frame number or a list of them.
        Every file is written atomically; a movie output is finished once
        every frame is in. The renderer's warnings (frames missing, channels
        left out, ...) are issued as RenderWarning. Returns a FrameResult per
        frame.
        Raises ValueError, OSError (files), RenderError, KeyboardInterrupt.
        """
        fields = _render_keywords(controls, quality=quality, depth=depth, region=region, downsample=downsample,
                                  pixel_aspect=pixel_aspect, threads=threads, keys=keys)
        with _python_words(fields):
            written = self._engine.render_file("" if input is None else _as_operand(input), str(output), fields,
                                               _frame_list(frames))
        return _results(written)

    def render_command(self, argv, *, frames=None):
        """Runs the renderer's ``render`` command line (without ``vantorelle
        render``) in this process, for ``frames`` if given (else those the
        command names), warnings as RenderWarning. Returns a FrameResult per
        frame."""
        return _results(self._engine.render_command([str(a) for a in argv], _frame_list(frames)))

    def controls(self):
        """The effect's controls: names, ranges, defaults (a list of Control)."""
        out = []
        for d in self._engine.controls():
            out.append(Control(d["name"].replace("-", "_"), d["label"], d["kind"], d["default"],
                               d.get("valid_range"), d.get("slider_range"), tuple(d["choices"]), d["help"]))
        return out

    def info(self):
        """What a host learns from the module: name, match name, category,
        version, About text, the module's path, and ``text`` as
        ``vantorelle info`` prints it."""
        return self._engine.info()


def _frame_time(time):
    if time is None:
        return 1
    frame = _operator.index(time)
    if not _vantorelle.MIN_FRAME <= frame <= _vantorelle.MAX_FRAME:
        raise ValueError(f"time={frame} is outside {_vantorelle.MIN_FRAME} to {_vantorelle.MAX_FRAME}")
    return frame


def _results(written):
    frames, notes = written
    for note in notes:
        _warnings.warn(note, RenderWarning, stacklevel=3)
    return [FrameResult(*w) for w in frames]


_shared = None
_shared_lock = _threading.Lock()


def _effect():
    global _shared
    with _shared_lock:
        if _shared is None:
            _shared = Effect()
        return _shared


def render(image, **options):
    """Renders ``image`` through the effect; see Effect.render."""
    return _effect().render(image, **options)


def render_file(input, output, **options):
    """Renders image files as the command line does; see Effect.render_file."""
    return _effect().render_file(input, output, **options)


def controls():
    """The effect's controls; see Effect.controls."""
    return _effect().controls()


def info():
    """What the module declares; see Effect.info."""
    return _effect().info()


def _signature(method, first):
    """``method``'s signature with every keyword it takes by name: the
    effect's controls (default None, the module's own default) and the
    option table's rows, for help() and editors."""
    from ._options import CONTROL_KEYWORDS, REQUEST_KEYWORDS
    sig = _inspect.signature(method)
    params = [p for p in sig.parameters.values() if p.kind != p.VAR_KEYWORD]
    named = {p.name for p in params}
    for name in list(REQUEST_KEYWORDS) + list(CONTROL_KEYWORDS):
        if name not in named:
            params.append(_inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=None))
            named.add(name)
    if not first:
        params = params[1:]  # without self
    return sig.replace(parameters=params)


# The module-level functions say what the Effect's methods say.
for _f in (render, render_file, controls, info):
    _f.__doc__ = getattr(Effect, _f.__name__).__doc__
for _f in (render, render_file):
    _f.__signature__ = _signature(getattr(Effect, _f.__name__), False)
    getattr(Effect, _f.__name__).__signature__ = _signature(getattr(Effect, _f.__name__), True)
del _f
