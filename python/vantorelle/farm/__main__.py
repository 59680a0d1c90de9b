"""python3 -m vantorelle.farm (--scheduler tcp://HOST:PORT | --local [N]) [--chunk N] [--resume]
    INPUT -o OUTPUT --frames A-B [the renderer's options]

Renders a sequence on a Dask cluster, or on N worker processes of this
machine; every option after the farm's own is the renderer's (``vantorelle
render --help``). The command is checked before the cluster is asked for
anything. One line per finished chunk on standard error, with a time stamp,
percent and time left. Exit 0 when every frame is written, 1 on a failure, 2
on a usage error, 130 on Ctrl-C (the chunks in flight are stopped)."""
import argparse
import contextlib
import os
import signal
import sys
import time

from . import DEFAULT_CHUNK, _absolute, _folder, _run, frames_text, elapsed_text, plan_command, progress_line

DEFAULT_LOCAL_WORKERS = 4


def _say(line):
    print(f"vantorelle.farm: {line}", file=sys.stderr, flush=True)


def _threads_given(render):
    return any(a == "--threads" or a.startswith("--threads=") for a in render)


@contextlib.contextmanager
def _cluster(farm):
    from distributed import Client
    if farm.scheduler:
        with Client(farm.scheduler, timeout="30s") as client:
            yield client
        return
    from distributed import LocalCluster
    # The worker processes start with Ctrl-C ignored (they inherit it): a Ctrl-C at the terminal reaches the
    # whole process group, and it is this process that stops their chunks and then the workers.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        cluster = LocalCluster(n_workers=farm.local, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, silence_logs=40)
    finally:
        signal.signal(signal.SIGINT, previous)
    with cluster, Client(cluster) as client:
        yield client


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m vantorelle.farm",
        usage="%(prog)s (--scheduler ADDRESS | --local [N]) [--chunk N] [--resume] [--module PATH]\n"
              "       [INPUT] -o OUTPUT --frames LIST [vantorelle render's options]",
        description="Render a sequence on a Dask cluster, or on worker processes of this machine; the other "
                    "options are vantorelle render's ('vantorelle help render'). Relative names are taken "
                    "from the folder it is run in.",
        allow_abbrev=False)  # a prefix of a renderer option stays the renderer's
    parser.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler's address, tcp://HOST:PORT")
    parser.add_argument("--local", type=int, nargs="?", const=min(DEFAULT_LOCAL_WORKERS, os.cpu_count() or 1),
                        metavar="N", help="run N worker processes on this machine instead "
                        f"(default {DEFAULT_LOCAL_WORKERS}, at most one per core; each renders on its share of the "
                        "cores unless --threads is given)")
    parser.add_argument("--chunk", type=int, default=DEFAULT_CHUNK, metavar="N",
                        help=f"frames per task (default {DEFAULT_CHUNK})")
    parser.add_argument("--resume", action="store_true", help="skip frames whose files exist")
    parser.add_argument("--module", metavar="PATH",
                        help="the module file the workers load (default: the package's own)")
    farm, render = parser.parse_known_args(argv)
    if farm.chunk < 1:
        parser.error(f"--chunk: {farm.chunk} is less than 1")
    if farm.scheduler and farm.local is not None:
        parser.error("--scheduler and --local: give one (a cluster's scheduler, or workers on this machine)")
    if not farm.scheduler and farm.local is None:
        parser.error("give --scheduler tcp://HOST:PORT (a running cluster) or --local [N] (N workers on this machine)")
    if farm.local is not None and farm.local < 1:
        parser.error(f"--local: {farm.local} is less than 1 worker")
    if farm.local is not None and not _threads_given(render):
        render = render + [f"--threads={max(1, (os.cpu_count() or 1) // farm.local)}"]
    module = _absolute(farm.module, _folder()) if farm.module else None

    start = time.monotonic()
    try:
        # Everything that can refuse the command, before any cluster is asked.
        plan = plan_command(render, resume=farm.resume, module=module)
    except KeyboardInterrupt:
        _say("interrupted")
        return 130
    except ValueError as e:
        _say(f"error: {e}")
        return 2
    except Exception as e:  # an input that cannot be read
        _say(f"error: {e}")
        return 1
    for note in plan.notes:
        _say(f"warning: {note}")
    if farm.resume:
        if not plan.frames:
            _say(f"--resume: every frame asked for is on disk ({frames_text(plan.skipped_as_done)}); nothing to render")
            return 0
        _say(f"--resume: {len(plan.frames)} of {len(plan.frames) + len(plan.skipped_as_done)} frames to render: "
             f"{frames_text(plan.frames)}")

    frames_done = [0]

    def progress(done, total, results, frames):
        frames_done[0] += len(frames)
        print(progress_line(frames, done, total, frames_done[0], len(plan.frames), time.monotonic() - start),
              file=sys.stderr, flush=True)

    said = []

    def log(line):
        said.append(line)
        _say(line)

    try:
        with _cluster(farm) as client:
            _run(plan, client, farm.chunk, progress, module, log)
    except KeyboardInterrupt:
        if not any(line.startswith("interrupted") for line in said):
            _say("interrupted before any frame was sent to the cluster")
        return 130
    except ValueError as e:
        _say(f"error: {e}")
        return 2
    except Exception as e:  # OSError, RenderError, the cluster's own
        _say(f"error: {e}")
        return 1
    written = ", ".join(f"{what} {pattern}" for what, pattern in plan.outputs())
    _say(f"{frames_done[0]} frames written ({written}) in {elapsed_text(time.monotonic() - start)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
