# SPDX-License-Identifier: BSD-3-Clause
import numpy as np
import pytest

import mervox
from mervox.augment import G7231Channel

FRAME = np.zeros(240, np.int16)

# (what, call, exception, message pattern)
BAD_INPUT = [
    ("int32 samples", lambda: mervox.encode(np.zeros(240, np.int32)), TypeError, "int16, float32 or float64"),
    ("a list of ints", lambda: mervox.Encoder().encode([1, 2, 3]), TypeError, "sequence of ints.*np.int16.*floats"),
    ("a list of ints to encode", lambda: mervox.encode([0] * 480), TypeError, "sequence of ints"),
    ("bytes as samples", lambda: mervox.encode(b"\x00\x01"), TypeError, "array of samples, not bytes.*decode"),
    ("ragged lists", lambda: mervox.encode([[0.0], [0.0, 1.0]]), TypeError, "array of samples"),
    ("strings", lambda: mervox.encode(np.array(["a"])), TypeError, "int16, float32 or float64"),
    ("a scalar", lambda: mervox.encode(np.float32(0.5)), ValueError, r"1-D or of shape \(n, 1\)"),
    ("channels first", lambda: mervox.encode(np.zeros((2, 240), np.int16)), ValueError, r"shape \(2, 240\)"),
    ("two channels to encode", lambda: mervox.encode(np.zeros((240, 2), np.float32)), ValueError, r"shape \(240, 2\)"),
    ("3-D roundtrip", lambda: mervox.roundtrip(np.zeros((240, 2, 1), np.float32), 8000), ValueError, r"\(240, 2, 1\)"),
    ("NaN", lambda: mervox.encode(np.array([0.0, 0.1, np.nan])), ValueError, "NaN.*index 2"),
    ("infinity", lambda: mervox.encode(np.array([0.0, -np.inf], np.float32)), ValueError, "finite: an infinity at index 1"),
    ("infinity in roundtrip", lambda: mervox.roundtrip(np.full((99, 2), np.inf), 16000), ValueError, "finite"),
    ("infinity in a stream", lambda: mervox.Encoder().encode([0.5, float("inf")]), ValueError, "index 1"),
    ("NaN in roundtrip", lambda: mervox.roundtrip(np.full(99, np.nan, np.float32), 16000), ValueError, "NaN"),
    ("mode 6", lambda: mervox.Encoder(6), ValueError, "unknown mode 6"),
    ("mode -1", lambda: mervox.encode(FRAME, mode=-1), ValueError, "unknown mode -1"),
    ("mode 1.5", lambda: mervox.Encoder(1.5), TypeError, "mode must be an int"),
    ("mode in roundtrip", lambda: mervox.roundtrip(FRAME, 8000, mode=7), ValueError, "unknown mode 7"),
    ("threshold NaN", lambda: mervox.Encoder(5, float("nan")), ValueError, "vad_threshold must be finite"),
    ("threshold < 0", lambda: mervox.Encoder(5, -1.0), ValueError, "vad_threshold must be finite and >= 0"),
    ("samplerate 0", lambda: mervox.roundtrip(FRAME, 0), ValueError, "samplerate must be positive"),
    ("samplerate 0 to encode", lambda: mervox.encode(FRAME, samplerate=0), ValueError, "samplerate must be positive"),
    ("samplerate 8000.5", lambda: mervox.roundtrip(FRAME, 8000.5), TypeError, "whole number of Hz"),
    ("loss 1.5", lambda: mervox.roundtrip(FRAME, 8000, loss=1.5), ValueError, r"loss must be a share of frames in \[0, 1\]"),
    ("loss text", lambda: mervox.roundtrip(FRAME, 8000, loss="0.1"), TypeError, "loss must be a number, not str"),
    ("seed -1", lambda: mervox.roundtrip(FRAME, 8000, loss=0.1, seed=-1), ValueError, "seed must be >= 0"),
    ("seed text", lambda: mervox.roundtrip(FRAME, 8000, seed="7"), TypeError, "seed must be None, an int"),
    ("postfilter text", lambda: mervox.Decoder(postfilter="no"), TypeError, "postfilter must be True or False, not 'no'"),
    ("postfilter 2 to decode", lambda: mervox.decode(b"", postfilter=2), TypeError, "postfilter must be True or False"),
    ("postfilter in roundtrip", lambda: mervox.roundtrip(FRAME, 8000, postfilter=None), TypeError, "postfilter"),
    ("postfilter set", lambda: setattr(mervox.Decoder(), "postfilter", "off"), TypeError, "postfilter"),
    ("transform postfilter", lambda: G7231Channel(postfilter="no"), TypeError, "postfilter"),
    ("preview text", lambda: mervox.Encoder().encode(FRAME, preview="yes"), TypeError, "preview must be True or False"),
    ("bad_frames set", lambda: setattr(mervox.Decoder(), "bad_frames", 0), AttributeError, "bad_frames"),
    ("frame_bytes text", lambda: mervox.frame_bytes("a"), TypeError, "first_byte must be an int"),
    ("conceal 1.5", lambda: mervox.Decoder().conceal(1.5), TypeError, "frames must be an int"),
    ("a 2-byte view as data", lambda: mervox.decode(memoryview(FRAME)), TypeError, "view of bytes"),
    ("text as data", lambda: mervox.decode("\x00" * 24), TypeError, "bytes-like, not str"),
    ("int16 array as data", lambda: mervox.decode(FRAME), TypeError, "uint8 array"),
    ("data ends inside a frame", lambda: mervox.decode(bytes(24) + bytes(10)), ValueError,
     "frame at byte 24 needs 24 bytes, 10 remain"),
    ("conceal -1", lambda: mervox.Decoder().conceal(-1), ValueError, "frames must be >= 0"),
    ("transform mode", lambda: G7231Channel(modes=(1, 8)), ValueError, "unknown mode 8"),
    ("transform no modes", lambda: G7231Channel(modes=()), ValueError, "at least one mode"),
    ("transform loss range", lambda: G7231Channel(loss=(0.2, 0.1)), ValueError, r"\(min, max\)"),
    ("transform p", lambda: G7231Channel(p=2), ValueError, r"probability in \[0, 1\]"),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in BAD_INPUT], ids=[c[0] for c in BAD_INPUT])
def test_bad_input_raises_a_clear_error(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_refused_setting_changes_nothing(speech):
    enc = mervox.Encoder(4, vad_threshold=2.0)
    with pytest.raises(ValueError):
        enc.mode = 9
    with pytest.raises(ValueError):
        enc.vad_threshold = float("inf")
    assert (enc.mode, enc.vad_threshold) == (4, 2.0)
    enc.encode(speech[:100])
    with pytest.raises(TypeError):
        enc.encode(speech[100:].astype(np.int64))
    assert enc.pending == 100
    assert enc.encode(speech[100:]) + enc.flush() == mervox.encode(speech, 4, vad_threshold=2.0)


def test_truncated_data_decodes_nothing(speech):
    data = mervox.encode(speech, 5)
    dec = mervox.Decoder()
    with pytest.raises(ValueError):
        dec.decode(data[:-1] if data[-1:] != b"\xff" else data + b"\x00")
    assert np.array_equal(dec.decode(data), mervox.decode(data))


def test_dir_lists_the_public_names_only():
    names = {n for n in dir(mervox) if not n.startswith("__")}
    assert names == set(mervox.__all__) - {"__version__"} | {"augment"}
