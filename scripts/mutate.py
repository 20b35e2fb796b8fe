#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Mutation pass: applies one small deliberate fault at a time to a stage of
the codec in a scratch copy of the tree, rebuilds, runs the test suite on
the plain path without the output-hash, reference-vector and path tests
(so that what catches a fault is a test where it happens) and reports which tests caught each fault and which faults survived.

    scripts/mutate.py [--scratch DIR] [--jobs N] [--only SUBSTRING] [--list]

The tree itself is never modified. A fault whose text is not found (the code
moved on) is reported as stale, not as a survivor.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (name, file, original text, faulty text). Each original must occur exactly once.
MUTATIONS = [
    # Frame pipeline
    ("highpass-deadzone-inclusive", "lpc/high_pass.cpp",
     "std::fabs(t) < 0.03125", "std::fabs(t) <= 0.03125"),
    ("highpass-feedback-off-by-one", "api/encode_frame.cpp",
     "0.9921875 * s[119 + n]", "0.9921875 * s[118 + n]"),
    ("pipeline-second-lag-off-by-one", "api/encode_frame.cpp",
     "FindOpenLoopPitch(wsp + 120)", "FindOpenLoopPitch(wsp + 119)"),
    ("pipeline-hns1-uses-second-lag", "api/encode_frame.cpp",
     "FindHnsParams(wsp + 60, fp.lag[0])", "FindHnsParams(wsp + 60, fp.lag[1])"),
    ("pipeline-wsp-shift-off-by-one", "api/encode_frame.cpp",
     "st->hist.wspHist + kFrameLen,", "st->hist.wspHist + kFrameLen - 1,"),
    ("pipeline-seed-not-reset", "api/encode_frame.cpp",
     "st->cng.randSeed = 12345;", "(void)0;"),
    ("init-resets-vad-threshold", "api/entry_points.cpp",
     "  mervox::ResetEncoderState(&gBuiltin.st);\n  return 0;",
     "  mervox::ResetEncoderState(&gBuiltin.st);\n  gBuiltin.set.vadThrScale = 1.0f;\n  return 0;"),
    # LPC analysis
    ("lpc-energy-floor-inclusive", "lpc/analyze_lpc.cpp",
     "(double)lagWindow[0] < 0.0625", "(double)lagWindow[0] <= 0.0625"),
    ("lpc-lag-window-dropped", "lpc/analyze_lpc.cpp",
     "r[i] = (float)((double)total * lagWindow[i]);", "r[i] = total;"),
    ("lpc-sine-count-off-by-one", "lpc/analyze_lpc.cpp",
     "if (ones > 13)", "if (ones > 12)"),
    ("durbin-stop-strict", "lpc/solve_durbin.cpp",
     "if (std::fabs(acc) >= err) break;", "if (std::fabs(acc) > err) break;"),
    ("durbin-update-wrong-sign", "lpc/solve_durbin.cpp",
     "(double)old[j] - (double)k * old[i - 1 - j]", "(double)old[j] + (double)k * old[i - 1 - j]"),
    # LSP
    ("lsp-root-interpolation-wrong-base", "lpc/lpc_to_lsp.cpp",
     "(double)(g - 2) +", "(double)(g - 1) +"),
    ("lsp-bandwidth-expansion-dropped", "lpc/lpc_to_lsp.cpp",
     "ae[j] = (float)((double)lpc[j] * bwExpand[j]);", "ae[j] = lpc[j];"),
    ("lspq-weight-uses-larger-gap", "lpc/quant_lsp.cpp",
     "(lo < hi ? lo : hi)", "(lo > hi ? lo : hi)"),
    ("lspq-band2-energy-dropped", "lpc/quant_lsp.cpp",
     "crit -= c[4];", "crit -= 0.0;"),
    ("lspdq-spacing-halved", "lpc/dequant_lsp.cpp",
     "const double kSpacing = 2.0;", "const double kSpacing = 1.0;"),
    ("lspdq-prediction-factor", "lpc/dequant_lsp.cpp",
     "- dc) * 0.375 + dc);", "- dc) * 0.5 + dc);"),
    # Weighting, pitch, shaping, subframe filters
    ("weight-pole-wrong-sign", "weighting/weight_filter.cpp",
     "acc += (double)c.poleCoef[i - 1] * wsp[n - i];", "acc -= (double)c.poleCoef[i - 1] * wsp[n - i];"),
    ("weight-subframe-switch-off-by-one", "weighting/weight_filter.cpp",
     "wc[n / 60]", "wc[(n + 1) / 60 > 3 ? 3 : (n + 1) / 60]"),
    ("olp-octave-preference-inclusive", "weighting/open_loop_pitch.cpp",
     "if ((double)bestScore[0] > 0.9375 * ref)", "if ((double)bestScore[0] > 0.99 * ref)"),
    ("olp-lag-range-short", "weighting/open_loop_pitch.cpp",
     "ScanBest(corr + first - kFirstLag, end - first, &bestScore[d])",
     "ScanBest(corr + first - kFirstLag, end - first - 1, &bestScore[d])"),
    ("hns-gain-threshold", "weighting/hns.cpp",
     "> 0.375 * ex * bestEnergy", "> 0.5 * ex * bestEnergy"),
    ("hns-search-range-short", "weighting/hns.cpp",
     "tau <= olpLag + 3", "tau <= olpLag + 2"),
    ("hns-apply-wrong-sign", "weighting/hns.cpp",
     "(float)(x[n] - (double)gain * x[n - lag])", "(float)(x[n] + (double)gain * x[n - lag])"),
    ("impulse-hns-dropped", "weighting/subframe_filters.cpp",
     "if (hns.gain != 0.0f && hns.lag < 60)", "if (false)"),
    ("ringing-hns-wrong-sign", "weighting/subframe_filters.cpp",
     "((double)wsyn[n] - (double)hns.gain * wsyn[n - hns.lag])", "((double)wsyn[n] + (double)hns.gain * wsyn[n - hns.lag])"),
    ("synmem-off-by-one", "weighting/subframe_filters.cpp",
     "synMem[i] = s[50 + i];", "synMem[i] = s[49 + i];"),
    # Adaptive codebook
    ("acb-row-compare-inclusive", "excitation/adaptive_cb.cpp",
     "if (c > (double)best) {", "if (c >= (double)best) {"),
    ("acb-refine-window-narrow", "excitation/adaptive_cb.cpp",
     "const int hi = g + 3 < tab.n - 1 ? g + 3 : tab.n - 1;", "const int hi = g + 2 < tab.n - 1 ? g + 2 : tab.n - 1;"),
    ("acb-table-switch-off-by-one", "excitation/adaptive_cb.cpp",
     "tableLag >= 58", "tableLag >= 59"),
    ("acb-target-update-dropped-tap", "excitation/adaptive_cb.cpp",
     "for (int j = 0; j < 5; j++) y = (float)", "for (int j = 0; j < 4; j++) y = (float)"),
    # Fixed codebook
    ("pulse-update-wrong-sign", "excitation/pulse_search.cpp",
     "const float aprev = cand->pulseAmp[j - 1];", "const float aprev = -cand->pulseAmp[j - 1];"),
    ("pulse-next-sign-flipped", "excitation/pulse_search.cpp",
     "cand->pulseAmp[j] = pl->r[pj] < 0.0f ? -pl->G : pl->G;", "cand->pulseAmp[j] = pl->r[pj] < 0.0f ? pl->G : -pl->G;"),
    ("pulse-first-tie-to-first", "excitation/pulse_search.cpp",
     "const bool ge = mag >= m;", "const bool ge = mag > m;"),
    ("pulse-first-sign-flipped", "excitation/pulse_search.cpp",
     "targetCorr[p0] < 0.0f ? -pl->G : pl->G", "targetCorr[p0] < 0.0f ? pl->G : -pl->G"),
    ("pulse-level-walk-inclusive", "excitation/pulse_search.cpp",
     "if (Y[g].score < X[g].score) {", "if (Y[g].score <= X[g].score) {"),
    ("pulse-level-estimate-off-by-one", "excitation/pulse_search.cpp",
     "m[g] = !lowRate ? (n - 1 > 1 ? n - 1 : 1)", "m[g] = !lowRate ? (n > 1 ? n : 1)"),
    ("pulse-score-half-dropped", "excitation/pulse_search.cpp",
     "(float)((double)G * G / 2.0)", "(float)((double)G * G)"),
    ("pulse-grid-tie-to-later", "excitation/pulse_search.cpp",
     "if (X[g].score > best->score) *best = X[g];", "if (X[g].score >= best->score) *best = X[g];"),
    ("pulse-track-occupancy-wrong-step", "excitation/pulse_search.cpp",
     "for (int q = p % 4; q < 30; q += 4) pl->freeMask[q] = 0;", "for (int q = p % 4; q < 30; q += 8) pl->freeMask[q] = 0;"),
    ("pulse-train-keeps-odd-sample", "excitation/pulse_search.cpp",
     "keep = lag & ~1;", "keep = lag;"),
    ("cng-first-pause-frame-smoothed", "silence/comfort_noise.cpp",
     "if (cng->prevFrameType == kFrameActive)\n    cng->gain = level;",
     "if (cng->prevFrameType == kFrameActive)\n    cng->gain = (float)((double)level * 0.5 + (double)cng->gain * 0.5);"),
    ("fcb-train-lag-inclusive", "excitation/fixed_cb.cpp",
     "if (lag < 58) {", "if (lag <= 58) {"),
    ("fcb-sharp-lag-off-by-one", "excitation/fixed_cb.cpp",
     "sharpLag = lag + sp->lagDelta - 1 + sharpLagDelta[i];", "sharpLag = lag + sp->lagDelta + sharpLagDelta[i];"),
    ("fcb-sharp-codevector-dropped", "excitation/fixed_cb.cpp",
     "AddPitchRepeat(c, sharpLag, sharpG);", "(void)0;"),
    ("fcb-repeat-not-recursive", "excitation/fixed_cb.cpp",
     "for (int n = T; n < 60; n++) x[n]", "for (int n = 59; n >= T; n--) x[n]"),
    ("pulse-code-sign-sense", "excitation/pulse_coding.cpp",
     "signs = 2 * signs + (v < 0.0f ? 1 : 0);", "signs = 2 * signs + (v > 0.0f ? 1 : 0);"),
    ("pulse-code-track-index", "excitation/pulse_coding.cpp",
     "positions = 8 * positions + j / 8;", "positions = 8 * positions + (j + 1) / 8;"),
    # Voice activity detector
    ("vad-threshold-strict", "silence/vad.cpp",
     "(double)energy >= (double)thr * (double)vadThrScale", "(double)energy > (double)thr * (double)vadThrScale"),
    ("vad-hangover-short", "silence/vad.cpp",
     "vad->hang = 6;", "vad->hang = 5;"),
    ("vad-periodic-tolerance", "silence/vad.cpp",
     "if (d >= -3 && d <= 3) count++;", "if (d >= -2 && d <= 2) count++;"),
    ("vad-adapt-rate", "silence/vad.cpp",
     "noise = (float)((double)noise * 1.03125);", "noise = (float)((double)noise * 1.0625);"),
    # Comfort noise
    ("cng-sid-trigger-five-steps", "silence/comfort_noise.cpp",
     "(diff > 3 || diff < -3)", "(diff > 4 || diff < -4)"),
    ("cng-smoothing-weights-swapped", "silence/comfort_noise.cpp",
     "(double)level * 0.125 + (double)cng->gain * 0.875", "(double)level * 0.875 + (double)cng->gain * 0.125"),
    ("cng-energy-from-old-slot", "silence/comfort_noise.cpp",
     "SolveDurbin(coef, cngAutocorr, &refl2)", "SolveDurbin(coef, cngAutocorr + 11, &refl2)"),
    ("cng-gain-mean-off-by-one", "silence/comfort_noise.cpp",
     "(480.0 * n)", "(480.0 * (n + 1))"),
    ("cngexc-sign-bits-one-early", "silence/comfort_exc.cpp",
     "((r >> (i + 2)) & 1)", "((r >> (i + 1)) & 1)"),
    ("cngexc-root-choice-flipped", "silence/comfort_exc.cpp",
     "std::fabs(x1) > std::fabs(x2) ? x2 : x1", "std::fabs(x1) > std::fabs(x2) ? x1 : x2"),
    ("cngexc-lag-base-off-by-one", "silence/comfort_exc.cpp",
     "fp->lag[1] = NextRandom(21, seed) + 123;", "fp->lag[1] = NextRandom(21, seed) + 122;"),
    ("cngexc-clamp-low", "silence/comfort_exc.cpp",
     "constexpr float kMaxAmp = 5000.0f;", "constexpr float kMaxAmp = 2000.0f;"),
    # Bitstream
    ("pack-lag-deltas-swapped", "bitstream/pack_frame.cpp",
     "PutBits(&bw, fp.sub[1].lagDelta, 2);", "PutBits(&bw, fp.sub[3].lagDelta, 2);"),
    ("pack-train-bit-dropped", "bitstream/pack_frame.cpp",
     "if (lowRate == 0) g += s.train * 2048;", "(void)lowRate;"),
    ("pack-combined-field-weight", "bitstream/pack_frame.cpp",
     "9 * (fp.sub[2].positions >> 16)", "10 * (fp.sub[2].positions >> 16)"),
]


def run(cmd, cwd, timeout=None, env=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=timeout, env=env)


def copy_tree(scratch):
    files = run(["git", "ls-files", "-co", "--exclude-standard"], ROOT).stdout.split("\n")
    for f in files:
        if not f or not os.path.isfile(os.path.join(ROOT, f)):
            continue
        dst = os.path.join(scratch, f)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        # Fresh times: a file restored by an earlier run must not look older
        # than the objects built from its mutated text.
        shutil.copy(os.path.join(ROOT, f), dst)


def failed_tests(out):
    names = []
    if "The following tests FAILED:" in out:
        tail = out.split("The following tests FAILED:", 1)[1]
        for line in tail.splitlines():
            m = re.match(r"\s*\d+\s+-\s+(\S+)", line)
            if m:
                names.append(m.group(1))
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scratch", default=ROOT + "-mut")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="comma-separated parts of fault names or file paths")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    keys = [k for k in args.only.split(",") if k] or [""]
    todo = [m for m in MUTATIONS if any(k in m[0] or k in m[1] for k in keys)]
    if args.list:
        for name, path, _, _ in todo:
            print(f"{name:40s} {path}")
        return 0

    scratch = os.path.abspath(args.scratch)
    if os.path.exists(os.path.join(scratch, ".git")):
        sys.exit(f"{scratch} is a git checkout; give a scratch directory of its own")
    src = os.path.join(scratch, "src")
    build = os.path.join(scratch, "build")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src, exist_ok=True)
    copy_tree(src)
    cfg = run(["cmake", "-S", src, "-B", build, "-DMERVOX_BUILD_BENCH=OFF", "-DMERVOX_WERROR=OFF"], scratch)
    if cfg.returncode != 0:
        sys.exit(cfg.stdout)
    jobs = str(args.jobs)
    base = run(["cmake", "--build", build, "-j" + jobs], scratch)
    if base.returncode != 0:
        sys.exit("the unmutated tree does not build:\n" + base.stdout[-3000:])
    # Without the tests that compare whole outputs with stored ones (hashes,
    # reference vectors) or the plain path with the unmutated vector forms:
    # what remains shows which stage's tests see a fault. The faults are in
    # the stage files' plain code, so the tests run on the plain path.
    ctest = ["ctest", "--test-dir", build, "-j" + jobs, "-E", r"^(Regression|ReferenceVectors|Kernels|SimdPathTest)\.", "-LE", "slow",
             "--timeout", "300"]
    plain = dict(os.environ, MERVOX_SIMD="plain")
    clean = run(ctest, scratch, env=plain)
    if clean.returncode != 0:
        sys.exit("the unmutated tree fails its tests:\n" + "\n".join(failed_tests(clean.stdout)))

    results = []
    for name, path, old, new in todo:
        f = os.path.join(src, path)
        text = open(f).read()
        if text.count(old) != 1:
            results.append((name, path, "stale", []))
            print(f"{name}: stale (text found {text.count(old)} times)", flush=True)
            continue
        t0 = time.time()
        try:
            with open(f, "w") as w:
                w.write(text.replace(old, new))
            b = run(["cmake", "--build", build, "-j" + jobs], scratch)
            if b.returncode != 0:
                status, caught = "does not build", []
            else:
                r = run(ctest, scratch, env=plain)
                caught = failed_tests(r.stdout)
                status = "caught" if caught or r.returncode != 0 else "SURVIVED"
        finally:
            with open(f, "w") as w:
                w.write(text)
        results.append((name, path, status, caught))
        print(f"{name}: {status} ({time.time() - t0:.0f} s) {' '.join(caught)}", flush=True)

    print("\n== summary ==")
    for name, path, status, caught in results:
        shown = ", ".join(caught[:4]) + (f" (+{len(caught) - 4})" if len(caught) > 4 else "")
        print(f"{status:9s} {name:38s} {path:32s} {shown}")
    survivors = [r for r in results if r[2] == "SURVIVED"]
    print(f"\n{len(survivors)} of {len(results)} faults survived")
    return 0


if __name__ == "__main__":
    sys.exit(main())
