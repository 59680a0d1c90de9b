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


# The option table's value syntax for each row Python takes.
_SYNTAX = {row[0]: row[1] for row in _vantorelle.request_options()}


def _row_text(option, value):
    if _SYNTAX[option] == "N/D":
        return f"{value[0]}/{value[1]}" if isinstance(value, (tuple, list)) and len(value) == 2 else str(value)
    if not isinstance(value, str) and hasattr(value, "__iter__"):
        value = tuple(value)
    return _text(value)


def render_keywords(controls, keys=None, **rows):
    """The render request's fields for keyword arguments: (name, value text)
    pairs. ``controls`` holds the effect's controls and any row of the
    option table passed by a name the signature does not list; ``rows`` the
    rows the signature names, in its order; ``keys`` the keyframes."""
    fields = []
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
            fields.append((REQUEST_KEYWORDS[name], _row_text(REQUEST_KEYWORDS[name], value)))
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
