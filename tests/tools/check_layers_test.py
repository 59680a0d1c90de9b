#!/usr/bin/env python3
"""tools/check-layers catches what it is for: on a copy of the product's
source folders, an include that goes up a room and an include cycle each
make it exit 1 naming them; on a small tree that keeps the rule it exits 0.

    check_layers_test.py SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ["host", "entry", "params", "render", "refhost", "renderer", "cli", "preview", "python/src", "plugins"]
SOURCE_NAMES = (".cpp", ".h", ".hpp", ".cc")


def run(tool, root):
    r = subprocess.run([sys.executable, tool, root], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def copy_product(source, into):
    for folder in FOLDERS:
        there = os.path.join(source, folder)
        if os.path.isdir(there):
            shutil.copytree(there, os.path.join(into, folder),
                            ignore=lambda d, names: [n for n in names if n == "build" or n.startswith(".")
                                                     or (os.path.isfile(os.path.join(d, n))
                                                         and not n.endswith(SOURCE_NAMES))])


def add_include(root, path, include):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
        f.write(f'#include "{include}"\n' + text)


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
        f.write(text)


failures = []


def expect(condition, what, output):
    if not condition:
        failures.append(f"{what}\n--- check-layers said:\n{output}")


def main():
    source = os.path.abspath(sys.argv[1])
    tool = os.path.join(source, "tools", "check-layers")
    upward = "renderer/base/text.cpp: includes renderer/job/plan.h: renderer/base/ may not include renderer/job/"
    with tempfile.TemporaryDirectory(prefix="check-layers-test-") as tmp:
        # A small tree that keeps the rule: nothing to report.
        clean = os.path.join(tmp, "clean")
        write(clean, "renderer/base/text.h", "#pragma once\n")
        write(clean, "renderer/base/text.cpp", '#include "renderer/base/text.h"\n')
        write(clean, "renderer/job/plan.h", '#pragma once\n#include "renderer/base/text.h"\n#include <vector>\n')
        code, out = run(tool, clean)
        expect(code == 0, f"a tree that keeps the rule: exit {code}, expected 0", out)

        # The same tree with one include going up.
        add_include(clean, "renderer/base/text.cpp", "renderer/job/plan.h")
        code, out = run(tool, clean)
        expect(code == 1, f"an upward include in the small tree: exit {code}, expected 1", out)
        expect(upward in out, "the upward include is not named", out)

        # The product's own folders, as they are, then with an upward include.
        product = os.path.join(tmp, "product")
        copy_product(source, product)
        _, before = run(tool, product)
        expect(upward not in before, "the upward include is reported before it was planted", before)
        add_include(product, "renderer/base/text.cpp", "renderer/job/plan.h")
        code, out = run(tool, product)
        expect(code == 1, f"an upward include in the product: exit {code}, expected 1", out)
        expect(upward in out, "the planted upward include is not named", out)

        # A fresh copy with a cycle inside one room (no rule broken, only the cycle).
        cyclic = os.path.join(tmp, "cyclic")
        copy_product(source, cyclic)
        _, before = run(tool, cyclic)
        a, b = "renderer/base/console", "renderer/base/uncleared_vector"
        cycles = [f"include cycle: {a} -> {b} -> {a}", f"include cycle: {b} -> {a} -> {b}"]
        expect(not any(c in before for c in cycles), "the cycle is reported before it was planted", before)
        add_include(cyclic, a + ".h", b + ".h")
        add_include(cyclic, b + ".h", a + ".h")
        code, out = run(tool, cyclic)
        expect(code == 1, f"an include cycle in the product: exit {code}, expected 1", out)
        expect(any(c in out for c in cycles), f"the planted cycle {a} <-> {b} is not named", out)
    for f in failures:
        print("FAIL:", f)
    print(f"check_layers_test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
