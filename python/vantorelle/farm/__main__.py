"""python3 -m vantorelle.farm --scheduler tcp://HOST:PORT [--chunk N] [--resume]
    INPUT -o OUTPUT --frames A-B [the renderer's options]

Renders a sequence on a Dask cluster; every option after the farm's own is
the renderer's (``vantorelle render --help``). One line per finished chunk on
standard error. Exit 0 when every frame is written, 1 on a failure, 2 on a
usage error, 130 on Ctrl-C."""
import argparse
import sys

from . import DEFAULT_CHUNK, render_command


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m vantorelle.farm",
        description="Render a sequence on a Dask cluster; other options are vantorelle render's.",
        allow_abbrev=False)  # a prefix of a renderer option stays the renderer's
    parser.add_argument("--scheduler", required=True, help="the Dask scheduler's address, tcp://HOST:PORT")
    parser.add_argument("--chunk", type=int, default=DEFAULT_CHUNK, help=f"frames per task (default {DEFAULT_CHUNK})")
    parser.add_argument("--resume", action="store_true", help="skip frames whose file exists")
    parser.add_argument("--module", help="the module file the workers load (default: the package's own)")
    farm, render = parser.parse_known_args(argv)
    if farm.chunk < 1:
        parser.error(f"--chunk: {farm.chunk} is less than 1")

    def progress(done, total, results):
        frames = [r.frame for r in results]
        span = f"{frames[0]}-{frames[-1]}" if frames else "-"
        print(f"chunk {span} ({done}/{total})", file=sys.stderr, flush=True)

    from distributed import Client
    try:
        with Client(farm.scheduler, timeout="30s") as client:
            results = render_command(render, client=client, chunk=farm.chunk, resume=farm.resume,
                                     progress=progress, module=farm.module)
    except KeyboardInterrupt:
        print("vantorelle.farm: interrupted", file=sys.stderr)
        return 130
    except ValueError as e:
        print(f"vantorelle.farm: error: {e}", file=sys.stderr)
        return 2
    except Exception as e:  # OSError, RenderError, the cluster's own
        print(f"vantorelle.farm: error: {e}", file=sys.stderr)
        return 1
    print(f"{len(results)} frames written", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
