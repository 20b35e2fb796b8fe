# SPDX-License-Identifier: BSD-3-Clause
import random

import numpy as np
import pytest
from audiomentations import Compose, Gain

import mervox
from mervox.augment import G7231Channel


@pytest.fixture
def voice(speech):
    """Two seconds of speech at 16 kHz, float32, as audiomentations takes it."""
    import soxr

    return (soxr.resample(speech[:16000].astype(np.float64), 8000, 16000) / 32768.0).astype(np.float32)


def test_inside_compose_it_is_the_roundtrip(voice):
    augment = Compose([Gain(min_gain_db=-6.0, max_gain_db=-6.0, p=1.0), G7231Channel(modes=(2,), loss=0.0, p=1.0)])
    y = augment(samples=voice, sample_rate=16000)
    quieter = Gain(min_gain_db=-6.0, max_gain_db=-6.0, p=1.0)(samples=voice, sample_rate=16000)
    assert y.dtype == np.float32 and y.shape == voice.shape
    assert np.array_equal(y, mervox.roundtrip(quieter, 16000, mode=2))


def test_draws_follow_random_seed_and_freeze(voice):
    channel = G7231Channel(loss=(0.05, 0.2), p=1.0)
    random.seed(3)
    a = channel(samples=voice, sample_rate=16000)
    random.seed(3)
    assert np.array_equal(channel(samples=voice, sample_rate=16000), a)
    channel.freeze_parameters()
    assert np.array_equal(channel(samples=voice, sample_rate=16000), channel(samples=voice, sample_rate=16000))
    p = channel.parameters
    assert p["mode"] in mervox.MODES and 0.05 <= p["loss"] <= 0.2


def test_p_and_channels(voice):
    assert G7231Channel(p=0.0)(samples=voice, sample_rate=16000) is voice
    stereo = np.stack((voice, voice[::-1]))
    y = Compose([G7231Channel(modes=(1,), loss=0.0, p=1.0)])(samples=stereo, sample_rate=16000)
    assert y.shape == stereo.shape and y.dtype == np.float32
    assert np.array_equal(y[1], mervox.roundtrip(voice[::-1], 16000, mode=1))
