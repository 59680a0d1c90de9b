"""Keyword arguments turned into the renderer's own options.

Every value goes through the renderer's option parser and is checked against
the ranges the module declares, so the messages are the renderer's. The
controls' names come from the renderer's control table; in Python a dash in
a name is an underscore (``tile_edges`` for ``--tile-edges``).
"""
import os

from . import _vantorelle

CONTROL_OPTIONS = tuple(row[0] for row in _vantorelle.control_options())
# keyword -> option
CONTROL_KEYWORDS = {option.replace("-", "_"): option for option in CONTROL_OPTIONS}


def _text(value):
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, (tuple, list)):
        return ",".join(_text(v) for v in value)
    if isinstance(value, float):
        return repr(value)
    return str(value)


def _ratio(value):
    if isinstance(value, (tuple, list)) and len(value) == 2:
        return f"{value[0]}/{value[1]}"
    return str(value)


def render_args(controls, *, quality="high", depth=None, region=None, downsample=1, pixel_aspect=(1, 1),
                threads=0, keys=None):
    """The renderer's options for these keyword arguments (a list of strings)."""
    args = []
    for name, value in controls.items():
        option = CONTROL_KEYWORDS.get(name)
        if option is None:
            raise TypeError(f"unexpected keyword argument {name!r}; the controls are "
                            + ", ".join(CONTROL_KEYWORDS))
        if value is not None:
            args.append(f"--{option}={_text(value)}")
    args.append(f"--quality={quality}")
    if depth is not None:
        args.append(f"--depth={depth}")
    if region is not None:
        args.append(f"--region={_text(tuple(region))}")
    args.append(f"--downsample={downsample}")
    args.append(f"--pixel-aspect={_ratio(pixel_aspect)}")
    args.append(f"--threads={threads}")
    for name, track in (keys or {}).items():
        option = CONTROL_KEYWORDS.get(name, name)
        for frame, value in dict(track).items():
            args.append(f"--key={option}@{frame}={_text(value)}")
    return args


def as_operand(path):
    """A file name as the renderer's INPUT: one that starts with a dash is
    given as ./-name, so that it is never read as an option."""
    path = os.fspath(path)
    return os.path.join(".", path) if path.startswith("-") else path
