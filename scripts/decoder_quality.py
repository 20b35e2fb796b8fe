#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The decoder's quality figures: concealment against its two baselines
under frame loss, and the postfilter against ffmpeg's decoder.

Scores are PESQ narrowband (the `pesq` package) of the decoded output
against the original input, and agreement in dB (10 log10 of the signal
over the difference) between two decoders' outputs. Needs a build with the
benchmarks (build/bench/mervox_decoder_lab), ffmpeg, and a Python with
numpy and pesq at the versions of scripts/pesq-requirements.txt (the
tests make theirs with scripts/pesq-env.sh), for instance

    scripts/pesq-env.sh .venv-pesq
    .venv-pesq/bin/python scripts/decoder_quality.py [--build build] [--seeds 3]
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from pesq import pesq
except ImportError as e:  # the wrong NumPy for pesq's wheel fails here too
    sys.exit(f"error: cannot import the PESQ scorer ({e}); make its venv with\n"
             f"    scripts/pesq-env.sh .venv-pesq\n"
             f"(pinned in scripts/pesq-requirements.txt) and run this with .venv-pesq/bin/python")

CORPUS = ["hts1a", "hts2a", "morig", "forig", "kristoff"]
RAW = "/usr/share/codec2/raw"
LOSSES = ["rand:1", "rand:3", "rand:10", "rand:20", "burst:2", "burst:3", "burst:4", "burst:5"]
VARIANTS = ["designed", "silence", "repetition"]

# --check: the concealment's mean PESQ (10 seeds) measured per mode and loss
# pattern; a floor is 0.08 below it, and the concealment must stay above both
# baselines everywhere.
MEASURED = {
    1: {"rand:1": 3.508, "rand:3": 3.196, "rand:10": 2.541, "rand:20": 1.996,
        "burst:2": 3.146, "burst:3": 2.915, "burst:4": 2.795, "burst:5": 2.656},
    0: {"rand:1": 3.373, "rand:3": 3.081, "rand:10": 2.474, "rand:20": 1.958,
        "burst:2": 3.014, "burst:3": 2.809, "burst:4": 2.681, "burst:5": 2.563},
}
FLOOR_MARGIN = 0.08

# --check --quick: the short form the test suite runs (three files, four
# seeds, three loss patterns, about 2 s), with its own measured means and the
# same margin.
QUICK_CORPUS = ["hts1a", "forig", "kristoff"]
QUICK_LOSSES = ["rand:3", "burst:3", "burst:5"]
QUICK_SEEDS = 4
MEASURED_QUICK = {
    1: {"rand:3": 3.138, "burst:3": 3.022, "burst:5": 2.759},
    0: {"rand:3": 3.044, "burst:3": 2.940, "burst:5": 2.720},
}


def read(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def agreement_db(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    e = np.sum((a - b) ** 2)
    return 200.0 if e == 0 else 10 * np.log10(np.sum(a * a) / e)


def lab(args, tmp, name, mode, loss, variant, postfilter, seed):
    out = os.path.join(tmp, f"{name}.m{mode}.{loss.replace(':', '_')}.s{seed}.{variant}.p{postfilter}.raw")
    pattern = loss if loss == "none" else f"{loss}:{seed}"
    r = subprocess.run([os.path.join(args.build, "bench", "mervox_decoder_lab"), "--in", f"{RAW}/{name}.raw",
                        "--out", out, "--mode", str(mode), "--loss", pattern, "--variant", variant,
                        "--postfilter", str(postfilter)], check=True, capture_output=True, text=True)
    stats = json.loads(r.stdout)
    ref, deg = read(f"{RAW}/{name}.raw"), read(out)
    stats["pesq"] = pesq(8000, ref, deg, "nb")
    return stats


def ffmpeg_decode(stream, out, postfilter):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-postfilter",
                    str(postfilter), "-f", "g723_1", "-i", stream, "-f", "s16le", "-acodec", "pcm_s16le", out],
                   check=True)
    return read(out)


def postfilter_job(args, tmp, name, mode):
    ref = read(f"{RAW}/{name}.raw")
    row = {"file": name, "mode": mode}
    stream = os.path.join(tmp, f"{name}.m{mode}.g723")
    for pf in (0, 1):
        ours_path = os.path.join(tmp, f"{name}.m{mode}.ours{pf}.raw")
        subprocess.run([os.path.join(args.build, "bench", "mervox_decoder_lab"), "--in", f"{RAW}/{name}.raw",
                        "--out", ours_path, "--mode", str(mode), "--postfilter", str(pf), "--stream", stream],
                       check=True, capture_output=True)
        ours = read(ours_path)
        theirs = ffmpeg_decode(stream, os.path.join(tmp, f"{name}.m{mode}.ff{pf}.raw"), pf)[60:60 + len(ref)]
        row[f"agree{pf}"] = agreement_db(theirs, ours)
        row[f"pesq_ours{pf}"] = pesq(8000, ref, ours, "nb")
        row[f"pesq_ffmpeg{pf}"] = pesq(8000, ref, theirs, "nb")
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--modes", default="1,0")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--skip-postfilter", action="store_true")
    ap.add_argument("--skip-loss", action="store_true")
    ap.add_argument("--check", action="store_true", help="fail below the floors (implies --seeds 10)")
    ap.add_argument("--quick", action="store_true",
                    help="the short form: two files, two seeds, two loss patterns, no postfilter table")
    args = ap.parse_args()
    modes = [int(m) for m in args.modes.split(",")]
    corpus, losses, measured = CORPUS, LOSSES, MEASURED
    if args.check:
        args.seeds = 10
        args.skip_postfilter = True  # its floors are in tests/far_end_decoder_test.cpp
    if args.quick:
        corpus, losses, measured = QUICK_CORPUS, QUICK_LOSSES, MEASURED_QUICK
        args.seeds = QUICK_SEEDS
        args.skip_postfilter = True
    failures = []
    with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        if not args.skip_postfilter:
            rows = list(pool.map(postfilter_job, *zip(*[(args, tmp, n, m) for m in modes for n in corpus])))
            print("postfilter vs ffmpeg (agreement dB; PESQ vs the input)")
            print(f"{'file':10} {'mode':>4} {'agree off':>9} {'agree on':>8} {'ours off':>8} {'ffm off':>7} "
                  f"{'ours on':>7} {'ffm on':>7}")
            for r in rows:
                print(f"{r['file']:10} {r['mode']:4} {r['agree0']:9.2f} {r['agree1']:8.2f} {r['pesq_ours0']:8.3f} "
                      f"{r['pesq_ffmpeg0']:7.3f} {r['pesq_ours1']:7.3f} {r['pesq_ffmpeg1']:7.3f}")
            for m in modes:
                sel = [r for r in rows if r["mode"] == m]
                mean = {k: np.mean([r[k] for r in sel]) for k in sel[0] if k not in ("file", "mode")}
                print(f"{'mean':10} {m:4} {mean['agree0']:9.2f} {mean['agree1']:8.2f} {mean['pesq_ours0']:8.3f} "
                      f"{mean['pesq_ffmpeg0']:7.3f} {mean['pesq_ours1']:7.3f} {mean['pesq_ffmpeg1']:7.3f}")
            sys.stdout.flush()
        if args.skip_loss:
            return
        jobs = [(args, tmp, n, m, loss, v, 1, s) for m in modes for loss in ["none"] + losses for v in VARIANTS
                for n in corpus for s in range(1, (1 if loss == "none" else args.seeds) + 1)]
        results = list(pool.map(lab, *zip(*jobs)))
        table = {}
        for j, r in zip(jobs, results):
            table.setdefault((j[3], j[4], j[5]), []).append(r)
        print("concealment: mean PESQ over the corpus and seeds (postfilter on); rejoin in frames after a loss")
        for m in modes:
            print(f"mode {m}: {'loss':8} " + " ".join(f"{v:>10}" for v in VARIANTS) + "  rejoin mean/max (designed)")
            for loss in ["none"] + losses:
                cells = [np.mean([r["pesq"] for r in table[(m, loss, v)]]) for v in VARIANTS]
                d = table[(m, loss, "designed")]
                runs = sum(r["runs"] - r["not_rejoined"] for r in d)
                rj = sum(r["rejoin_mean"] * (r["runs"] - r["not_rejoined"]) for r in d) / runs if runs else 0.0
                rmax = max(r["rejoin_max"] for r in d)
                never = sum(r["not_rejoined"] for r in d)
                flag = "" if loss == "none" or cells[0] > max(cells[1:]) else "  <-- not better"
                if loss != "none":
                    if flag:
                        failures.append(f"mode {m} {loss}: concealment {cells[0]:.3f} not above the baselines")
                    floor = measured.get(m, {}).get(loss)
                    if floor is not None and cells[0] < floor - FLOOR_MARGIN:
                        failures.append(f"mode {m} {loss}: concealment {cells[0]:.3f} below the floor {floor - FLOOR_MARGIN:.3f}")
                print(f"        {loss:8} " + " ".join(f"{c:10.3f}" for c in cells) +
                      f"  {rj:5.2f}/{rmax} ({never} of {sum(r['runs'] for r in d)} not within 20){flag}")

    if args.check and failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
