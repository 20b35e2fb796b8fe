# SPDX-License-Identifier: BSD-3-Clause
import copy
import pickle

import numpy as np
import pytest

import mervox

COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda obj: pickle.loads(pickle.dumps(obj)),
}


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("mode", [1, 5])
def test_a_copied_encoder_continues_the_stream_on_its_own(how, mode, speech):
    expected = mervox.encode(speech, mode, vad_threshold=2.0)
    enc = mervox.Encoder(mode, vad_threshold=2.0)
    cut = 240 * 60 + 100  # mid-frame: 100 samples wait
    head = enc.encode(speech[:cut])
    twin = COPIES[how](enc)
    assert (twin.mode, twin.vad_threshold, twin.pending) == (mode, 2.0, 100)
    # The original goes on with other audio; the copy is not disturbed.
    enc.encode(np.full(5000, 9000, np.int16))
    assert head + twin.encode(speech[cut:]) + twin.flush() == expected
    assert enc.flush() != twin.flush() == b""


@pytest.mark.parametrize("how", COPIES)
def test_a_copied_decoder_continues_the_stream_on_its_own(how, speech):
    data = mervox.encode(speech, 4)
    junk = bytes([0xFC] + [0xFF] * 23)  # a frame that cannot be decoded
    cut = 0
    for _ in range(60):  # 60 frames of mixed sizes (speech, SID, untransmitted)
        cut += mervox.frame_bytes(data[cut])
    dec = mervox.Decoder(postfilter=False)
    head = dec.decode(data[:cut] + junk)
    twin = COPIES[how](dec)
    assert twin.bad_frames == 1 and twin.postfilter is False
    dec.decode(junk * 3)
    dec.postfilter = True
    whole = mervox.Decoder(postfilter=False).decode(data[:cut] + junk + data[cut:])
    assert np.array_equal(np.concatenate((head, twin.decode(data[cut:]))), whole)
    assert twin.bad_frames == 1 and dec.bad_frames == 4


def test_a_pickle_from_another_version_is_refused():
    state = mervox.Encoder(3).__getstate__()
    enc = mervox.Encoder.__new__(mervox.Encoder)
    with pytest.raises(ValueError, match=r"saved by mervox 0\.9\.0"):
        enc.__setstate__({**state, "version": "0.9.0"})
    with pytest.raises(ValueError, match="as long as an instance"):
        enc.__setstate__({**state, "core": state["core"][:-1]})
    with pytest.raises(ValueError, match="not an encoder state"):
        enc.__setstate__({**state, "core": b"\x7f" * len(state["core"])})
    dec = mervox.Decoder()
    with pytest.raises(ValueError, match="as long as an instance"):
        dec.__setstate__({**dec.__getstate__(), "core": b"\0"})
