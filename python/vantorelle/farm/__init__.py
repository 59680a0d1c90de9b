"""Sequences rendered across machines on Dask distributed.

The frames are split into chunks and each chunk is one Dask task: a worker
renders its frames in its own process through the module and writes each
frame atomically, so a frame on disk is always complete. A chunk whose worker
died is run again on another worker by the scheduler (up to the scheduler's
``distributed.scheduler.allowed-failures`` times). Chunks never share a frame
and the scheduler runs a task on one worker at a time, so no frame has two
writers at once. With ``resume`` the frames whose file exists are skipped.
"""
import os
import uuid

from .. import FrameResult, _vantorelle
from .._options import as_operand, render_args
from .chunks import render_chunk, split

__all__ = ["render_sequence", "render_command", "DEFAULT_CHUNK"]

DEFAULT_CHUNK = 8


def _missing(frames, output, literal_names):
    return [f for f in frames if not os.path.exists(_vantorelle.frame_file(output, f, literal_names))]


def _check(argv, module):
    """Refuses a command the renderer would refuse (an unknown option, a value
    outside its range) before anything is sent to the cluster, with the
    module here when it is here too."""
    from .. import Effect
    try:
        effect = Effect(module)
    except OSError:
        return  # the workers' module is not on this machine: they check it
    effect._engine.check_command(argv)


def _run(argv, frames, command, client, chunk, resume, progress, module):
    _check(argv, module)
    if resume:
        frames = _missing(frames, command["output"], command["literal_names"])
    chunks = split(frames, chunk)
    run = uuid.uuid4().hex[:8]
    # pure=False: a re-run is a new task, never a cached result.
    futures = [client.submit(render_chunk, argv, c, module, key=f"vantorelle-{c[0]}-{c[-1]}-{run}", pure=False)
               for c in chunks]
    from distributed import as_completed
    results = []
    try:
        for done, future in enumerate(as_completed(futures), 1):
            chunk_results = [FrameResult(*r) for r in future.result()]
            results.extend(chunk_results)
            if progress:
                progress(done, len(chunks), chunk_results)
    finally:
        client.cancel(futures)  # a failure or Ctrl-C here stops the chunks not yet started
    return sorted(results)


def render_command(argv, *, client, chunk=DEFAULT_CHUNK, resume=False, progress=None, module=None):
    """Renders the renderer's ``render`` command line ``argv`` (INPUT, -o
    OUTPUT, --frames A-B and any other of its options) on the cluster of
    ``client``. ``progress(done, total, results)`` is called as each chunk
    finishes. Returns a FrameResult per frame rendered, in frame order."""
    argv = [str(a) for a in argv]
    command = _vantorelle.parse_command(argv)
    if command["frames"] is None:
        raise ValueError("--frames is required: the frames to spread over the cluster (for example --frames 1-48)")
    return _run(argv, command["frames"], command, client, chunk, resume, progress, module)


def render_sequence(input_pattern, output_pattern, frames, *, client, chunk=DEFAULT_CHUNK, resume=False,
                    progress=None, module=None, quality="high", depth=None, region=None, downsample=1,
                    pixel_aspect=(1, 1), threads=0, keys=None, **controls):
    """Renders ``frames`` ("1-48", or a list of frame numbers) of
    ``input_pattern`` (None: the test card) into ``output_pattern`` on the
    cluster of ``client``, in chunks of ``chunk`` frames, with the controls
    and options of vantorelle.render_file. ``progress(done, total, results)``
    is called as each chunk finishes. Returns a FrameResult per frame."""
    frame_list = _vantorelle.parse_frames(frames) if isinstance(frames, str) else [int(f) for f in frames]
    if not frame_list:
        return []
    args = render_args(controls, quality=quality, depth=depth, region=region, downsample=downsample,
                       pixel_aspect=pixel_aspect, threads=threads, keys=keys)
    # --frames makes the output a numbered pattern; the chunks carry the exact frames.
    argv = args + [f"--output={output_pattern}", f"--frames={min(frame_list)}-{max(frame_list)}"]
    if input_pattern is not None:
        argv.append(as_operand(input_pattern))
    command = _vantorelle.parse_command(argv)
    return _run(argv, frame_list, command, client, chunk, resume, progress, module)
