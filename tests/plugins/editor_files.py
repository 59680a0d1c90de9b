#!/usr/bin/python3
"""The editors' descriptions of the plug-ins against the plug-ins themselves:
every parameter Kdenlive's XML names is a parameter melt reports for
frei0r.vantorelle, of the same kind, its range mapped onto the plug-in's
0..1, its shown range and default the module's (as `vantorelle info` lists
them); and the GEGL operation's properties carry the module's defaults and
ranges (but for the UI ranges, which introspection does not show).
    editor_files.py --vantorelle BIN --frei0r DIR --kdenlive XML [--gegl DIR --gegl-system DIR]"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

def module_params(vantorelle):
    """The module's declarations, read from the table `vantorelle info` prints, by its header's columns."""
    out = subprocess.run([vantorelle, "info"], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    header = next((i for i, l in enumerate(lines) if re.match(r"\s+#\s+id\s+name\s+kind\s+default\s+range", l)), None)
    if header is None:
        raise AssertionError(f"`vantorelle info` printed no parameter table:\n{out}")
    cols = {c: lines[header].index(c) for c in ("name", "kind", "default", "range")}
    params = {}
    for line in lines[header + 1:]:
        if not line.strip():
            break
        name = line[cols["name"]:cols["kind"]].strip().strip("[]")
        kind = line[cols["kind"]:cols["default"]].strip()
        default = line[cols["default"]:cols["range"]].strip()
        rest = line[cols["range"]:].strip()
        p = {"kind": kind}
        if kind == "slider":
            v = re.search(r"valid (\S+) to (\S+), slider (\S+) to (\S+)", rest)
            p.update(default=float(default), min=float(v.group(1)), max=float(v.group(2)),
                     slider_min=float(v.group(3)), slider_max=float(v.group(4)))
        elif kind == "checkbox":
            p["default"] = 1 if default == "on" else 0
        elif kind == "popup":
            p["default"] = default.split(" (")[0].lower()
            p["choices"] = [c.lower() for c in rest.split("|")]
        elif kind == "point":
            x, y = default.split(", ")
            p["default"] = (float(x.rstrip("%")), float(y.rstrip("%")))
        params[name] = p
    if len(params) < 8:
        raise AssertionError(f"could not read the module's parameters from `vantorelle info`:\n{out}")
    return params


def plugin_params(frei0r):
    """melt's description of the filter: title -> (type, minimum, maximum)."""
    env = dict(os.environ, FREI0R_PATH=frei0r)
    out = subprocess.run(["melt", "-query", "filter=frei0r.vantorelle"], capture_output=True, text=True, env=env,
                         check=True).stdout
    params, current = {}, None
    for line in out.splitlines():
        m = re.match(r"\s+title: (.*)$", line)
        if m:
            current = m.group(1).strip('"')
            params[current] = {}
            continue
        m = re.match(r"\s+(type|minimum|maximum|default): (.*)$", line)
        if m and current:
            params[current][m.group(1)] = m.group(2).strip('"')
    if not params:
        raise AssertionError(f"melt does not describe frei0r.vantorelle:\n{out}")
    return params


def check_kdenlive(xml, module, plugin, problems):
    root = ET.parse(xml).getroot()
    if root.get("tag") != "frei0r.vantorelle":
        problems.append(f"{xml}: the effect's tag is {root.get('tag')}, not frei0r.vantorelle")
    named = set()
    for par in root.iter("parameter"):
        name, kind = par.get("name"), par.get("type")
        named.add(name)
        where = f"{xml}: {name}"
        if name not in plugin:
            problems.append(f"{where}: the plug-in has no such parameter")
            continue
        # The module's control: the name itself, or the knot an X or Y belongs to.
        control = re.sub(r" [XY]$", "", name)
        m = module.get(control)
        if name == "Quality":
            if par.get("paramlist") != "draft;high" or par.get("default") != "high":
                problems.append(f"{where}: expected draft;high with high the default")
            continue
        if m is None:
            problems.append(f"{where}: the module declares no control {control}")
            continue
        if m["kind"] == "checkbox":
            if kind != "bool" or plugin[name].get("type") != "boolean" or int(par.get("default")) != m["default"]:
                problems.append(f"{where}: not a bool defaulting to the module's {m['default']}")
        elif m["kind"] == "popup":
            if kind != "list" or par.get("paramlist", "").split(";") != m["choices"] or par.get("default") != m["default"]:
                problems.append(f"{where}: the list is not the module's {m['choices']} with {m['default']} the default")
        else:
            factor, offset = float(par.get("factor", 1)), float(par.get("offset", 0))
            lo, hi, default = float(par.get("min")), float(par.get("max")), float(par.get("default"))
            p = plugin[name]
            if p.get("type") != "float" or float(p["minimum"]) != 0 or float(p["maximum"]) != 1:
                problems.append(f"{where}: the plug-in's parameter is not a double of 0..1 ({p})")
            if m["kind"] == "slider":
                if (lo, hi, default) != (m["min"], m["max"], m["default"]):
                    problems.append(f"{where}: shows {lo}..{hi} default {default}, the module declares "
                                    f"{m['min']}..{m['max']} default {m['default']}")
                if (lo - offset) / factor != 0 or (hi - offset) / factor != 1:
                    problems.append(f"{where}: {lo}..{hi} is not the plug-in's 0..1 (factor {factor}, offset {offset})")
                if abs((default - offset) / factor - float(p["default"])) > 1e-12:
                    problems.append(f"{where}: the default {default} is not the plug-in's {p['default']}")
            else:  # a knot's coordinate, in percent of the frame
                want = m["default"][0 if name.endswith("X") else 1]
                if factor != 100 or offset != 0 or default != want or not (lo <= 0 and hi >= 100):
                    problems.append(f"{where}: not percent of the frame defaulting to the module's {want}%")
    missing = set(plugin) - named
    if missing:
        problems.append(f"{xml}: the plug-in's {sorted(missing)} are not shown")


def check_gegl(gegl_path, module, problems):
    os.environ["GEGL_PATH"] = gegl_path
    import gi
    gi.require_version("Gegl", "0.4")
    from gi.repository import Gegl
    Gegl.init(None)
    props = {p.nick: p for p in Gegl.Operation.list_properties("vantorelle:flow")}
    if not props:
        problems.append("GEGL lists no properties of vantorelle:flow")
        return
    for name, m in module.items():
        if m["kind"] == "slider":
            p = props.get(name)
            if p is None:
                problems.append(f"vantorelle:flow has no property {name}")
                continue
            got = (p.minimum, p.maximum, p.default_value)
            if got != (m["min"], m["max"], m["default"]):
                problems.append(f"vantorelle:flow {name}: {got}, the module declares {m['min']}, {m['max']}, "
                                f"{m['default']}")
            # (The UI range, GEGL's own field of its double properties, is not reachable through
            # GObject introspection; the operation's source sets it to the module's slider range.)
        elif m["kind"] == "point":
            for axis, want in zip("XY", m["default"]):
                p = props.get(f"{name} {axis}")
                if p is None or p.default_value * 100 != want:
                    problems.append(f"vantorelle:flow {name} {axis}: not defaulting to the module's {want}%")
        elif m["kind"] == "checkbox":
            p = props.get(name)
            if p is None or int(p.default_value) != m["default"]:
                problems.append(f"vantorelle:flow {name}: not a boolean defaulting to {m['default']}")
        elif m["kind"] == "popup":
            p = props.get(name)
            if p is None:
                problems.append(f"vantorelle:flow has no property {name}")
                continue
            values = p.enum_class.__enum_values__
            nicks = [values[k].value_nick for k in sorted(values)]
            default = values[int(p.default_value)].value_nick
            if nicks != m["choices"] or default != m["default"]:
                problems.append(f"vantorelle:flow {name}: {nicks}, default {default}; "
                                f"the module declares {m['choices']}, {m['default']}")
    Gegl.exit()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vantorelle", required=True)
    ap.add_argument("--frei0r", required=True)
    ap.add_argument("--kdenlive", required=True)
    ap.add_argument("--gegl", default="")
    ap.add_argument("--gegl-system", default="")
    args = ap.parse_args()
    module = module_params(args.vantorelle)
    problems = []
    check_kdenlive(args.kdenlive, module, plugin_params(args.frei0r), problems)
    if args.gegl:
        check_gegl(":".join(p for p in (args.gegl, args.gegl_system) if p), module, problems)
    for p in problems:
        print(p, file=sys.stderr)
    if not problems:
        print("the editors' files and the GEGL properties match the plug-ins and the module")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
