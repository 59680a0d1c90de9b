"""Sequences rendered across machines on Dask distributed.

The frames are split into chunks and each chunk is one Dask task: a worker
renders its frames in its own process through the module and writes each
frame atomically, so a frame on disk is always complete. A chunk whose worker
died is run again on another worker by the scheduler (up to the scheduler's
``distributed.scheduler.allowed-failures`` times). Chunks never share a frame
and the scheduler runs a task on one worker at a time, so no frame has two
writers at once. With ``resume`` the frames whose files exist are skipped.

The command is worked out where it is submitted, before the cluster is asked
for anything: file names are made absolute from the submitter's folder, and
the renderer's own plan (with the module, when it is on this machine too)
refuses what the renderer would refuse and names the frames it renders.
"""
import operator
import os
import time
import uuid
import warnings

from .. import FrameResult, RenderWarning, _vantorelle
from .chunks import cancel_run, forget_run, render_chunk, split, topic

__all__ = ["render_sequence", "render_command", "plan_command", "frames_text", "Plan", "DEFAULT_CHUNK"]

DEFAULT_CHUNK = 8

# The fields of a parsed command that name files.
_PATH_FIELDS = ("input", "output", "st_map", "uv_offset", "color_config", "module")


def _runs(frames):
    """Runs of frames rising or falling by one, as [first, ..., last] lists."""
    runs = []
    for f in frames:
        if runs and len(runs[-1]) == 1 and abs(f - runs[-1][0]) == 1:
            runs[-1].append(f)
        elif runs and len(runs[-1]) > 1 and f - runs[-1][-1] == runs[-1][1] - runs[-1][0]:
            runs[-1].append(f)
        else:
            runs.append([f])
    return runs


def _parts(frames):
    parts = []
    for run in _runs(frames):
        if len(run) == 2:  # two frames are no range
            parts += [str(run[0]), str(run[1])]
        else:
            parts.append(str(run[0]) if len(run) == 1 else f"{run[0]}-{run[-1]}")
    return parts


def frames_text(frames):
    """``frames 5, 31`` or ``frames 1-4, 9-12``: a list of frame numbers with
    runs (rising or falling by one) as ranges."""
    return ("frame " if len(frames) == 1 else "frames ") + ", ".join(_parts(frames))


def _absolute(path, folder):
    """``path`` from ``folder``; '.' parts dropped, '..' kept (a link's
    parent is not the folder the name's text shows)."""
    if not path or os.path.isabs(path):
        return path
    return os.path.join(folder, *[p for p in path.split("/") if p not in ("", ".")])


def _folder():
    """This process's folder as the shell names it ($PWD, when it is this
    folder: a shared folder reached through a link keeps the link's name,
    which the workers know it by), else as the system does."""
    logical = os.environ.get("PWD", "")
    try:
        if os.path.isabs(logical) and os.path.samefile(logical, "."):
            return logical
    except OSError:
        pass
    return os.getcwd()


def _rewrites(token, value, target):
    if token == value:
        yield target
    if token.startswith("-") and token.endswith("=" + value):
        yield token[:-len(value)] + target
    if token.startswith("-") and not token.startswith("--") and token[2:] == value:
        yield token[:2] + target  # -oNAME


def _parse(argv):
    try:
        return _vantorelle.parse_command(argv)
    except ValueError:
        return None


def absolute_command(argv, folder=None):
    """``argv`` with every file it names (INPUT, -o, the maps, the colour
    config, the module) absolute from ``folder`` (default: this process's).
    Each name is found by the renderer's own parser: a token is rewritten
    only where the command parsed again differs in that name alone."""
    folder = folder or _folder()
    argv = list(argv)
    parsed = _vantorelle.parse_command(argv)
    for field in _PATH_FIELDS:
        target = _absolute(parsed[field], folder)
        if target == parsed[field]:
            continue
        wanted = dict(parsed, **{field: target})
        for i, token in enumerate(argv):
            trial = next((t for t in (argv[:i] + [c] + argv[i + 1:] for c in _rewrites(token, parsed[field], target))
                          if _parse(t) == wanted), None)
            if trial is not None:
                argv, parsed = trial, wanted
                break
        else:
            raise ValueError(f"{parsed[field]!r}: cannot make the name absolute in the command")
    return argv


class Plan:
    """A command ready for the cluster: ``argv`` with absolute names, the
    ``frames`` to render, the renderer's ``notes`` (missing frames, channels
    left out) and the patterns written (``output``, ``st_map``,
    ``uv_offset``; empty when not asked for)."""

    def __init__(self, argv, frames, notes, output, st_map, uv_offset, literal_names, size=None):
        self.argv, self.frames, self.notes = argv, frames, notes
        self.output, self.st_map, self.uv_offset = output, st_map, uv_offset
        self.literal_names = literal_names
        self.size = size  # (width, height) of each image written, None when not known here
        self.skipped_as_done = []

    def outputs(self):
        """(what, pattern) of each output."""
        named = (("images", self.output), ("ST maps", self.st_map), ("UV offsets", self.uv_offset))
        return [(what, pattern) for what, pattern in named if pattern]

    def done(self, frame):
        """Every file of ``frame`` is on disk whole: it opens and reads to its
        last pixel, and the images are of the size this command writes (a
        0-byte or cut-off file left by a killed worker is not done)."""
        width, height = self.size or (0, 0)
        for what, pattern in self.outputs():
            path = _vantorelle.frame_file(pattern, frame, self.literal_names)
            if not os.path.exists(path):
                return False
            if not (_vantorelle.whole_image(path, width, height) if what == "images" else _vantorelle.whole_image(path)):
                return False
        return True


def _here(module):
    from .. import Effect
    try:
        return Effect(module)
    except OSError:
        return None  # the workers' module is not on this machine: they check the command


def plan_command(argv, *, resume=False, module=None, folder=None):
    """Works ``argv`` (the renderer's ``render`` command line) out for the
    cluster without rendering: raises ValueError for what the renderer would
    refuse (and for a movie output, which chunks cannot write), OSError for
    an input it cannot read. Returns a Plan."""
    argv = [str(a) for a in argv]
    command = _vantorelle.parse_command(argv)
    if command["movie_output"]:
        stem, _ = os.path.splitext(command["output"])
        raise ValueError(
            f"-o {command['output']}: the farm writes frames, each chunk its own, and cannot write one movie; "
            f"render a sequence (-o {stem}.####.exr), then make the movie from it "
            f"(vantorelle render {stem}.####.exr -o {command['output']})")
    if command["frames"] is None:
        raise ValueError("--frames is required: the frames to spread over the cluster (for example --frames 1-48)")
    argv = absolute_command(argv, folder)
    command = _vantorelle.parse_command(argv)
    effect = _here(module)
    if effect is None:
        plan = Plan(argv, command["frames"], [], command["output"], command["st_map"], command["uv_offset"],
                    command["literal_names"])
    else:
        planned = effect._engine.plan_command(argv)
        plan = Plan(argv, planned["frames"], planned["notes"], planned["output"], planned["st_map"],
                    planned["uv_offset"], command["literal_names"], (planned["width"], planned["height"]))
    if resume:
        done = {f for f in plan.frames if plan.done(f)}
        plan.skipped_as_done = [f for f in plan.frames if f in done]
        plan.frames = [f for f in plan.frames if f not in done]
    return plan


def _run(plan, client, chunk, progress, module, log=None):
    """Renders ``plan`` on the cluster. ``progress(done, total, results,
    frames)`` as each chunk finishes; ``log`` (a function of one line) hears
    the chunks retried or failed and, on Ctrl-C, what was left. Returns the
    FrameResults in frame order."""
    chunks = split(plan.frames, chunk)
    if not chunks:
        return []
    run = uuid.uuid4().hex[:8]
    say = log or (lambda line: None)
    starts = {}  # key -> workers it started on

    def started(event):
        _, msg = event
        workers = starts.setdefault(msg["key"], [])
        workers.append(msg["worker"])
        if len(workers) > 1:
            # The scheduler runs a started chunk again only when its worker has gone.
            say(f"retry: {frames_text(msg['frames'])}: the worker {workers[-2]} was lost while rendering them (it "
                f"died or left the cluster); rendering them again on {msg['worker']} (attempt {len(workers)})")

    client.subscribe_topic(topic(run), started)
    keys = [f"vantorelle-{c[0]}-{c[-1]}-{run}" for c in chunks]
    # pure=False: a re-run is a new task, never a cached result.
    futures = [client.submit(render_chunk, plan.argv, c, module, run, k, key=k, pure=False)
               for c, k in zip(chunks, keys)]
    frames_of = dict(zip(keys, chunks))
    from distributed import as_completed
    results = []
    try:
        for done, future in enumerate(as_completed(futures), 1):
            try:
                chunk_results = [FrameResult(*r) for r in future.result()]
            except Exception as e:
                say(f"failed: {frames_text(frames_of[future.key])}: {e}; the other chunks are cancelled")
                raise
            results.extend(chunk_results)
            if progress:
                progress(done, len(chunks), chunk_results, frames_of[future.key])
    except BaseException as e:  # a chunk failed, or Ctrl-C: the chunks in flight stop too, not only those waiting
        client.cancel(futures)
        try:
            client.run(cancel_run, run)  # returns once the chunks in flight have stopped
        except Exception as gone:  # a worker gone meanwhile: what is on disk is still whole
            say(f"cancelling: {gone}")
        if isinstance(e, KeyboardInterrupt):
            on_disk = {f for f in plan.frames if plan.done(f)}
            whole = [f for f in plan.frames if f in on_disk]
            left = [f for f in plan.frames if f not in on_disk]
            say("interrupted: the chunks in flight were stopped; "
                + (f"{frames_text(whole)} on disk, whole" if whole else "no frame of this run was written")
                + (f"; {frames_text(left)} not written (run again with --resume to render them)" if left else ""))
        raise
    finally:
        client.unsubscribe_topic(topic(run))
        try:
            client.run(forget_run, run)
        except Exception:  # the cluster going away: its workers' Effects go with it
            pass
    return sorted(results)


def _say_notes(plan, log):
    """The renderer's warnings to ``log``, else as Python warnings."""
    for note in plan.notes:
        if log:
            log(f"warning: {note}")
        else:
            warnings.warn(note, RenderWarning, stacklevel=3)


def _progress_adapter(progress):
    if progress is None:
        return None
    return lambda done, total, results, frames: progress(done, total, results)


def render_command(argv, *, client, chunk=DEFAULT_CHUNK, resume=False, progress=None, module=None, log=None):
    """Renders the renderer's ``render`` command line ``argv`` (INPUT, -o
    OUTPUT, --frames A-B and any other of its options) on the cluster of
    ``client``; relative names are taken from this process's folder.
    ``progress(done, total, results)`` is called as each chunk finishes,
    ``log(line)`` for the renderer's warnings (else they are Python
    warnings), a chunk retried or failed and what Ctrl-C left. Returns a
    FrameResult per frame rendered, in frame order."""
    module = _absolute(os.fspath(module), _folder()) if module else None
    plan = plan_command(argv, resume=resume, module=module)
    _say_notes(plan, log)
    return _run(plan, client, chunk, _progress_adapter(progress), module, log)


def render_sequence(input_pattern, output_pattern, frames, *, client, chunk=DEFAULT_CHUNK, resume=False,
                    progress=None, module=None, log=None, quality="high", depth=None, region=None, downsample=1,
                    pixel_aspect=(1, 1), threads=0, keys=None, **controls):
    """Renders ``frames`` ("1-48" or "1-3,5" as the renderer takes them, or
    a list of frame numbers) of ``input_pattern`` (None: the test card) into
    ``output_pattern`` on the cluster of ``client``, in chunks of ``chunk``
    frames, with the controls and options of vantorelle.render_file.
    ``progress(done, total, results)`` is called as each chunk finishes,
    ``log(line)`` as for render_command. Returns a FrameResult per frame."""
    from .._options import as_operand, render_args
    if not isinstance(frames, str):
        frame_list = [operator.index(f) for f in frames]
        if not frame_list:
            return []
        frames = ",".join(_parts(frame_list))
    args = render_args(controls, quality=quality, depth=depth, region=region, downsample=downsample,
                       pixel_aspect=pixel_aspect, threads=threads, keys=keys)
    # The exact frames as the renderer's list: the plan checks and names them.
    argv = args + [f"--output={os.fspath(output_pattern)}", f"--frames={frames}"]
    if input_pattern is not None:
        argv.append(as_operand(input_pattern))
    module = _absolute(os.fspath(module), _folder()) if module else None
    plan = plan_command(argv, resume=resume, module=module)
    _say_notes(plan, log)
    return _run(plan, client, chunk, _progress_adapter(progress), module, log)


def elapsed_text(seconds):
    """h:mm:ss."""
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def progress_line(frames, done, total, frames_done, frames_total, elapsed):
    """A chunk's log line: an ISO time stamp, its frames, the chunks and
    frames done, the percent, and the time taken and left."""
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    percent = 100.0 * frames_done / frames_total if frames_total else 100.0
    left = elapsed / frames_done * (frames_total - frames_done) if frames_done else 0.0
    return (f"{stamp} {frames_text(frames)} done (chunk {done}/{total}): {frames_done}/{frames_total} frames, "
            f"{percent:.1f}%, elapsed {elapsed_text(elapsed)}, left {elapsed_text(left)}")
