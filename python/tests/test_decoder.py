# SPDX-License-Identifier: BSD-3-Clause
import numpy as np
import pytest

import mervox


def frame_starts(data):
    starts, pos = [], 0
    while pos < len(data):
        starts.append(pos)
        pos += mervox.frame_bytes(data[pos])
    return starts


@pytest.mark.parametrize("mode", mervox.MODES)
def test_decoding_without_postfilter_gives_the_preview(mode, speech):
    enc = mervox.Encoder(mode)
    head, rec_head = enc.encode(speech, preview=True)
    tail, rec_tail = enc.flush(preview=True)
    data, preview = head + tail, np.concatenate((rec_head, rec_tail))
    out = mervox.decode(data, postfilter=False)
    assert out.dtype == np.int16 and np.array_equal(out, preview)
    # In pieces of whole frames (of mixed sizes in modes 4 and 5), one stream.
    starts = frame_starts(data)
    cuts = [starts[i] for i in (1, 2, 40, 41, len(starts) - 1)] + [len(data)]
    dec = mervox.Decoder(postfilter=False)
    pieces = [dec.decode(data[a:b]) for a, b in zip([0] + cuts, cuts)]
    assert np.array_equal(np.concatenate(pieces), preview)


def test_postfilter_setting(speech):
    data = mervox.encode(speech, 1)
    on = mervox.decode(data)
    dec = mervox.Decoder(postfilter=False)
    dec.postfilter = True
    assert dec.postfilter is True
    assert np.array_equal(dec.decode(data), on)
    dec.reset()
    assert dec.postfilter is True and np.array_equal(dec.decode(data), on)


def test_conceal_continues_the_stream(speech):
    data = mervox.encode(speech, 0)
    dec = mervox.Decoder()
    head = dec.decode(data[:20 * 50])
    lost = dec.conceal(3)
    assert lost.dtype == np.int16 and lost.size == 3 * 240
    assert np.abs(lost[:240].astype(int)).max() > 0  # extrapolated speech, not silence
    again = mervox.Decoder()
    again.decode(data[:20 * 50])
    assert np.array_equal(np.concatenate([again.conceal() for _ in range(3)]), lost)
    assert dec.conceal(0).size == 0
    assert np.array_equal(mervox.Decoder().decode(data[:20 * 50]), head)


def test_bad_frames_are_concealed_and_counted(speech):
    data = mervox.encode(speech, 1)
    dec = mervox.Decoder()
    good = dec.decode(data)
    assert dec.bad_frames == 0
    dec.reset()
    # 6.3 kbit/s frames whose every field is at its largest: lag codes past 123.
    junk = bytes([0xFC] + [0xFF] * 23)
    cut = 24 * 100
    out = dec.decode(data[:cut] + junk * 2 + data[cut:])
    assert dec.bad_frames == 2 and out.size == good.size + 2 * 240
    again = mervox.Decoder()
    lost = again.decode(data[:cut]), again.conceal(2)
    assert np.array_equal(out[: cut // 24 * 240 + 480], np.concatenate(lost))


def test_a_strided_view_of_bytes_decodes_as_its_bytes(speech):
    data = mervox.encode(speech[:2400], 1)
    spread = bytearray(2 * len(data))
    spread[::2] = data
    view = memoryview(spread)[::2]
    assert not view.contiguous
    assert np.array_equal(mervox.decode(view), mervox.decode(data))
