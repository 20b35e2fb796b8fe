#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Memory of mervox.roundtrip on a long signal: the peak resident set beyond
the input and output arrays, in a fresh process per case.

    python python/bench/roundtrip_memory.py [--seconds 3600] [--rates 8000,16000,48000] [--dtype float32]

Input: the codec2 example hts1a (Debian's codec2-examples), repeated to
--seconds at each rate. Printed per rate: the input and output size, the
peak resident set of the call beyond the process's before it (the output
included), and that peak over the output's size (1.0 would be no memory
beyond the result).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import soxr

# The call alone in a process that holds only its input (loaded from a file,
# so no larger temporary came before it).
# The peak is the process's high-water mark (VmHWM: getrusage's maxrss
# would carry the parent's over exec).
CHILD = """
import sys
import numpy as np, mervox
def hwm():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM:"))
x, rate = np.load(sys.argv[1]), int(sys.argv[2])
before = hwm()
y = mervox.roundtrip(x, rate, mode=5, loss=0.05, seed=1)
print(x.nbytes, hwm() - before)
"""


def make_input(path, seconds, rate, dtype):
    x = np.fromfile("/usr/share/codec2/raw/hts1a.raw", "<i2").astype(np.float64)
    if rate != 8000:
        x = soxr.resample(x, 8000, rate)
    x = np.resize(x, int(seconds * rate))
    x = np.clip(np.rint(x), -32768, 32767).astype(np.int16) if dtype == "int16" else (x / 32768).astype(dtype)
    np.save(path, x)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=3600.0)
    ap.add_argument("--rates", default="8000,16000,48000")
    ap.add_argument("--dtype", default="float32", choices=["int16", "float32", "float64"])
    args = ap.parse_args()
    print(f"{args.seconds:g} s of {args.dtype} speech, mode 5, 5% loss")
    for rate in map(int, args.rates.split(",")):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.npy")
            make_input(path, args.seconds, rate, args.dtype)
            out = subprocess.run([sys.executable, "-c", CHILD, path, str(rate)],
                                 check=True, capture_output=True, text=True).stdout.split()
        size, extra = int(out[0]), int(out[1])
        print(f"{rate:6d} Hz: arrays {size / 2**20:8.1f} MiB each, peak beyond the input "
              f"{extra / 2**20:8.1f} MiB = {extra / size:5.2f} x the output")


if __name__ == "__main__":
    main()
