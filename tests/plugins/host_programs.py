#!/usr/bin/python3
"""The plug-ins run by the real programs (ffmpeg, melt, gst-launch-1.0, gegl),
their frames compared with what `vantorelle render` makes of the same input
frames and controls.
    host_programs.py HOST --vantorelle BIN --frei0r DIR --gegl DIR --work DIR
HOST is one of the groups: ffmpeg, melt, melt-instances, gstreamer, gegl,
missing-module, leaks (melt under valgrind). Exits 1 naming every case that failed."""
import argparse
import os
import shutil
import subprocess
import sys

# Controls as each host takes them beside the same controls for the renderer.
# frei0r doubles span the module's valid range (Amount -1600..1600, Falloff
# 0..10) over 0..1; the fractions here are exact in binary, so the values on
# the right are exactly what the plug-in hands the module.
FFMPEG_CASES = [
    # name, size, frei0r parameters (in order), renderer options, alpha ramp
    ("defaults", "128x72", "", [], False),
    ("two knots, high antialiasing", "128x72", "n|0.3|0.4|0.515625|0.7|0.6|0.4875|y|high|0.1|high",
     ["--knot1", "38.4,28.8", "--amount1", "50", "--knot2", "89.6,43.2", "--amount2", "-40",
      "--antialiasing", "high"], False),
    ("finer, no tiling, draft, falloff, translucent", "256x144",
     "y|0.5|0.5|0.6|0.125|0.875|0.4375|n|low|0.25|draft",
     ["--finer", "on", "--knot1", "128,72", "--amount1", "320", "--knot2", "32,126", "--amount2", "-200",
      "--tile-edges", "off", "--antialiasing", "low", "--falloff", "2.5", "--quality", "draft"], True),
    # A fraction typed in decimals is not exact in binary: it still lands on the Amount it names.
    ("decimal fraction", "112x40", "n|0.3|0.4|0.5125", ["--knot1", "33.6,16", "--amount1", "40"], False),
    ("out of range clamped, knot outside the frame", "64x48", "n|-0.5|1.25|1.5|0.5|0.5|0.5|y|medium|0.1|high",
     ["--knot1", "-32,60", "--amount1", "1600"], False),
]

MELT_KEYS = ("keyed amount", "123x77", ["3=0=0.5;11=0.515625", "Knot 2 X=0=0.75;11=0.25", "Amount 2=0.484375",
                              "Antialiasing=high"],
             ["--key", "amount1@1=0", "--key", "amount1@12=50", "--key", "knot2@1=92.25,57.75",
              "--key", "knot2@12=30.75,57.75", "--amount2", "-50", "--antialiasing", "high"])

GST_CASES = [
    # name, width, height, element properties, renderer options
    ("knots and amounts", 128, 72,
     ["amount-1=0.515625", "knot-1-x=0.25", "knot-1-y=0.5", "amount-2=0.46875", "antialiasing=high"],
     ["--amount1", "50", "--knot1", "32,36", "--amount2", "-100", "--antialiasing", "high"]),
    ("odd size, draft", 99, 51, ["amount-1=0.53125", "quality=draft", "tile-edges=false"],
     ["--amount1", "100", "--knot1", "24.75,12.75", "--quality", "draft", "--tile-edges", "off"]),
]

GEGL_CASES = [
    # name, operation properties, renderer options
    ("defaults", [], []),
    ("knots, amounts, falloff", ["amount1=50", "knot1-x=0.25", "knot1-y=0.5", "amount2=-30", "falloff=1.5",
                                 "antialiasing=high"],
     ["--amount1", "50", "--knot1", "24,24", "--amount2", "-30", "--falloff", "1.5", "--antialiasing", "high"]),
    ("draft, finer, no tiling", ["amount1=-80", "finer=true", "tile-edges=false", "quality=draft"],
     ["--amount1", "-80", "--finer", "on", "--tile-edges", "off", "--quality", "draft"]),
]


def run(cmd, env=None, what=None):
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, errors="replace")
    if r.returncode != 0:
        raise AssertionError(f"{what or cmd[0]} failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr[-3000:]}")
    return r


def raw_rgba(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          capture_output=True, check=True).stdout


def same_frames(got, want, label):
    a, b = raw_rgba(got), raw_rgba(want)
    if len(a) != len(b):
        raise AssertionError(f"{label}: {got} holds {len(a)} bytes, {want} {len(b)}")
    bad = sum(1 for x, y in zip(a, b) if x != y)
    if bad:
        worst = max(abs(x - y) for x, y in zip(a, b))
        raise AssertionError(f"{label}: {bad} channel values differ (up to {worst}) between {got} and {want}")


def differs(a_path, b_path):
    return raw_rgba(a_path) != raw_rgba(b_path)


class Hosts:
    def __init__(self, args):
        self.vantorelle = args.vantorelle
        self.frei0r = args.frei0r
        self.gegl = args.gegl
        self.gegl_system = args.gegl_system
        self.work = args.work
        # GEGL_PATH replaces GEGL's own folder, whose operations (file loaders and savers) are needed too.
        gegl_path = ":".join(p for p in (self.gegl, args.gegl_system) if p)
        self.env = dict(os.environ, FREI0R_PATH=self.frei0r, GEGL_PATH=gegl_path)

    def folder(self, name):
        d = os.path.join(self.work, name.replace(" ", "_").replace(",", ""))
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def render(self, d, pattern, frames, options, out="want##.png", extra=()):
        run([self.vantorelle, "render", os.path.join(d, pattern), "--frames", frames, "-o", os.path.join(d, out),
             *extra, *options], what="vantorelle render")

    # ffmpeg: a generated clip through -vf frei0r=vantorelle, frame for frame.
    def ffmpeg(self):
        for name, size, params, options, translucent in FFMPEG_CASES:
            d = self.folder("ffmpeg_" + name)
            source = f"testsrc=size={size}:rate=24,format=rgba"
            if translucent:
                source += ",geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'"
            run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "3", "-pix_fmt", "rgba",
                 os.path.join(d, "in%02d.png")])
            f = "frei0r=vantorelle" + (":" + params if params else "")
            r = run(["ffmpeg", "-v", "error", "-i", os.path.join(d, "in%02d.png"), "-vf", f, "-pix_fmt", "rgba",
                     os.path.join(d, "got%02d.png")], env=self.env)
            if r.stdout:
                raise AssertionError(f"{name}: the plug-in wrote to standard output: {r.stdout[:200]!r}")
            self.render(d, "in##.png", "1-3", options)
            for i in (1, 2, 3):
                same_frames(os.path.join(d, f"got{i:02d}.png"), os.path.join(d, f"want{i:02d}.png"), name)
            if options and not differs(os.path.join(d, "got01.png"), os.path.join(d, "in01.png")):
                raise AssertionError(f"{name}: the frame came out unchanged")
            print(f"ffmpeg: {name}: ok")

    def melt_profile(self, d, w, h):
        p = os.path.join(d, "profile")
        with open(p, "w") as f:
            f.write(f"description=test\nframe_rate_num=24\nframe_rate_den=1\nwidth={w}\nheight={h}\nprogressive=1\n"
                    f"sample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num={w}\ndisplay_aspect_den={h}\n"
                    "colorspace=709\n")
        return p

    def clip(self, d, size, frames):
        clip = os.path.join(d, "clip.mov")
        run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size={size}:rate=24", "-frames:v", str(frames),
             "-c:v", "png", "-pix_fmt", "rgba", clip])
        run(["ffmpeg", "-v", "error", "-i", clip, "-pix_fmt", "rgba", os.path.join(d, "in%02d.png")])
        return clip

    # melt: MLT's animated property moves the effect; first, middle and last frame.
    def melt(self):
        name, size, props, options = MELT_KEYS
        d = self.folder("melt")
        w, h = size.split("x")
        clip = self.clip(d, size, 12)
        run(["melt", "-silent", "-profile", self.melt_profile(d, w, h), clip, "-filter", "frei0r.vantorelle", *props,
             "-consumer", "avformat:" + os.path.join(d, "got%02d.png"), "vcodec=png", "pix_fmt=rgba"], env=self.env)
        self.render(d, "in##.png", "1-12", options)
        for i in (1, 6, 12):
            same_frames(os.path.join(d, f"got{i:02d}.png"), os.path.join(d, f"want{i:02d}.png"), f"{name} frame {i}")
        if not differs(os.path.join(d, "got12.png"), os.path.join(d, "got06.png")):
            raise AssertionError(f"{name}: frames 6 and 12 are the same: the keyframes did not move the effect")
        print(f"melt: {name}: ok")

    # Two instances of the filter in one run, frames rendered on four threads.
    def melt_instances(self):
        d = self.folder("melt_instances")
        clip = self.clip(d, "160x90", 8)
        props = ["Amount 1=0.53125", "Knot 1 X=0.5", "Knot 1 Y=0.5", "Amount 2=0.46875"]
        run(["melt", "-silent", "-profile", self.melt_profile(d, 160, 90),
             clip, "-attach-clip", "frei0r.vantorelle", *props, clip, "-attach-clip", "frei0r.vantorelle", *props,
             "-consumer", "avformat:" + os.path.join(d, "got%02d.png"), "vcodec=png", "pix_fmt=rgba",
             "real_time=-4"], env=self.env)
        self.render(d, "in##.png", "1-8", ["--amount1", "100", "--knot1", "80,45", "--amount2", "-100"])
        for i in range(1, 9):
            same_frames(os.path.join(d, f"got{i:02d}.png"), os.path.join(d, f"want{i:02d}.png"), f"first, frame {i}")
            same_frames(os.path.join(d, f"got{i + 8:02d}.png"), os.path.join(d, f"want{i:02d}.png"),
                        f"second, frame {i}")
        print("melt: two instances on four threads: ok")

    # gst-launch-1.0: videotestsrc through frei0r-filter-vantorelle.
    def gstreamer(self):
        for name, w, h, props, options in GST_CASES:
            d = self.folder("gst_" + name)
            src = ["videotestsrc", "num-buffers=3", "pattern=smpte", "!",
                   f"video/x-raw,format=RGBA,width={w},height={h},framerate=24/1", "!"]
            sink = ["pngenc", "!", "multifilesink"]
            run(["gst-launch-1.0", "-q", *src, *sink, "location=" + os.path.join(d, "in%02d.png"), "index=1"],
                env=self.env)
            run(["gst-launch-1.0", "-q", *src, "frei0r-filter-vantorelle", *props, "!", "videoconvert", "!",
                 "video/x-raw,format=RGBA", "!", *sink, "location=" + os.path.join(d, "got%02d.png"), "index=1"],
                env=self.env)
            self.render(d, "in##.png", "1-3", options)
            for i in (1, 2, 3):
                same_frames(os.path.join(d, f"got{i:02d}.png"), os.path.join(d, f"want{i:02d}.png"), name)
            print(f"gstreamer: {name}: ok")

    # A module missing or damaged: said once on standard error with its path,
    # frames unchanged, the host's run succeeds.
    def missing_module(self):
        plugin = os.path.join(self.frei0r, "vantorelle.so")
        for name, module in (("missing", None), ("damaged", b"not a module\n" * 100)):
            d = self.folder("module_" + name)
            lone = os.path.join(d, "frei0r-1")
            os.makedirs(lone)
            shutil.copy(plugin, lone)
            if module is not None:
                with open(os.path.join(lone, "libqvvantorelle.so"), "wb") as f:
                    f.write(module)
            run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=24", "-frames:v", "4",
                 "-pix_fmt", "rgba", os.path.join(d, "in%02d.png")])
            env = dict(self.env, FREI0R_PATH=lone)
            r = run(["ffmpeg", "-v", "error", "-i", os.path.join(d, "in%02d.png"), "-vf",
                     "frei0r=vantorelle:n|0.5|0.5|0.6", "-pix_fmt", "rgba", os.path.join(d, "got%02d.png")], env=env)
            lines = [l for l in r.stderr.splitlines() if "vantorelle" in l]
            want = os.path.join(os.path.realpath(lone), "libqvvantorelle.so")
            if len(lines) != 1 or want not in lines[0]:
                raise AssertionError(f"{name} module: expected one line naming {want}, got {r.stderr!r}")
            for i in range(1, 5):
                same_frames(os.path.join(d, f"got{i:02d}.png"), os.path.join(d, f"in{i:02d}.png"),
                            f"{name} module, frame {i}")
            print(f"{name} module: {lines[0]}: ok")


def gegl_op(self):
    import numpy
    import OpenImageIO as oiio

    def pixels(path):
        buf = oiio.ImageBuf(path)
        if buf.has_error or buf.spec().nchannels != 4:
            raise AssertionError(f"{path}: not an RGBA image ({buf.geterror()})")
        return buf.get_pixels(oiio.FLOAT)

    d0 = self.folder("gegl")
    source = os.path.join(d0, "in.exr")
    # Straight colour over varying alpha, stored premultiplied as EXR holds it.
    run(["oiiotool", "--pattern", "checker:width=8:height=8:color1=1,0.2,0.1,1:color2=0.1,0.4,0.9,0.6", "96x48", "4",
         "--pattern", "fill:topleft=1,1,1,1:topright=0.5,0.5,0.5,0.5:bottomleft=1,1,1,0.25:bottomright=1,1,1,1",
         "96x48", "4", "--mul", "--premult", "-d", "float", "-o", source])
    info = run(["gegl", "--info", "vantorelle:flow"], env=self.env).stdout
    if "amount1" not in info or "knot1-x" not in info:
        raise AssertionError(f"gegl --info vantorelle:flow does not describe the operation: {info!r}")
    for name, props, options in GEGL_CASES:
        d = self.folder("gegl_" + name)
        got, want = os.path.join(d, "got.exr"), os.path.join(d, "want.exr")
        r = run(["gegl", source, "-o", got, "--", "vantorelle:flow", *props], env=self.env)
        if r.stderr.strip():
            raise AssertionError(f"{name}: gegl said {r.stderr!r}")
        run([self.vantorelle, "render", source, "-o", want, "--depth", "float", *options], what="vantorelle render")
        a, b = pixels(got), pixels(want)
        if a.shape != b.shape:
            raise AssertionError(f"{name}: {got} is {a.shape}, {want} {b.shape}")
        worst = float(numpy.abs(a - b).max())
        # The same float path on both sides (divided by alpha, rendered, multiplied again): exact.
        if worst != 0.0:
            raise AssertionError(f"{name}: {got} and {want} differ by up to {worst}")
        if options and numpy.array_equal(a, pixels(source)):
            raise AssertionError(f"{name}: the image came out unchanged")
        print(f"gegl: {name}: ok")

    # The operation alone, no module beside it or in the installed places: said once, the image unchanged.
    d = self.folder("gegl_missing_module")
    lone = os.path.join(d, "gegl")
    os.makedirs(lone)
    shutil.copy(os.path.join(self.gegl, "vantorelle-gegl.so"), lone)
    got = os.path.join(d, "got.exr")
    env = dict(self.env, GEGL_PATH=":".join(p for p in (lone, self.gegl_system) if p))
    r = run(["gegl", source, "-o", got, "--", "vantorelle:flow", "amount1=50"], env=env)
    lines = [l for l in r.stderr.splitlines() if "vantorelle" in l]
    want = os.path.join(os.path.realpath(lone), "libqvvantorelle.so")
    if len(lines) != 1 or want not in lines[0]:
        raise AssertionError(f"missing module: expected one line naming {want}, got {r.stderr!r}")
    if not numpy.array_equal(pixels(got), pixels(source)):
        raise AssertionError("missing module: the image did not pass through unchanged")
    print(f"gegl: missing module: {lines[0][:100]}...: ok")


Hosts.gegl_op = gegl_op


def memory_errors(valgrind_log):
    """The error reports of a valgrind log, each as the text of its block (its kind and its stack)."""
    import re
    blocks, block = [], []
    for line in valgrind_log.splitlines():
        body = re.sub(r"^==\d+==\s?", "", line)
        if not body.strip():
            if block:
                blocks.append("\n".join(block))
            block = []
        else:
            block.append(body)
    if block:
        blocks.append("\n".join(block))
    kinds = ("Invalid read", "Invalid write", "uninitialised", "Invalid free", "Mismatched free")
    return [b for b in blocks if any(k in b.splitlines()[0] for k in kinds)]


def leaks(self):
    """A long melt run under valgrind: what it reports lost is the same with the filter as without it (MLT's own
    allocations at start and exit), so the filter keeps nothing over a thousand frames."""
    import re
    d = self.folder("leaks")
    clip = os.path.join(d, "clip.mov")
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x18:rate=24", "-frames:v", "1000",
         "-c:v", "png", "-pix_fmt", "rgba", clip])
    profile = self.melt_profile(d, 32, 18)
    lost = {}
    for name, filt in (("without", []), ("with", ["-attach-clip", "frei0r.vantorelle", "Amount 1=0=0.5;999=0.6",
                                                  "Knot 1 X=0.4", "Quality=high"])):
        log = os.path.join(d, f"valgrind-{name}.log")
        run(["valgrind", "--leak-check=full", f"--log-file={log}", "melt", "-silent", "-profile", profile, clip, *filt,
             "-consumer", "avformat:" + os.path.join(d, f"{name}.mov"), "vcodec=ffv1", "real_time=-2"], env=self.env)
        text = open(log).read()
        # Errors in our code (the plug-in, the reference host, the module) fail; melt's and its libraries' own
        # (some machines' builds of them report some under valgrind) are theirs, with the filter or without.
        ours = [b for b in memory_errors(text) if re.search(r"vantorelle|refhost|qvvantorelle", b)]
        if ours:
            raise AssertionError(f"valgrind reports memory errors in our code {name} the filter: {log}\n{ours[0]}")
        got = {}
        for kind in ("definitely", "indirectly"):
            m = re.search(rf"{kind} lost: ([\d,]+) bytes", text)
            got[kind] = int(m.group(1).replace(",", "")) if m else 0
        lost[name] = got
    if lost["with"]["definitely"] > lost["without"]["definitely"] or \
            lost["with"]["indirectly"] > lost["without"]["indirectly"]:
        raise AssertionError(f"more memory lost with the filter than without over 1000 frames: {lost}")
    print(f"leaks: lost with the filter {lost['with']}, without {lost['without']}: ok")


Hosts.leaks = leaks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("--vantorelle", required=True)
    ap.add_argument("--frei0r", required=True)
    ap.add_argument("--gegl", default="")
    ap.add_argument("--gegl-system", default="")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    hosts = Hosts(args)
    groups = {"ffmpeg": hosts.ffmpeg, "melt": hosts.melt, "melt-instances": hosts.melt_instances,
              "gstreamer": hosts.gstreamer, "missing-module": hosts.missing_module,
              "leaks": hosts.leaks}
    groups["gegl"] = hosts.gegl_op
    try:
        groups[args.host]()
    except AssertionError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
