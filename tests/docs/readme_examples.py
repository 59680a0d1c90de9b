#!/usr/bin/python3
"""Runs the shell examples of README.md and cli/README.md as they are written.

readme_examples.py SOURCE_DIR BUILD_DIR SCRATCH_DIR

Every shell block is read from the files themselves, so an example cannot
drift from what runs. Each block runs with bash -e in a scratch folder where
build/linux is the build tree and `vantorelle` is on PATH, on small inputs
made first under the placeholder names the examples use (PLACEHOLDERS), with
the long frame ranges shortened (SHORTER). After a block, every file it names
with -o (or as a map) must exist. Blocks that need what a test cannot have
are listed in SKIPPED with the reason; a block neither run nor skipped fails
the test, so a new example must be placed in one or the other.
"""
import os
import re
import shutil
import subprocess
import sys

# The names the examples use for the user's own files, and how each is made
# here (small, so the blocks run in seconds). Run in order, in the scratch folder.
PLACEHOLDERS = [
    ("photo.png", "vantorelle render -o photo.png --downsample 4"),  # the test card, 480 x 270
    ("plate.####.exr", "vantorelle render -o plate.####.exr --frames 1-4 --downsample 8"),
    ("plate.####.png", "vantorelle render -o plate.####.png --frames 1-4 --downsample 8 --depth 8"),
    ("in.mov", "build/linux/bin/make_test_clip in.mov --frames 4"),
    ("in.exr", "vantorelle render -o in.exr --downsample 8 --depth float"),
    ("plate.png", "vantorelle render -o plate.png --downsample 8"),
]

# Frame ranges shortened where an example renders a whole shot (the keys at
# its last frame move with it).
SHORTER = [
    (r"--frames 1-480\b", "--frames 1-4"), (r"@480=", "@4="),
    (r"--frames 1-48\b", "--frames 1-4"), (r"@48=", "@4="),
    (r"\bnum-buffers=48\b", "num-buffers=4"),
]

# The first line of each block not run, and why.
SKIPPED = {
    "make demo": "the machine's set-up itself: make fresh-check runs it on a new Debian root",
    "make deb && sudo apt-get install": "installs into /usr as root; ctest -R install checks the installed tree",
    "build/linux/bin/vantorelle preview photo.png":
        "a server that runs until Ctrl-C, for a browser: the preview's browser test covers the page",
    "/usr/bin/dask-scheduler --port 8786 &": "needs a cluster of machines (the --local block runs the same farm)",
    "#!/bin/bash": "a Slurm batch script: needs sbatch and a cluster",
}


def blocks(path):
    """The text of each shell block of the file: fenced ```sh, ```bash or
    ``` alone (the README's first block); ```text, ```python are not."""
    found, current, shell = [], None, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            fence = line.rstrip()
            if current is None and fence.startswith("```"):
                current, shell = [], fence[3:].strip() in ("", "sh", "bash")
            elif current is not None and fence == "```":
                if shell:
                    found.append("".join(current))
                current = None
            elif current is not None:
                current.append(line)
    return found


def written(block):
    """The files a block says it writes: -o, --st-map and --uv-offset targets, on the lines that write (not
    those with --dry-run, which writes nothing, or a refusal shown with `|| echo`)."""
    names = []
    for line in block.splitlines():
        if "--dry-run" in line or "|| echo" in line:
            continue
        for m in re.finditer(r"(?:^|\s)(?:-o|--st-map|--uv-offset)\s+(\S+)", line):
            names.append(m.group(1))
    return [n for n in names if not n.startswith("$")]


def exists(name, folder):
    path = os.path.join(folder, name)
    if "####" in name:
        head, tail = os.path.split(path)
        pattern = re.compile(re.escape(tail).replace("\\#\\#\\#\\#", r"-?\d{4,}") + "$")
        return os.path.isdir(head) and any(pattern.match(f) for f in os.listdir(head))
    return os.path.isfile(path)


def main():
    source, build, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(os.path.abspath(build), os.path.join(scratch, "build", "linux"))
    env = dict(os.environ)
    env["PATH"] = os.path.join(os.path.abspath(build), "bin") + os.pathsep + env.get("PATH", "")
    env["PYTHONPATH"] = os.path.join(os.path.abspath(build), "python")
    env.pop("OCIO", None)

    def run(script, what):
        r = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=scratch, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                           timeout=600)
        return r.returncode, r.stdout

    for name, command in PLACEHOLDERS:
        code, out = run(command, name)
        if code != 0:
            print(f"making {name} failed:\n{out}")
            return 1

    failures, ran, skipped_seen = [], 0, set()
    for readme in ("README.md", "cli/README.md"):
        for block in blocks(os.path.join(source, readme)):
            first = next(line for line in block.splitlines() if line.strip() and not line.startswith("# ")
                         or line.startswith("#!"))
            reason = next((why for start, why in SKIPPED.items() if first.startswith(start)), None)
            if reason:
                skipped_seen.add(first)
                print(f"{readme}: skipped `{first[:60]}`: {reason}")
                continue
            script = block
            for pattern, replacement in SHORTER:
                script = re.sub(pattern, replacement, script)
            code, out = run(script, readme)
            ran += 1
            missing = [n for n in written(script) if not exists(n, scratch)]
            if code != 0 or missing:
                failures.append(f"{readme}: the block starting `{first}` "
                                f"{'exited ' + str(code) if code else 'left out ' + ', '.join(missing)}:\n{out}")
            else:
                print(f"{readme}: ran `{first[:60]}`")
    unused = [s for s in SKIPPED if not any(f.startswith(s) for f in skipped_seen)]
    if unused:
        failures.append(f"skip entries that match no block (remove them): {unused}")
    for f in failures:
        print(f)
    print(f"{ran} blocks ran, {len(skipped_seen)} skipped, {len(failures)} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
