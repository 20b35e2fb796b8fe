# SPDX-License-Identifier: BSD-3-Clause
"""An augmentation transform in the style of audiomentations.

``G7231Channel`` passes audio through the G.723.1 channel
(``mervox.roundtrip``) with a mode and a frame-loss share drawn at random
each call. It needs no audiomentations to run, and goes inside an
audiomentations ``Compose`` like that library's own transforms::

    from audiomentations import Compose, AddGaussianNoise
    from mervox.augment import G7231Channel
    augment = Compose([AddGaussianNoise(p=0.5), G7231Channel(p=0.5)])
    y = augment(samples=x, sample_rate=16000)
"""

from __future__ import annotations

import random
from typing import Any, Dict, Sequence, Tuple, Union

import numpy as np

from . import MODES, _check_flag, _check_loss, _check_mode, roundtrip

__all__ = ["G7231Channel"]


class G7231Channel:
    """Codes and decodes the audio as a G.723.1 telephone channel would.

    ``G7231Channel(modes=(0, 1, 2, 3, 4, 5), loss=(0.0, 0.1), p=0.5, postfilter=True)``

    - ``modes``: the modes to draw from (see ``help(mervox)``), one per call.
    - ``loss``: the share of frames dropped and concealed, a number or a
      ``(min, max)`` range drawn uniformly.
    - ``p``: the probability that a call applies the channel at all.

    Called as ``transform(samples=x, sample_rate=rate)`` with float32
    samples in [-1, 1] (also float64 or int16), mono ``(n,)`` or
    channels-first ``(channels, n)``; returns an array of the same shape,
    dtype and rate, aligned with the input. Draws use Python's ``random``
    module, as audiomentations does, so ``random.seed`` repeats them;
    ``freeze_parameters()`` keeps the last draw for the calls that follow.
    """

    supports_mono = True
    supports_multichannel = True

    def __init__(
        self,
        modes: Sequence[int] = MODES,
        loss: Union[float, Tuple[float, float]] = (0.0, 0.1),
        p: float = 0.5,
        postfilter: bool = True,
    ) -> None:
        self.modes = tuple(_check_mode(m) for m in modes)
        if not self.modes:
            raise ValueError("modes must name at least one mode")
        lo, hi = (loss, loss) if isinstance(loss, (int, float)) else loss
        self.loss = (_check_loss(lo), _check_loss(hi))
        if self.loss[0] > self.loss[1]:
            raise ValueError(f"loss range must be (min, max), got {loss!r}")
        if not 0.0 <= float(p) <= 1.0:
            raise ValueError(f"p must be a probability in [0, 1], got {p!r}")
        self.p = float(p)
        self.postfilter = _check_flag("postfilter", postfilter)
        self.parameters: Dict[str, Any] = {"should_apply": None}
        self.are_parameters_frozen = False

    def randomize_parameters(self, samples: np.ndarray, sample_rate: int) -> None:
        self.parameters["should_apply"] = random.random() < self.p
        if self.parameters["should_apply"]:
            self.parameters["mode"] = random.choice(self.modes)
            self.parameters["loss"] = random.uniform(*self.loss)
            self.parameters["seed"] = random.getrandbits(63)

    def freeze_parameters(self) -> None:
        self.are_parameters_frozen = True

    def unfreeze_parameters(self) -> None:
        self.are_parameters_frozen = False

    def serialize_parameters(self) -> Dict[str, Any]:
        return self.parameters

    def __call__(self, samples: np.ndarray, sample_rate: int) -> np.ndarray:
        if not self.are_parameters_frozen or self.parameters["should_apply"] is None:
            self.randomize_parameters(samples, sample_rate)
        if not self.parameters["should_apply"] or samples.size == 0:
            return samples
        args = dict(
            samplerate=sample_rate,
            mode=self.parameters["mode"],
            loss=self.parameters["loss"],
            postfilter=self.postfilter,
        )
        if samples.ndim == 2 and samples.shape[0] < samples.shape[1]:
            # Channels first, each its own stream with its own losses.
            seeds = np.random.SeedSequence(self.parameters["seed"]).spawn(samples.shape[0])
            return np.stack([roundtrip(ch, seed=np.random.default_rng(s), **args) for ch, s in zip(samples, seeds)])
        return roundtrip(samples, seed=self.parameters["seed"], **args)

    def __repr__(self) -> str:
        return f"G7231Channel(modes={self.modes}, loss={self.loss}, p={self.p}, postfilter={self.postfilter})"
