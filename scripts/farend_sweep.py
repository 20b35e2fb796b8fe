#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Far-end sweep: periodic inputs and speech through the encoder and a
black-box decoder (ffmpeg, postfilter off), in every mode.

For each generated case (four seconds) it prints the worst one-second
agreement of the decoder's output with the encoder's own reconstruction, the
samples the decoder clips where the reconstruction does not, and, for steady
tones, the worst one-second level error against the input; then a summary per
family and mode, the level error per frequency of clean tones at both rates,
and the speech figures (segmental SNR against the input, agreement) per file.

    scripts/farend_sweep.py --encoder build/tools/mervox-encode [--jobs 6]
        [--family NAME ...] [--speech-only | --no-speech] [--json out.json]

Needs sox (G.711 and the answer tone) and ffmpeg. Pure Python: no numpy.
"""
import argparse
import array
import concurrent.futures as cf
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 8000
SECONDS = 4
DELAY = 60
# A decoder sample at the rail counts as clipped by the decoder alone where
# the reconstruction stays below this magnitude (0.2 dB under full scale).
CLIP_NEAR = 32000
SPEECH = ["hts1a", "hts2a", "morig", "forig", "kristoff", "mmt1", "hts", "big_dog", "vk5qi", "ve9qrp_10s"]


def amp_of(dbfs):
    return 32768.0 * 10.0 ** (dbfs / 20.0)


def to_s16(x):
    return array.array("h", [max(-32768, min(32767, int(round(v)))) for v in x])


def peak_norm(x, dbfs):
    p = max(abs(v) for v in x) or 1.0
    g = amp_of(dbfs) / p
    return [v * g for v in x]


def sines(hz, dbfs, n=RATE * SECONDS):
    a = amp_of(dbfs)
    return [sum(a * math.sin(2 * math.pi * f * i / RATE) for f in hz) for i in range(n)]


def noisy_tone(hz, dbfs, snr, seed):
    rng = random.Random(seed)
    a = amp_of(dbfs)
    sd = a / math.sqrt(2.0) * 10.0 ** (-snr / 20.0)  # noise RMS snr dB below the tone's
    return [a * math.sin(2 * math.pi * hz * i / RATE) + rng.gauss(0.0, sd) for i in range(RATE * SECONDS)]


def sawtooth(f0, dbfs):
    return peak_norm([2.0 * ((f0 * i / RATE) % 1.0) - 1.0 for i in range(RATE * SECONDS)], dbfs)


def pulse_train(f0, dbfs):
    # Narrow pulses (two samples wide) at each period start, DC removed.
    x = []
    for i in range(RATE * SECONDS):
        ph = (f0 * i / RATE) % 1.0
        x.append(1.0 if ph < 2.0 * f0 / RATE else 0.0)
    m = sum(x) / len(x)
    return peak_norm([v - m for v in x], dbfs)


def square(f0, dbfs):
    return peak_norm([1.0 if (f0 * i / RATE) % 1.0 < 0.5 else -1.0 for i in range(RATE * SECONDS)], dbfs)


def organ(f0, dbfs):
    # Harmonics 1..8 with 1/k amplitudes, below 3800 Hz.
    ks = [k for k in range(1, 9) if k * f0 < 3800]
    return peak_norm([sum(math.sin(2 * math.pi * k * f0 * i / RATE + 0.3 * k) / k for k in ks)
                      for i in range(RATE * SECONDS)], dbfs)


def pluck(f0, dbfs, seed):
    # Karplus-Strong: a burst of noise through a delay line with a two-point
    # average (a plucked string), fractional delay by an all-pass.
    rng = random.Random(seed)
    per = RATE / f0 - 0.5
    n0 = int(per)
    c = (1 - (per - n0)) / (1 + (per - n0))
    buf = [rng.uniform(-1, 1) for _ in range(n0)]
    x, ap_x, ap_y, k = [], 0.0, 0.0, 0
    for i in range(RATE * SECONDS):
        v = buf[k]
        nxt = buf[(k + 1) % n0]
        a = 0.4985 * (v + nxt)
        y = c * a + ap_x - c * ap_y
        ap_x, ap_y = a, y
        buf[k] = y
        k = (k + 1) % n0
        x.append(v)
    return peak_norm(x, dbfs)


def piano(f0, dbfs):
    # Harmonics with 1/k amplitudes, each decaying faster the higher it is,
    # struck at the start (a piano-like note).
    ks = [k for k in range(1, 9) if k * f0 < 3800]
    return peak_norm([sum(math.exp(-i / RATE * (1.2 + 0.6 * k)) * math.sin(2 * math.pi * k * f0 * i / RATE) / k
                          for k in ks) for i in range(RATE * SECONDS)], dbfs)


def bell(f0, dbfs):
    # Inharmonic partials (ratios of a struck bell), slowly decaying.
    parts = [(0.5, 1.0, 0.8), (1.0, 0.8, 1.0), (1.19, 0.6, 1.3), (1.56, 0.5, 1.6), (2.0, 0.4, 2.0), (2.66, 0.3, 2.6)]
    parts = [p for p in parts if p[0] * f0 < 3800]
    return peak_norm([sum(a * math.exp(-i / RATE * d) * math.sin(2 * math.pi * r * f0 * i / RATE) for r, a, d in parts)
                      for i in range(RATE * SECONDS)], dbfs)


FORMANTS = {"a": [(730, 90), (1090, 110), (2440, 170)], "i": [(270, 60), (2290, 100), (3010, 150)],
            "u": [(300, 60), (870, 80), (2240, 120)]}


def vowel(f0, v, dbfs):
    # Rosenberg glottal pulses, differentiated (lip radiation), through three
    # two-pole formant resonators.
    n = RATE * SECONDS
    g = []
    for i in range(n):
        ph = (f0 * i / RATE) % 1.0
        if ph < 0.4:
            g.append(0.5 * (1 - math.cos(math.pi * ph / 0.4)))
        elif ph < 0.56:
            g.append(math.cos(math.pi * (ph - 0.4) / 0.32))
        else:
            g.append(0.0)
    x = [g[i] - (g[i - 1] if i else 0.0) for i in range(n)]
    for fc, bw in FORMANTS[v]:
        r = math.exp(-math.pi * bw / RATE)
        c1, c2 = 2 * r * math.cos(2 * math.pi * fc / RATE), -r * r
        y1 = y2 = 0.0
        y = []
        for s in x:
            t = s + c1 * y1 + c2 * y2
            y.append(t)
            y2, y1 = y1, t
        x = y
    return peak_norm(x, dbfs)


def sox_g711(x, enc):
    """x through G.711 (enc 'u-law' or 'a-law') and back, with sox: plain
    quantisation (-D: sox would otherwise dither with a fresh random seed on
    every run, and the cases would not repeat)."""
    with tempfile.TemporaryDirectory() as d:
        a, b, c = (os.path.join(d, f) for f in ("a.raw", "b.raw", "c.raw"))
        with open(a, "wb") as f:
            to_s16(x).tofile(f)
        raw = ["-t", "raw", "-r", "8000", "-c", "1"]
        subprocess.run(["sox", "-D"] + raw + ["-e", "signed", "-b", "16", a] + raw + ["-e", enc, "-b", "8", b], check=True)
        subprocess.run(["sox", "-D"] + raw + ["-e", enc, "-b", "8", b] + raw + ["-e", "signed", "-b", "16", c], check=True)
        return read_s16(c)


def sox_answer(dbfs, reversals):
    """The 2100 Hz answer tone made by sox's synth (phase reversals spliced in here)."""
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "t.raw")
        subprocess.run(["sox", "-n", "-t", "raw", "-r", "8000", "-c", "1", "-e", "signed", "-b", "16", p,
                        "synth", str(SECONDS), "sine", "2100", "vol", str(10 ** (dbfs / 20.0))], check=True)
        x = list(read_s16(p))
    if reversals:
        x = [-v if (i // 3600) % 2 else v for i, v in enumerate(x)]
    return x


def read_s16(path):
    a = array.array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def cases(families):
    """(family, name, dbfs, steady-tone frequencies or None, generator)."""
    out = []
    add = lambda fam, name, db, steady, gen: out.append((fam, name, db, steady, gen)) if fam in families else None
    for hz in (200, 300, 500, 1000, 2000, 3000, 3400):
        for snr in (20, 30, 40):
            for db in (-10, -20, -30):
                add("noisy", f"{hz}Hz{db}dB-snr{snr}", db, [hz],
                    lambda hz=hz, db=db, snr=snr: noisy_tone(hz, db, snr, hz * 100 + snr))
    g711 = [("300Hz", [300]), ("1000Hz", [1000]), ("3000Hz", [3000]), ("dial", [350, 440]),
            ("ringback", [440, 480]), ("busy", [480, 620]), ("dtmf1", [697, 1209]), ("dtmf5", [770, 1336]),
            ("dtmf9", [852, 1477]), ("dtmfD", [941, 1633])]
    for law, enc in (("ulaw", "u-law"), ("alaw", "a-law")):
        for nm, hz in g711:
            for db in (-10, -20, -30):
                cdb = db - 6 if len(hz) > 1 else db
                add("g711", f"{law}-{nm}{db}dB", db, hz if len(hz) == 1 else None,
                    lambda hz=hz, cdb=cdb, enc=enc: sox_g711(sines(hz, cdb), enc))
        add("g711", f"{law}-answer2100-10dB", -10, [2100], lambda enc=enc: sox_g711(sox_answer(-10, False), enc))
        add("g711", f"{law}-answer2100-20dB", -20, [2100], lambda enc=enc: sox_g711(sox_answer(-20, False), enc))
        add("g711", f"{law}-answer2100rev-12dB", -12, None, lambda enc=enc: sox_g711(sox_answer(-12, True), enc))
    for f0 in (100, 150, 200, 250, 300, 400):
        for db in (-10, -20, -30):
            add("buzz", f"saw{f0}{db}dB", db, None, lambda f0=f0, db=db: sawtooth(f0, db))
            add("buzz", f"pulse{f0}{db}dB", db, None, lambda f0=f0, db=db: pulse_train(f0, db))
    for f0 in (100, 150, 200, 250, 300, 400):
        for v in ("a", "i", "u"):
            for db in (-10, -20, -30):
                add("vowel", f"{v}{f0}{db}dB", db, None, lambda f0=f0, v=v, db=db: vowel(f0, v, db))
    for f0 in (110, 220, 262, 330, 440, 523):
        for db in (-10, -20, -30):
            add("organ", f"organ{f0}{db}dB", db, None, lambda f0=f0, db=db: organ(f0, db))
    for f0 in (100, 250, 400, 500, 1000):
        for db in (-3, -10, -20, -30):
            add("square", f"square{f0}{db}dB", db, None, lambda f0=f0, db=db: square(f0, db))
    for f0 in (200, 330, 523, 659, 784, 1047, 1200):
        for db in (-10, -20, -30):
            add("decay", f"pluck{f0}{db}dB", db, None, lambda f0=f0, db=db: pluck(f0, db, f0))
            add("decay", f"piano{f0}{db}dB", db, None, lambda f0=f0, db=db: piano(f0, db))
            add("decay", f"bell{f0}{db}dB", db, None, lambda f0=f0, db=db: bell(f0, db))
    for hz in (200, 300, 400, 500, 700, 1000, 1500, 2000, 2500, 2800, 3000, 3200, 3400):
        for db in (-10, -20):
            add("level", f"{hz}Hz{db}dB", db, [hz], lambda hz=hz, db=db: sines([hz], db))
    return out


def code(encoder, pcm, mode, tmp):
    """Returns (decoded, reconstruction on the decoder's time line)."""
    src, g, pv, dec = (os.path.join(tmp, f) for f in ("in.raw", "out.g723", "pv.wav", "dec.raw"))
    with open(src, "wb") as f:
        pcm.tofile(f)
    subprocess.run([encoder, "-q", "--raw", "-m", str(mode), "-p", pv, src, g], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-postfilter", "0",
                    "-f", "g723_1", "-i", g, "-f", "s16le", "-acodec", "pcm_s16le", dec], check=True)
    with wave.open(pv) as w:
        p = array.array("h")
        p.frombytes(w.readframes(w.getnframes()))
    return read_s16(dec), [0] * DELAY + list(p)


def snr(ref, x, b, e):
    s = n = 0.0
    for i in range(b, min(e, len(ref), len(x))):
        s += ref[i] * ref[i]
        n += (ref[i] - x[i]) ** 2
    if n == 0:
        return 99.0
    return 10 * math.log10(s / n) if s > 0 else -99.0


def energy(x, b, e):
    return sum(v * v for v in x[b:e])


def measure(encoder, case, mode):
    fam, name, db, steady, gen = case
    pcm = to_s16(gen())
    with tempfile.TemporaryDirectory() as tmp:
        dec, rec = code(encoder, pcm, mode, tmp)
    worst, level = 99.0, 0.0
    n = len(pcm)
    for s in range(0, n - RATE + 1, RATE):
        worst = min(worst, snr(rec, dec, s + DELAY, s + DELAY + RATE))
        if steady:
            b, e = s + DELAY, min(s + DELAY + RATE, len(dec))
            lv = 10 * math.log10(max(energy(dec, b, e), 1.0) / energy(pcm, s, e - DELAY))
            if abs(lv) > abs(level):
                level = lv
    clip = sum(1 for i in range(min(len(dec), len(rec)))
               if (dec[i] >= 32767 or dec[i] <= -32768) and abs(rec[i]) < CLIP_NEAR)
    return {"family": fam, "name": name, "dbfs": db, "mode": mode, "worst": worst, "clip": clip,
            "level": level if steady else None}


def seg_snr(inp, dec):
    tot, cnt = 0.0, 0
    s = 60
    while s + 240 <= len(dec) and s + 240 - 60 <= len(inp):
        e = n = 0.0
        for i in range(s, s + 240):
            x = inp[i - 60]
            e += x * x
            n += (x - dec[i]) ** 2
        s += 240
        if e < 240.0 * 100.0 * 100.0:
            continue
        v = 40.0 if n == 0 else 10 * math.log10(e / n)
        tot += max(-10.0, min(40.0, v))
        cnt += 1
    return tot / cnt if cnt else 0.0


def measure_speech(encoder, name, mode):
    pcm = read_s16(f"/usr/share/codec2/raw/{name}.raw")
    with tempfile.TemporaryDirectory() as tmp:
        dec, rec = code(encoder, pcm, mode, tmp)
    m = min(len(dec), len(rec))
    return {"family": "speech", "name": name, "mode": mode, "seg": seg_snr(pcm, dec),
            "agree": snr(rec[:m], dec[:m], 0, m)}


def floor_of(db):
    return 30.0 if db >= -20 else 20.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encoder", default="build/tools/mervox-encode")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--family", action="append")
    ap.add_argument("--modes", default="012345")
    ap.add_argument("--speech-only", action="store_true")
    ap.add_argument("--no-speech", action="store_true")
    ap.add_argument("--json")
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    fams = a.family or ["noisy", "g711", "buzz", "vowel", "organ", "square", "level", "decay"]
    modes = [int(c) for c in a.modes]
    todo = [] if a.speech_only else [(c, m) for c in cases(fams) for m in modes]
    res = []
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        futs = [ex.submit(measure, a.encoder, c, m) for c, m in todo]
        if not a.no_speech:
            futs += [ex.submit(measure_speech, a.encoder, s, m) for s in SPEECH for m in modes]
        for f in futs:
            res.append(f.result())
    tones = [r for r in res if r["family"] != "speech"]
    for r in tones:
        bad = r["worst"] < floor_of(r["dbfs"]) or r["clip"] > 0
        if a.verbose or bad:
            lv = "" if r["level"] is None else f" level {r['level']:+5.1f}"
            print(f"{'FAIL' if bad else '    '} m{r['mode']} {r['family']:6s} {r['name']:26s} "
                  f"worst {r['worst']:6.1f} clip {r['clip']:6d}{lv}")
    if tones:
        print("\nfamily  mode  cases  failing  worst(>=-20)  worst(-30)  clipped  |level|max(steady 200-3400)")
        for fam in fams:
            for m in modes:
                rs = [r for r in tones if r["family"] == fam and r["mode"] == m]
                if not rs:
                    continue
                hi = [r["worst"] for r in rs if r["dbfs"] >= -20]
                lo = [r["worst"] for r in rs if r["dbfs"] < -20]
                lv = [abs(r["level"]) for r in rs if r["level"] is not None]
                nbad = sum(1 for r in rs if r["worst"] < floor_of(r["dbfs"]) or r["clip"] > 0)
                print(f"{fam:7s} {m:4d} {len(rs):6d} {nbad:8d} {min(hi) if hi else float('nan'):13.1f} "
                      f"{min(lo) if lo else float('nan'):11.1f} {sum(r['clip'] for r in rs):8d} "
                      f"{max(lv) if lv else float('nan'):9.1f}")
        lvl = [r for r in tones if r["family"] == "level"]
        if lvl:
            print("\nlevel error of clean tones (dB, worst second), -10 / -20 dBFS, per mode")
            for nm in sorted({r["name"][:-5] for r in lvl}, key=lambda s: int(s.split("Hz")[0])):
                row = []
                for m in modes:
                    v = [r["level"] for r in lvl if r["mode"] == m and r["name"].startswith(nm + "-")]
                    row.append("/".join(f"{x:+.1f}" for x in v))
                print(f"{nm:>7s} " + "  ".join(f"m{m}:{s:>11s}" for m, s in zip(modes, row)))
    sp = [r for r in res if r["family"] == "speech"]
    if sp:
        print("\nspeech: segmental SNR / agreement (dB)")
        for m in modes:
            rs = [r for r in sp if r["mode"] == m]
            print(f"mode {m}: " + "  ".join(f"{r['name']} {r['seg']:.2f}/{r['agree']:.2f}" for r in rs) +
                  f"  | mean seg {sum(r['seg'] for r in rs) / len(rs):.3f}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(res, f, indent=0)


if __name__ == "__main__":
    main()
