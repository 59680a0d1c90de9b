#!/usr/bin/python3
"""Per-call cost of vantorelle.render on a small image: a warm Effect (the
module loaded once, its host kept) against a fresh Effect per call (module
load, Global and Params Setup, host and thread pool made), in one run.
    PYTHONPATH=build/linux/python bench/python_overhead.py [--size 16] [--calls 2000]
"""
import argparse
import time

import numpy as np

import vantorelle


def per_call(fn, calls):
    fn()  # warm-up
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=16)
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()
    image = np.random.default_rng(1).integers(0, 256, (args.size, args.size, 4)).astype(np.uint8)
    fresh_calls = max(1, args.calls // 20)
    # First with no other Effect alive, so that each one loads the module file anew.
    rows = [
        ("fresh Effect() + render", per_call(lambda: vantorelle.Effect().render(image, amount1=40), fresh_calls)),
        ("fresh Effect() + render, threads=1",
         per_call(lambda: vantorelle.Effect().render(image, amount1=40, threads=1), fresh_calls)),
    ]
    effect = vantorelle.Effect()
    rows = [
        ("warm Effect.render", per_call(lambda: effect.render(image, amount1=40), args.calls)),
        ("warm Effect.render, threads=1", per_call(lambda: effect.render(image, amount1=40, threads=1), args.calls)),
    ] + rows
    warm = rows[0][1]
    print(f"{args.size} x {args.size} RGBA uint8, amount1=40")
    for name, seconds in rows:
        print(f"{name:38s} {seconds * 1e6:9.1f} us   {seconds / warm:6.2f} x warm")


if __name__ == "__main__":
    main()
