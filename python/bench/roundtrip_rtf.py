#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Speed of mervox.roundtrip: the real-time factor on one thread and on all
cores (a ThreadPoolExecutor, one job per call, as a data loader would run it).

    python python/bench/roundtrip_rtf.py [--rates 8000,16000,48000] [--mode 1] [--loss 0.05] [--threads N]

Input: the codec2 examples (hts1a, hts2a, morig, forig, kristoff, mmt1,
hts; 42.5 s of 8 kHz speech from Debian's codec2-examples), resampled to each
rate as float32. The real-time factor is the wall time over the audio's
duration (lower is faster); its inverse, the speed as a multiple of real
time, is printed beside it. Each figure is the best of --rounds rounds.
"""
import argparse
import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soxr

import mervox

FILES = ["hts1a", "hts2a", "morig", "forig", "kristoff", "mmt1", "hts"]


def corpus(rate):
    x = np.concatenate([np.fromfile(f"/usr/share/codec2/raw/{f}.raw", "<i2") for f in FILES]).astype(np.float64)
    if rate != 8000:
        x = soxr.resample(x, 8000, rate)
    return (x / 32768.0).astype(np.float32)


def best(rounds, run):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        run()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rates", default="8000,16000,48000")
    ap.add_argument("--mode", type=int, default=1)
    ap.add_argument("--loss", type=float, default=0.05)
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    print(f"mervox {mervox.__version__}, mode {args.mode}, loss {args.loss}, {args.threads} threads "
          f"on {os.cpu_count()} cores (load average {os.getloadavg()[0]:.1f})")
    print("| rate (Hz) | one thread: RTF | (× real time) | all cores: RTF | (× real time) | scaling |")
    print("|---|---|---|---|---|---|")
    for rate in map(int, args.rates.split(",")):
        x = corpus(rate)
        seconds = x.size / rate

        def call(seed=0):
            return mervox.roundtrip(x, rate, mode=args.mode, loss=args.loss, seed=seed)

        call()  # warm up: imports, first allocations
        one = best(args.rounds, call) / seconds
        jobs = 2 * args.threads
        with ThreadPoolExecutor(args.threads) as pool:
            list(pool.map(call, range(args.threads)))
            many = best(args.rounds, lambda: list(pool.map(call, range(jobs)))) / (jobs * seconds)
        print(f"| {rate} | {one:.4f} | {1 / one:.0f} | {many:.5f} | {1 / many:.0f} | {one / many:.1f} |")


if __name__ == "__main__":
    main()
