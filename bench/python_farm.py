#!/usr/bin/python3
"""A 48-frame keyframed sequence rendered by one `vantorelle render` process
and by vantorelle.farm on a loopback Dask cluster of worker processes, in
one run.
    PYTHONPATH=build/linux/python bench/python_farm.py [--workers 3] [--downsample 2]
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import OpenImageIO as oiio
from distributed import Client, LocalCluster

from vantorelle import farm

KEYS = {"amount1": {1: 0, 48: 60}, "knot2": {1: (1200, 600), 48: (1500, 700)}, "amount2": {1: -30, 48: 10}}


def pixels(path):
    image = oiio.ImageInput.open(path)
    try:
        return image.read_image(image.spec().format)
    finally:
        image.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--chunk", type=int, default=4)
    parser.add_argument("--downsample", type=int, default=2)
    parser.add_argument("--cli", default="build/linux/bin/vantorelle")
    args = parser.parse_args()
    cores = os.cpu_count()
    threads = max(1, cores // args.workers)
    cli_keys = [a for name, track in KEYS.items() for f, v in track.items()
                for a in ("--key", f"{name}@{f}={','.join(map(str, v)) if isinstance(v, tuple) else v}")]
    with tempfile.TemporaryDirectory() as folder:
        start = time.perf_counter()
        subprocess.run([args.cli, "render", "-o", f"{folder}/one.####.png", "--frames", "1-48",
                        "--downsample", str(args.downsample), *cli_keys], check=True)
        single = time.perf_counter() - start
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=40) as cluster, Client(cluster) as client:
            client.run(lambda: __import__("vantorelle").Effect() is not None)  # workers up and the package imported
            start = time.perf_counter()
            farm.render_sequence(None, f"{folder}/farm.####.png", "1-48", client=client, chunk=args.chunk,
                                 downsample=args.downsample, threads=threads, keys=KEYS)
            spread = time.perf_counter() - start
        # By pixels: each file's header records the command that wrote it, which differs between the two.
        same = all(np.array_equal(pixels(f"{folder}/one.{f:04d}.png"), pixels(f"{folder}/farm.{f:04d}.png"))
                   for f in range(1, 49))
    print(f"48 frames of the test card at 1/{args.downsample}, {cores} cores")
    print(f"one process (vantorelle render --frames 1-48): {single:7.2f} s")
    print(f"Dask, {args.workers} workers x {threads} threads, chunks of {args.chunk}: {spread:7.2f} s"
          f"  ({spread / single:.2f} x the single process; frames identical: {same})")


if __name__ == "__main__":
    main()
