# SPDX-License-Identifier: BSD-3-Clause
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import soxr
from conftest import lag_of_peak, write_float_wav

import mervox


@pytest.mark.parametrize("mode", mervox.MODES)
def test_bytes_are_the_tools_in_any_chunks(mode, speech, tool, tmp_path):
    raw = tmp_path / "in.raw"
    speech.astype("<i2").tofile(raw)
    expected = tool("--raw", "-m", mode, raw)
    assert mervox.encode(speech, mode) == expected
    enc = mervox.Encoder(mode)
    chunks = np.split(speech, [1, 240, 241, 1000, 1000, 5003])  # short, empty and odd pieces
    assert b"".join(enc.encode(c) for c in chunks) + enc.flush() == expected


@pytest.mark.parametrize("rate", [11025, 16000, 44100, 48000])
def test_resampled_bytes_are_the_tools(rate, speech, tool, tmp_path):
    x = soxr.resample(speech.astype(np.float64), 8000, rate)
    x = np.clip(np.rint(x), -32768, 32767).astype(np.int16)
    path = tmp_path / "in.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.astype("<i2").tobytes())
    assert mervox.encode(x, 5, samplerate=rate) == tool("-m", 5, path)


def test_float_input_is_scaled_and_clipped_as_the_tool_does(speech, tool, tmp_path):
    x = speech / 32768.0 * 1.5  # loud: a share of the samples clips
    x[:6] = np.array([0.5, 1.5, -0.5, -1.5, 2.5, 32767.5]) / 32768.0  # ties round to even
    x = x.astype(np.float32)
    wav = tmp_path / "in.wav"
    write_float_wav(wav, x)
    expected = tool("-m", 1, wav)
    assert mervox.encode(x) == expected
    assert mervox.encode(x.astype(np.float64)) == expected
    assert mervox.encode(x.reshape(-1, 1)) == expected


def test_mode_and_threshold_change_within_the_stream(speech):
    enc = mervox.Encoder(1)
    head = enc.encode(speech[:600])  # two frames, 120 samples waiting
    enc.mode = 0
    tail = enc.encode(speech[600:1200])
    assert len(head) == 2 * 24 and len(tail) == 3 * 20
    assert tail != mervox.Encoder(0).encode(speech[480:1200])  # the stream went on

    def speech_frames(threshold):
        data = mervox.encode(speech, 5, vad_threshold=threshold)
        sizes, pos = [], 0
        while pos < len(data):
            sizes.append(mervox.frame_bytes(data[pos]))
            pos += sizes[-1]
        return sizes.count(24)

    enc = mervox.Encoder(5)
    enc.vad_threshold = 4.0
    assert enc.vad_threshold == 4.0
    assert enc.encode(speech) + enc.flush() == mervox.encode(speech, 5, vad_threshold=4.0)
    assert speech_frames(4.0) < speech_frames(1.0)


def test_flush_and_reset_start_a_new_stream(speech):
    enc = mervox.Encoder(1)
    first = enc.encode(speech) + enc.flush()
    assert enc.pending == 0
    assert enc.encode(speech) + enc.flush() == first
    enc.encode(speech[:1000])
    enc.reset()
    assert enc.pending == 0 and enc.mode == 1
    assert enc.encode(speech) + enc.flush() == first


@pytest.mark.parametrize("n", [1, 179, 180, 181, 240, 1000])
def test_flush_codes_the_delay(n, speech):
    # ceil((n + 60) / 240) frames: every input sample reaches the stream.
    assert len(mervox.encode(speech[:n], 1)) == 24 * -(-(n + 60) // 240)


def test_empty_input_gives_no_frame_and_flush_gives_each_frame_once(speech):
    assert mervox.encode(np.zeros(0, np.int16)) == b""
    assert mervox.encode(np.zeros(0, np.float32), 5, samplerate=16000) == b""
    assert mervox.decode(b"").shape == (0,)
    enc = mervox.Encoder(1)
    assert enc.flush() == b"" and enc.encode(np.zeros(0)) == b"" and enc.flush() == b""
    data, rec = enc.flush(preview=True)
    assert data == b"" and rec.dtype == np.int16 and rec.size == 0
    # A whole frame waits for nothing, yet its last 60 samples are still to
    # be coded: the flush codes them, once.
    assert len(enc.encode(speech[:240])) == 24 and enc.pending == 0
    assert len(enc.flush()) == 24 and enc.flush() == b""
    enc.encode(speech[:100])
    enc.reset()
    assert enc.flush() == b""


def test_preview_lags_the_input_by_the_delay(speech):
    enc = mervox.Encoder(3)
    head, rec_head = enc.encode(speech, preview=True)
    tail, rec_tail = enc.flush(preview=True)
    assert head + tail == mervox.encode(speech, 3)
    rec = np.concatenate((rec_head, rec_tail))
    assert rec.dtype == np.int16 and rec.size == len(head + tail) // 24 * 240
    assert lag_of_peak(speech, rec, 200) == mervox.DELAY_SAMPLES


def test_threads_give_the_bytes_of_one_thread(speech):
    jobs = [(np.roll(speech, 997 * k), mode) for k in range(4) for mode in mervox.MODES]
    one = [mervox.encode(x, mode) for x, mode in jobs]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(lambda job: mervox.encode(*job), jobs)) == one
