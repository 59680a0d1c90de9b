#!/usr/bin/python3
"""Per-call cost of vantorelle.render on a small image: a warm Effect (the
module loaded once, its host kept) against a fresh Effect per call (module
load, Global and Params Setup, host and thread pool made), measured in
alternating rounds of one run (medians), so that a busy machine weighs on
both alike.
    PYTHONPATH=build/linux/python bench/python_overhead.py [--size 16] [--rounds 30]
"""
import argparse
import statistics
import time

import numpy as np

import vantorelle


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    image = np.random.default_rng(1).integers(0, 256, (args.size, args.size, 4)).astype(np.uint8)
    print(f"{args.size} x {args.size} RGBA uint8, amount1=40; median of {args.rounds} alternating rounds")
    for threads in (0, 1):
        def fresh():
            vantorelle.Effect().render(image, amount1=40, threads=threads)

        warm_times, fresh_times = [], []
        for _ in range(args.rounds):
            effect = vantorelle.Effect()
            effect.render(image, amount1=40, threads=threads)  # its host made
            warm_times.append(per_call(lambda: effect.render(image, amount1=40, threads=threads), 50))
            del effect  # none alive: each fresh Effect loads the module file anew
            fresh_times.append(per_call(fresh, 5))
        w, f = statistics.median(warm_times), statistics.median(fresh_times)
        label = "all cores" if threads == 0 else "threads=1"
        print(f"{label:10s} warm Effect.render {w * 1e6:8.1f} us   fresh Effect() + render {f * 1e6:8.1f} us"
              f"   fresh / warm {f / w:5.2f}")


if __name__ == "__main__":
    main()
