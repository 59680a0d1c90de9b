"""Writes the package's type stubs (__init__.pyi) from the renderer's control
table, so that editors complete every control by name:
python3 -m vantorelle._stubs OUT.pyi (the build runs it)."""
import sys

from . import _vantorelle


def _control_type(syntax):
    if syntax == "X,Y":
        return "Optional[Tuple[float, float]]"
    if syntax == "N":
        return "Optional[float]"
    if "on|off" in syntax:
        return "Optional[Union[bool, str]]"
    return "Optional[Literal[" + ", ".join(repr(c) for c in syntax.split("|")) + "]]"


def stub_text():
    controls = "".join(f"    {option.replace('-', '_')}: {_control_type(syntax)} = None,  # {help}\n"
                       for option, _, syntax, help in _vantorelle.control_options())
    options = ('    quality: Literal["draft", "high"] = "high",\n'
               '    depth: Optional[Union[int, str]] = None,\n'
               '    region: Optional[Tuple[int, int, int, int]] = None,\n'
               '    downsample: int = 1,\n'
               '    pixel_aspect: Tuple[int, int] = (1, 1),\n'
               '    threads: int = 0,\n'
               '    keys: Optional[Mapping[str, Mapping[int, Any]]] = None,\n')
    render_sig = "image: ArrayLike, *,\n" + options + "    time: Optional[int] = None,\n" + controls
    file_sig = ("input: Optional[PathLike], output: PathLike, *,\n"
                "    frames: Union[None, str, int, Iterable[int]] = None,\n" + options + controls)
    return f'''# Written by vantorelle._stubs from the renderer's control table.
from os import PathLike as _PathLike
from typing import Any, Iterable, List, Literal, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike

PathLike = Union[str, _PathLike]

__version__: str
__all__: List[str]

class RenderError(RuntimeError):
    message: str
    code: int
    def __init__(self, message: str, code: int) -> None: ...

class RenderWarning(UserWarning): ...

class Control(NamedTuple):
    name: str
    label: str
    kind: str
    default: object
    valid_range: Optional[Tuple[float, float]]
    slider_range: Optional[Tuple[float, float]]
    choices: Tuple[str, ...]
    help: str

class FrameResult(NamedTuple):
    frame: int
    path: str
    seconds: float

class Effect:
    def __init__(self, module: Optional[str] = None) -> None: ...
    @property
    def module_path(self) -> str: ...
    def render(self, {render_sig}) -> np.ndarray: ...
    def render_file(self, {file_sig}) -> List[FrameResult]: ...
    def render_command(self, argv: Sequence[str], *, frames: Union[None, str, int, Iterable[int]] = None) -> List[FrameResult]: ...
    def controls(self) -> List[Control]: ...
    def info(self) -> dict: ...

def render({render_sig}) -> np.ndarray: ...
def render_file({file_sig}) -> List[FrameResult]: ...
def controls() -> List[Control]: ...
def info() -> dict: ...
'''


if __name__ == "__main__":
    with open(sys.argv[1], "w") as f:
        f.write(stub_text())
