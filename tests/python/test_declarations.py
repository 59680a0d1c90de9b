"""controls() and info() say what the module declares, as `vantorelle info`
prints it; each control's range is the one render enforces."""
import inspect
import re
import subprocess

import numpy as np
import pytest

import vantorelle


def test_info_is_what_the_command_line_prints(cli):
    info = vantorelle.info()
    printed = subprocess.run([cli, "info", info["module"]], check=True, capture_output=True, text=True).stdout
    assert info["text"] == printed
    assert info["name"] and info["name"] in printed and info["match_name"] in printed
    assert info["module"].endswith("libqvvantorelle.so")


def test_controls_match_the_printed_table(cli):
    printed = subprocess.run([cli, "info"], check=True, capture_output=True, text=True).stdout
    controls = vantorelle.controls()
    assert len(controls) == len(re.findall(r"^\s+\d+\s+\d+\s", printed, re.M))
    for c in controls:
        assert c.label in printed
        if c.kind == "slider":
            low, high = c.valid_range
            assert re.search(rf"{re.escape(c.label)}\s+slider.*valid {low:.1f}\d* to {high:.1f}", printed), c
        if c.kind == "popup":
            assert "|".join(c.choices) in printed and c.default in c.choices


@pytest.mark.parametrize("control", [c for c in vantorelle.controls() if c.kind == "slider"], ids=lambda c: c.name)
def test_slider_range_is_enforced(control):
    image = np.zeros((8, 8, 4), np.uint8)
    low, high = control.valid_range
    vantorelle.render(image, **{control.name: low})
    vantorelle.render(image, **{control.name: high})
    for outside in (low - 1, high + 1):
        with pytest.raises(ValueError, match=control.label):
            vantorelle.render(image, **{control.name: outside})


def test_keywords_besides_the_controls_are_the_option_tables_rows_for_python():
    # render and render_file name in their signatures exactly the rows the
    # renderer's option table gives Python (a row added there and not here fails).
    rows = {name.replace("-", "_") for name, _, _ in vantorelle._vantorelle.request_options()}
    for method, own in ((vantorelle.Effect.render, {"image", "time"}),
                        (vantorelle.Effect.render_file, {"input", "output", "frames"})):
        code = method.__code__  # the parameters written out (the signature shown adds the controls)
        written = set(code.co_varnames[:code.co_argcount + code.co_kwonlyargcount])
        taken = written - {"self", "keys", "controls"} - own
        assert taken == rows, method.__name__
        shown = set(inspect.signature(method).parameters) - {"self", "keys"} - own
        assert shown == rows | {c.name for c in vantorelle.controls()}, method.__name__


def test_render_signature_names_every_keyword_with_its_default():
    import inspect
    for function, first in ((vantorelle.render, "image"), (vantorelle.Effect.render, "self"),
                            (vantorelle.render_file, "input")):
        params = inspect.signature(function).parameters
        assert next(iter(params)) == first
        assert not any(p.kind == p.VAR_KEYWORD for p in params.values()), function
        assert params["quality"].default == "high" and params["downsample"].default == 1
        for name in ("amount1", "knot1", "tile_edges", "falloff"):
            assert params[name].kind == inspect.Parameter.KEYWORD_ONLY and params[name].default is None
    assert "time" in inspect.signature(vantorelle.render).parameters


def test_namespace_is_the_public_names():
    assert vantorelle.__version__ and isinstance(vantorelle.__version__, str)
    assert set(dir(vantorelle)) == set(vantorelle.__all__)
    for name in vantorelle.__all__:
        assert hasattr(vantorelle, name), name
    assert not {"np", "threading", "operator"} & set(dir(vantorelle))
