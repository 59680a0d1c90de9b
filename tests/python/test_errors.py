"""Errors reach Python as exceptions of the right type, with the renderer's
messages."""
import numpy as np
import pytest

import vantorelle
from conftest import random_image

IMAGE = random_image(np.uint8, (16, 20, 4))

BAD_CALLS = [
    # (keyword arguments, exception, words the message holds): Python's
    # words, the keyword and the value as the call wrote them
    (dict(amount1=5000), ValueError, ["amount1=5000 is outside", "-1600 to 1600"]),
    (dict(falloff="lots"), ValueError, ["falloff=lots"]),
    (dict(knot1=(1, 2, 3)), ValueError, ["knot1"]),
    (dict(antialiasing="extreme"), ValueError, ["antialiasing=extreme"]),
    (dict(quality="best"), ValueError, ["quality", "best"]),
    (dict(depth=12), ValueError, ["depth", "12"]),
    (dict(region=(0, 0, 30, 10)), ValueError, ["region", "outside the layer", "20 x 16"]),
    (dict(downsample=40), ValueError, ["downsample", "40"]),
    (dict(amount1=10, keys={"amount1": {1: 0}}), ValueError, ["amount1"]),
    (dict(amount3=1), TypeError, ["amount3", "amount1"]),
    (dict(time=10**12), ValueError, ["time=1000000000000 is outside"]),
    (dict(time=-10**30), ValueError, ["time=", "is outside"]),
    (dict(keys=[("amount1", 1, 40)]), TypeError, ["keys: a list", "{frame: value}"]),
    (dict(keys={"amount1": [1, 2]}), TypeError, ["keys['amount1']", "{frame: value}"]),
    (dict(keys={"amount1": {"one": 40}}), TypeError, ["'one' is not a whole number"]),
    (dict(keys={"amount1": {1: 5000}}), ValueError, ["keys['amount1'][1]", "5000"]),
]


@pytest.mark.parametrize("kwargs,error,words", BAD_CALLS, ids=[str(c[0]) for c in BAD_CALLS])
def test_refused_values(kwargs, error, words):
    with pytest.raises(error) as raised:
        vantorelle.render(IMAGE, **kwargs)
    for w in words:
        assert w in str(raised.value)
    assert "--" not in str(raised.value), "Python callers read Python's words, not the command line's"


BAD_ARRAYS = [
    (np.zeros((4, 4, 4), np.int32), TypeError, "int32"),
    (np.zeros((4, 4, 4), np.complex64), TypeError, "complex64.*uint8, uint16, float32, or float16 or float64"),
    (np.zeros((4, 4, 4), bool), TypeError, "bool"),
    (np.zeros((4, 4, 2), np.uint8), ValueError, "2 channels"),
    (np.zeros((4, 4, 4, 1), np.uint8), ValueError, "4 dimensions"),
    (np.zeros((0, 4, 4), np.uint8), ValueError, "0 pixels"),
]


@pytest.mark.parametrize("array,error,words", BAD_ARRAYS, ids=[w for _, _, w in BAD_ARRAYS])
def test_refused_arrays(array, error, words):
    with pytest.raises(error, match=words):
        vantorelle.render(array)


def test_file_errors_are_os_errors_naming_the_file(tmp_path):
    with pytest.raises(OSError, match="nothing.png"):
        vantorelle.render_file(tmp_path / "nothing.png", tmp_path / "out.png")
    with pytest.raises(OSError, match="no-folder"):
        vantorelle.render_file(None, tmp_path / "no-folder" / "out.png", downsample=16)
    (tmp_path / "text.png").write_text("not an image")
    with pytest.raises(OSError, match="text.png"):
        vantorelle.render_file(tmp_path / "text.png", tmp_path / "out.png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["text.png"]
    with pytest.raises(OSError, match="missing.so"):
        vantorelle.Effect(str(tmp_path / "missing.so"))


@pytest.mark.parametrize("fault,code", [("alloc:1", 4), ("layer:1:7", 7)])
def test_module_failure_carries_its_code(monkeypatch, tmp_path, fault, code):
    monkeypatch.setenv("VANTORELLE_FAULT", fault)  # the host fails one of its services
    with pytest.raises(vantorelle.RenderError) as raised:
        vantorelle.render(IMAGE, amount1=10)
    assert raised.value.code == code and f"error code {code}" in str(raised.value)
    with pytest.raises(vantorelle.RenderError, match=f"error code {code}"):
        vantorelle.render_file(None, tmp_path / "out.png", downsample=16, amount1=10)
    assert not list(tmp_path.iterdir())
    monkeypatch.delenv("VANTORELLE_FAULT")
    vantorelle.render(IMAGE, amount1=10)  # and the next render is fine


NUL_CALLS = [
    # each call hands the renderer a text with a NUL in it
    lambda tmp: vantorelle.render_file(None, tmp / "out.png\0.exr"),
    lambda tmp: vantorelle.render_file(tmp / "in\0.png", tmp / "out.png"),
    lambda tmp: vantorelle.Effect().render_command(["-o", str(tmp / "out.png\0.exr")]),
    lambda tmp: vantorelle.Effect().render_command(["-o", str(tmp / "out.png"), "--attrib", "Note=x\0y"]),
    lambda tmp: vantorelle.render_file(None, tmp / "out.png", falloff="smooth\0x"),
]


@pytest.mark.parametrize("call", NUL_CALLS, ids=["output", "input", "command -o", "command --attrib", "keyword"])
def test_embedded_nul_is_refused_and_nothing_written(tmp_path, call):
    with pytest.raises(ValueError, match="embedded null character"):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []
