# SPDX-License-Identifier: BSD-3-Clause
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import soxr
from conftest import lag_of_peak

import mervox

RATES = [8000, 16000, 44100, 48000]


def at_rate(speech, rate, dtype):
    x = soxr.resample(speech.astype(np.float64), 8000, rate) if rate != 8000 else speech.astype(np.float64)
    if dtype == np.int16:
        return np.clip(np.rint(x), -32768, 32767).astype(np.int16)
    return (x / 32768.0).astype(dtype)


@pytest.mark.parametrize("dtype", [np.int16, np.float32, np.float64])
@pytest.mark.parametrize("rate", RATES)
def test_roundtrip_keeps_length_dtype_and_alignment(rate, dtype, speech):
    x = at_rate(speech, rate, dtype)
    for shape in [x.shape, (x.size, 1)]:
        y = mervox.roundtrip(x.reshape(shape), rate, mode=1, postfilter=False)
        assert y.shape == shape and y.dtype == x.dtype
    assert lag_of_peak(x, y, rate // 100) == 0
    # The postfilter's phase response may move the peak by a fraction of an
    # 8 kHz sample, never by more: the codec delay is still removed.
    y = mervox.roundtrip(x, rate, mode=1)
    assert abs(lag_of_peak(x, y, rate // 100)) <= rate // 8000
    # It is speech, not noise, at the right level.
    assert 0.5 < np.std(y.astype(np.float64)) / np.std(x.astype(np.float64)) < 1.5


def test_roundtrip_at_8k_is_the_aligned_preview(speech):
    enc = mervox.Encoder(3)
    _, head = enc.encode(speech, preview=True)
    _, tail = enc.flush(preview=True)
    preview = np.concatenate((head, tail))[mervox.DELAY_SAMPLES :][: speech.size]
    assert np.array_equal(mervox.roundtrip(speech, 8000, mode=3, postfilter=False), preview)
    x = speech / 32768.0
    assert np.array_equal(mervox.roundtrip(x, 8000, mode=3, postfilter=False), preview / 32768.0)


@pytest.mark.parametrize("mode", [1, 4])
def test_lost_frames_are_the_seeded_share_concealed_in_place(mode, speech):
    data = mervox.encode(speech, mode)
    frames, pos = [], 0
    while pos < len(data):
        n = mervox.frame_bytes(data[pos])
        frames.append(data[pos : pos + n])
        pos += n
    # The frames roundtrip drops for this seed: the given share.
    lost = np.random.default_rng(5).choice(len(frames), round(0.1 * len(frames)), replace=False)
    dec = mervox.Decoder()
    out = np.concatenate([dec.conceal() if i in lost else dec.decode(f) for i, f in enumerate(frames)])
    y = mervox.roundtrip(speech, 8000, mode=mode, loss=0.1, seed=5)
    assert np.array_equal(y, out[mervox.DELAY_SAMPLES :][: speech.size])
    assert np.array_equal(y, mervox.roundtrip(speech, 8000, mode=mode, loss=0.1, seed=np.random.default_rng(5)))
    assert not np.array_equal(y, mervox.roundtrip(speech, 8000, mode=mode, loss=0.1, seed=6))


@pytest.mark.filterwarnings("error")  # no NaN cast to int16 on the way
@pytest.mark.parametrize("rate", RATES)
def test_empty_short_and_huge_inputs(rate, speech):
    assert mervox.roundtrip(np.zeros(0, np.float32), rate).shape == (0,)
    assert mervox.roundtrip(np.zeros((0, 2), np.int16), rate).shape == (0, 2)
    assert mervox.roundtrip(speech[:7] / 32768.0, rate).shape == (7,)
    # Far beyond full scale, finite (infinities are refused): clipped.
    y = mervox.roundtrip(np.tile([3e38, -3e38], rate // 2).astype(np.float32), rate)
    assert np.isfinite(y).all() and np.abs(y).max() <= 1.0


def test_threads_give_the_output_of_one_thread(speech):
    jobs = [(rate, mode, seed) for rate in RATES for mode in (0, 5) for seed in (1, 2)]

    def run(job):
        rate, mode, seed = job
        return mervox.roundtrip(at_rate(speech, rate, np.float32), rate, mode=mode, loss=0.05, seed=seed)

    one = [run(job) for job in jobs]
    with ThreadPoolExecutor(8) as pool:
        many = list(pool.map(run, jobs))
    assert all(np.array_equal(a, b) for a, b in zip(one, many))


@pytest.mark.parametrize("dtype", [np.int16, np.float32])
def test_stereo_channels_are_separate_streams_drawing_losses_in_turn(dtype, speech):
    x = at_rate(speech, 16000, dtype)
    stereo = np.stack((x, np.roll(x, 4321)), axis=1)  # (n, 2), soundfile's layout
    y = mervox.roundtrip(stereo, 16000, mode=4, loss=0.1, seed=9)
    assert y.shape == stereo.shape and y.dtype == x.dtype
    rng = np.random.default_rng(9)
    left = mervox.roundtrip(stereo[:, 0], 16000, mode=4, loss=0.1, seed=rng)
    right = mervox.roundtrip(stereo[:, 1], 16000, mode=4, loss=0.1, seed=rng)
    assert np.array_equal(y[:, 0], left) and np.array_equal(y[:, 1], right)
    assert np.array_equal(left, mervox.roundtrip(x, 16000, mode=4, loss=0.1, seed=9))


@pytest.mark.parametrize("rate, dtype", [(8000, np.int16), (8000, np.float64), (44100, np.float32), (11025, np.int16)])
def test_roundtrip_in_small_blocks_gives_the_same_output(rate, dtype, speech, monkeypatch):
    # Blocks of 1 and 7 frames against one block holding the whole signal.
    x = at_rate(speech, rate, dtype)
    monkeypatch.setattr(mervox, "_BLOCK_FRAMES", 1 << 20)
    whole = mervox.roundtrip(x, rate, mode=5, loss=0.2, seed=3)
    for frames in (1, 7):
        monkeypatch.setattr(mervox, "_BLOCK_FRAMES", frames)
        assert np.array_equal(mervox.roundtrip(x, rate, mode=5, loss=0.2, seed=3), whole)
