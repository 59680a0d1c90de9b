"""Keyword arguments turned into the renderer's render request.

Each keyword is a control of the renderer's control table or a row of its
option table that Python takes; the renderer applies its value with the row
itself (its syntax, its limits) and checks it against the ranges the module
declares, so the messages are the renderer's. In Python a dash in a name is
an underscore (``tile_edges`` for ``--tile-edges``, ``pixel_aspect``).
"""
import contextlib
import re
from collections.abc import Mapping

from . import _vantorelle

CONTROL_OPTIONS = tuple(row[0] for row in _vantorelle.control_options())
# keyword -> option
CONTROL_KEYWORDS = {option.replace("-", "_"): option for option in CONTROL_OPTIONS}
# The option table's rows Python takes: keyword -> row name.
REQUEST_KEYWORDS = {row[0].replace("-", "_"): row[0] for row in _vantorelle.request_options()}


def _text(value):
    if hasattr(value, "tolist") and not isinstance(value, (str, bytes)):
        value = value.tolist()  # a numpy array or scalar: Python's numbers
    if isinstance(value, bool):
        return "on" if value else "off"
    if not isinstance(value, (str, bytes)) and hasattr(value, "__iter__"):
        return ",".join(_text(v) for v in value)
    if isinstance(value, float):
        return repr(value)
    return str(value)


# The option table's value syntax for each row Python takes.
_SYNTAX = {row[0]: row[1] for row in _vantorelle.request_options()}


def _row_text(option, value):
    if _SYNTAX[option] == "N/D":
        if hasattr(value, "tolist"):
            value = value.tolist()
        return f"{value[0]}/{value[1]}" if isinstance(value, (tuple, list)) and len(value) == 2 else str(value)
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
    for name, track in _key_tracks(keys):
        option = CONTROL_KEYWORDS.get(name, name)
        for frame, value in track:
            fields.append(("key", f"{option}@{frame}={_text(value)}"))
    return fields


_KEYS_SHAPE = ("give keys as a dict of control name to {frame: value}, "
               "for example keys={'amount1': {1: 0, 48: 60}, 'knot1': {1: (10, 20)}}")


def _key_tracks(keys):
    """(name, [(frame, value), ...]) for each control ``keys`` animates; a
    track may be a dict or a sequence of (frame, value) pairs."""
    if keys is None:
        return []
    if not isinstance(keys, Mapping):
        raise TypeError(f"keys: a {type(keys).__name__}; {_KEYS_SHAPE}")
    tracks = []
    for name, track in keys.items():
        if isinstance(track, Mapping):
            pairs = list(track.items())
        else:
            try:
                pairs = [tuple(p) for p in track]
            except TypeError:
                raise TypeError(f"keys[{name!r}]: a {type(track).__name__}; {_KEYS_SHAPE}") from None
            if any(len(p) != 2 for p in pairs):
                raise TypeError(f"keys[{name!r}]: not (frame, value) pairs; {_KEYS_SHAPE}")
        for frame, _ in pairs:
            if isinstance(frame, bool) or not hasattr(frame, "__index__"):
                raise TypeError(f"keys[{name!r}]: the frame {frame!r} is not a whole number; {_KEYS_SHAPE}")
        tracks.append((name, [(int(frame), value) for frame, value in pairs]))
    return tracks


@contextlib.contextmanager
def python_words(fields):
    """ValueErrors of the renderer's, said with the keyword and its value as
    the caller wrote them: ``amount1=5000 is outside ...``."""
    try:
        yield
    except ValueError as e:
        message = _OPTION_WORD.sub(_keyword_word, str(e))
        for name, text in fields:
            if name == "key":
                continue
            keyword = name.replace("-", "_")
            for given in (f"'{text}'", text):
                prefix = f"{keyword}: {given} "
                if message.startswith(prefix):
                    raise ValueError(f"{keyword}={text} {message[len(prefix):]}") from None
        if message != str(e):
            raise ValueError(message) from None
        raise


_OPTION_WORD = re.compile(r"--([a-z][a-z0-9-]*)")


def _keyword_word(match):
    """An option the renderer names (``--tile-edges``) as its keyword."""
    option = match.group(1)
    if option == "key":
        return "keys"
    if option in CONTROL_OPTIONS or option in _SYNTAX:
        return option.replace("-", "_")
    return match.group(0)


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
