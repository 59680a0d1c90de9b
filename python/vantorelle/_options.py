"""Keyword arguments turned into the renderer's render request.

Each keyword is a control of the renderer's control table or a row of its
option table that Python takes; the renderer applies its value with the row
itself (its syntax, its limits) and checks it against the ranges the module
declares, so the messages are the renderer's. In Python a dash in a name is
an underscore (``tile_edges`` for ``--tile-edges``, ``pixel_aspect``).
"""
from . import _vantorelle

CONTROL_OPTIONS = tuple(row[0] for row in _vantorelle.control_options())
# keyword -> option
CONTROL_KEYWORDS = {option.replace("-", "_"): option for option in CONTROL_OPTIONS}
# The option table's rows Python takes: keyword -> row name.
REQUEST_KEYWORDS = {row[0].replace("-", "_"): row[0] for row in _vantorelle.request_options()}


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


def render_keywords(controls, *, quality="high", depth=None, region=None, downsample=1, pixel_aspect=(1, 1),
                    threads=0, keys=None):
    """The render request's fields for these keyword arguments: (name, value text) pairs."""
    fields = []
    rows = {"quality": quality, "depth": depth, "region": None if region is None else tuple(region),
            "downsample": downsample, "pixel_aspect": _ratio(pixel_aspect), "threads": threads}
    for name, value in controls.items():
        option = CONTROL_KEYWORDS.get(name)
        if option is not None:
            if value is not None:
                fields.append((option, _text(value)))
        elif name in REQUEST_KEYWORDS and name not in rows:
            rows[name] = value
        else:
            raise TypeError(f"unexpected keyword argument {name!r}; the controls are "
                            + ", ".join(CONTROL_KEYWORDS))
    for name, value in rows.items():
        if value is not None:
            fields.append((REQUEST_KEYWORDS[name], _text(value)))
    for name, track in (keys or {}).items():
        option = CONTROL_KEYWORDS.get(name, name)
        for frame, value in dict(track).items():
            fields.append(("key", f"{option}@{frame}={_text(value)}"))
    return fields


def render_args(controls, **options):
    """The same as command-line words (``--name=value``), for a command line
    the farm hands on."""
    return [f"--{name}={text}" for name, text in render_keywords(controls, **options)]


def as_operand(path):
    """A file name as the renderer's INPUT: one that starts with a dash is
    given as ./-name, so that it is never read as an option."""
    import os
    path = os.fspath(path)
    return os.path.join(".", path) if path.startswith("-") else path
