# SPDX-License-Identifier: BSD-3-Clause
"""G.723.1 speech coding on NumPy arrays.

mervox codes 8000 Hz speech into G.723.1 frames (6.3 or 5.3 kbit/s, with
optional silence compression) and decodes them again, so that audio can be
passed through a telephone channel in a few lines::

    import mervox
    data = mervox.encode(x)                      # 8000 Hz int16 or float -> bytes
    y = mervox.decode(data)                      # bytes -> int16, 8000 Hz
    z = mervox.roundtrip(x, 16000, loss=0.05)    # any rate, aligned with x

Modes (the ``mode`` argument everywhere):

==== ========== ======== =================== =====================
mode rate       search   silence compression frames (bytes)
==== ========== ======== =================== =====================
0    5.3 kbit/s fast     off                 20
1    6.3 kbit/s fast     off                 24 (default)
2    5.3 kbit/s thorough off                 20
3    6.3 kbit/s thorough off                 24
4    5.3 kbit/s fast     on                  20, 4 (SID) or 1
5    6.3 kbit/s fast     on                  24, 4 (SID) or 1
==== ========== ======== =================== =====================

Samples are int16, or float32/float64 in [-1, 1] (scaled by 32768, rounded
to nearest and clipped to 16 bits, as ``mervox-encode`` does), as 1-D arrays
or of shape (n, 1). Coding runs without the GIL: threads that each use their
own ``Encoder``/``Decoder`` (or the one-call functions) run in parallel.
"""

from __future__ import annotations

import math
import operator
import threading
from typing import Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import soxr  # type: ignore[import-untyped]

from . import _core

__all__ = [
    "Encoder",
    "Decoder",
    "encode",
    "decode",
    "roundtrip",
    "frame_bytes",
    "FRAME_SAMPLES",
    "DELAY_SAMPLES",
    "SAMPLE_RATE",
    "MODES",
    "__version__",
]

__version__: str = _core.version()

FRAME_SAMPLES: int = _core.FRAME_SAMPLES
"""Samples per frame at 8000 Hz (240, 30 ms)."""
DELAY_SAMPLES: int = _core.DELAY_SAMPLES
"""The coded speech lags the input by this many samples at 8000 Hz (60)."""
SAMPLE_RATE: int = 8000
"""The codec's sample rate."""
MODES: Tuple[int, ...] = (0, 1, 2, 3, 4, 5)

_MAX_FRAME_BYTES = _core.MAX_FRAME_BYTES

# int16 or float32/float64 arrays; a list of floats becomes float64.
Samples = Union[np.ndarray, Sequence[float]]


def _check_mode(mode: object) -> int:
    if isinstance(mode, bool):
        raise TypeError("mode must be an int 0..5, not bool")
    try:
        m = operator.index(mode)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"mode must be an int 0..5, not {type(mode).__name__}") from None
    if m not in MODES:
        raise ValueError(f"unknown mode {m}: modes are 0..5")
    return m


def _check_threshold(factor: object) -> float:
    try:
        f = float(factor)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"vad_threshold must be a number, not {type(factor).__name__}") from None
    if not math.isfinite(f) or f < 0.0:
        raise ValueError(f"vad_threshold must be finite and >= 0, got {f}")
    return f


def _check_rate(samplerate: object) -> int:
    if isinstance(samplerate, bool):
        raise TypeError("samplerate must be an int, not bool")
    try:
        r = operator.index(samplerate)  # type: ignore[arg-type]
    except TypeError:
        if isinstance(samplerate, float) and samplerate.is_integer():
            r = int(samplerate)
        else:
            raise TypeError(f"samplerate must be a whole number of Hz, got {samplerate!r}") from None
    if r <= 0:
        raise ValueError(f"samplerate must be positive, got {r}")
    return r


def _check_loss(loss: object) -> float:
    f = float(loss)  # type: ignore[arg-type]
    if not 0.0 <= f <= 1.0:
        raise ValueError(f"loss must be a share of frames in [0, 1], got {loss!r}")
    return f


def _as_samples(samples: object, name: str = "samples") -> np.ndarray:
    """The input as a 1-D array of one of the accepted dtypes."""
    a = np.asarray(samples)
    if a.ndim == 2 and a.shape[1] == 1:
        a = a[:, 0]
    elif a.ndim != 1:
        raise ValueError(f"{name} must be 1-D or of shape (n, 1), got shape {a.shape}")
    if a.dtype.kind == "i" and a.dtype.itemsize == 2:
        return a.astype(np.int16, copy=False)
    if a.dtype.kind == "f" and a.dtype.itemsize in (4, 8):
        nan = np.flatnonzero(np.isnan(a))
        if nan.size:
            raise ValueError(f"{name} contain NaN (first at index {nan[0]})")
        return a
    raise TypeError(f"{name} must be an int16, float32 or float64 array, not {a.dtype}")


def _scaled(a: np.ndarray) -> np.ndarray:
    """Float64 samples on the 16-bit scale (not yet rounded)."""
    if a.dtype == np.int16:
        return a.astype(np.float64)
    # Infinities (and absurd values) held at +-1e9 as the tool does, so the
    # resampler never makes NaN of them; they clip to full scale below.
    return np.clip(a.astype(np.float64) * 32768.0, -1e9, 1e9)


def _to_int16(v: np.ndarray) -> np.ndarray:
    # Round to nearest (ties to even) and clip, as the command-line tool does.
    return np.clip(np.rint(v), -32768.0, 32767.0).astype(np.int16)


def _pcm(samples: object) -> np.ndarray:
    a = _as_samples(samples)
    if a.dtype == np.int16:
        return np.ascontiguousarray(a)
    return _to_int16(_scaled(a))


def _encode_frames(core: "_core.Encoder", pcm: np.ndarray, preview: bool) -> Tuple[bytes, Optional[np.ndarray]]:
    frames = pcm.size // FRAME_SAMPLES
    rec = np.empty(pcm.size, np.int16) if preview else None
    if frames == 0:
        return b"", rec
    out = np.empty(frames * _MAX_FRAME_BYTES, np.uint8)
    n = core.encode(pcm, out, rec)
    return out[:n].tobytes(), rec


class Encoder:
    """A G.723.1 encoder for one stream of 8000 Hz speech.

    ``Encoder(mode=1, vad_threshold=1.0)``

    - ``encode(samples)`` takes any number of samples (int16, or float32/64
      in [-1, 1]) and returns the bytes of the frames completed so far;
      samples short of a whole frame (240) wait for the next call.
    - ``flush()`` codes what is left and the codec's 60-sample delay, so an
      input of n samples in all gives ceil((n + 60) / 240) frames, the bytes
      ``mervox-encode`` writes for it; then a new stream starts.
    - ``encode(..., preview=True)`` and ``flush(preview=True)`` return
      ``(bytes, reconstruction)``: the encoder's own decoding of the frames
      just coded (int16, 240 samples per frame), what a decoder with its
      postfilter off outputs. It lags the input by ``DELAY_SAMPLES`` (60).
    - ``mode`` (0..5) and ``vad_threshold`` (>= 0; it matters in modes 4
      and 5, larger treats more as silence) may be set at any time; they
      apply from the next frame coded, within the stream.
    - ``reset()`` drops waiting samples and starts a new stream, keeping the
      settings.

    An instance may be shared between threads (calls on it take turns);
    separate instances code in parallel.
    """

    def __init__(self, mode: int = 1, vad_threshold: float = 1.0) -> None:
        self._core = _core.Encoder(_check_mode(mode))
        self._core.vad_threshold = _check_threshold(vad_threshold)
        self._pending = np.zeros(0, np.int16)
        self._lock = threading.Lock()

    @property
    def mode(self) -> int:
        """The mode, 0..5 (see ``help(mervox)``)."""
        return self._core.mode

    @mode.setter
    def mode(self, mode: int) -> None:
        self._core.mode = _check_mode(mode)

    @property
    def vad_threshold(self) -> float:
        """Factor on the speech detector's threshold (default 1.0)."""
        return self._core.vad_threshold

    @vad_threshold.setter
    def vad_threshold(self, factor: float) -> None:
        self._core.vad_threshold = _check_threshold(factor)

    @property
    def pending(self) -> int:
        """Samples waiting for a whole frame (0..239)."""
        return int(self._pending.size)

    @overload
    def encode(self, samples: Samples, *, preview: Literal[False] = ...) -> bytes: ...
    @overload
    def encode(self, samples: Samples, *, preview: Literal[True]) -> Tuple[bytes, np.ndarray]: ...

    def encode(self, samples: Samples, *, preview: bool = False) -> Union[bytes, Tuple[bytes, np.ndarray]]:
        """Codes the whole frames that ``samples`` complete; returns their bytes
        (and, with ``preview=True``, their reconstruction)."""
        pcm = _pcm(samples)
        with self._lock:
            buf = np.concatenate((self._pending, pcm)) if self._pending.size else pcm
            whole = buf.size - buf.size % FRAME_SAMPLES
            data, rec = _encode_frames(self._core, buf[:whole], preview)
            self._pending = buf[whole:].copy()
        return data if rec is None else (data, rec)

    @overload
    def flush(self, *, preview: Literal[False] = ...) -> bytes: ...
    @overload
    def flush(self, *, preview: Literal[True]) -> Tuple[bytes, np.ndarray]: ...

    def flush(self, *, preview: bool = False) -> Union[bytes, Tuple[bytes, np.ndarray]]:
        """Codes the waiting samples and the 60-sample delay (zeros after the
        input) and starts a new stream; returns the bytes (and, with
        ``preview=True``, the reconstruction)."""
        with self._lock:
            tail = self._pending.size + DELAY_SAMPLES
            pcm = np.zeros(-(-tail // FRAME_SAMPLES) * FRAME_SAMPLES, np.int16)
            pcm[: self._pending.size] = self._pending
            data, rec = _encode_frames(self._core, pcm, preview)
            self._pending = np.zeros(0, np.int16)
            self._core.reset()
        return data if rec is None else (data, rec)

    def reset(self) -> None:
        """Drops waiting samples and starts a new stream (mode and threshold kept)."""
        with self._lock:
            self._pending = np.zeros(0, np.int16)
            self._core.reset()

    def __repr__(self) -> str:
        return f"mervox.Encoder(mode={self.mode}, vad_threshold={self.vad_threshold:g})"


def encode(x: Samples, mode: int = 1, *, vad_threshold: float = 1.0, samplerate: int = 8000) -> bytes:
    """Codes a whole signal: the bytes ``mervox-encode`` writes for it.

    ``x`` is int16 or float32/64 in [-1, 1]; at another ``samplerate`` it is
    first resampled to 8000 Hz (soxr, high quality).
    """
    rate = _check_rate(samplerate)
    enc = Encoder(mode, vad_threshold)
    if rate != SAMPLE_RATE:
        x = _to_int16(_resample(_scaled(_as_samples(x)), rate, SAMPLE_RATE))
    return enc.encode(x) + enc.flush()


def frame_bytes(first_byte: int) -> int:
    """The size of a frame (24, 20, 4 or 1 bytes) from its first byte."""
    b = operator.index(first_byte)
    if not 0 <= b <= 255:
        raise ValueError(f"first_byte must be 0..255, got {b}")
    return _core.frame_bytes(b)


def _as_frames(data: object) -> np.ndarray:
    if isinstance(data, np.ndarray):
        if data.dtype != np.uint8 or data.ndim != 1:
            raise TypeError(f"data must be bytes or a 1-D uint8 array, not a {data.dtype} array of shape {data.shape}")
        return np.ascontiguousarray(data)
    if isinstance(data, (bytes, bytearray, memoryview)):
        return np.frombuffer(data, np.uint8)
    raise TypeError(f"data must be bytes-like, not {type(data).__name__}")


def _resample(v: np.ndarray, rate_in: int, rate_out: int) -> np.ndarray:
    return soxr.resample(v, rate_in, rate_out, quality="HQ")


class Decoder:
    """A G.723.1 decoder for one stream.

    ``Decoder(postfilter=True)``

    - ``decode(data)`` takes bytes holding any number of whole frames, of
      any sizes mixed (24, 20, 4 or 1 bytes, as the first byte of each says)
      and returns their 8000 Hz samples, 240 per frame, as an int16 array.
      Data that ends inside a frame raises ``ValueError`` and decodes
      nothing. A frame whose fields are out of range is concealed as lost
      and counted in ``bad_frames``.
    - ``conceal(frames=1)`` returns the samples of lost frames, extrapolated
      from the stream so far.
    - ``postfilter`` may be set at any time. With it off, the output is the
      encoder's own reconstruction (``Encoder.encode(..., preview=True)``).
    - ``reset()`` starts a new stream (``postfilter`` kept).
    """

    def __init__(self, postfilter: bool = True) -> None:
        self._core = _core.Decoder(bool(postfilter))
        self._lock = threading.Lock()
        self.bad_frames: int = 0
        """Frames concealed because they could not be decoded, since the start or reset()."""

    @property
    def postfilter(self) -> bool:
        """Whether the postfilter shapes the output (default True)."""
        return self._core.postfilter

    @postfilter.setter
    def postfilter(self, on: bool) -> None:
        self._core.postfilter = bool(on)

    def decode(self, data: Union[bytes, bytearray, memoryview, np.ndarray]) -> np.ndarray:
        """Decodes whole frames; returns 240 int16 samples per frame."""
        buf = _as_frames(data)
        with self._lock:
            frames = _core.frame_count(buf)
            out = np.empty(frames * FRAME_SAMPLES, np.int16)
            if frames:
                self.bad_frames += self._core.decode(buf, out, None)
        return out

    def conceal(self, frames: int = 1) -> np.ndarray:
        """The samples of ``frames`` lost frames (240 each, int16)."""
        n = operator.index(frames)
        if n < 0:
            raise ValueError(f"frames must be >= 0, got {n}")
        out = np.empty(n * FRAME_SAMPLES, np.int16)
        with self._lock:
            if n:
                self._core.conceal(out)
        return out

    def reset(self) -> None:
        """Starts a new stream; ``postfilter`` is kept."""
        with self._lock:
            self._core.reset()
            self.bad_frames = 0

    def __repr__(self) -> str:
        return f"mervox.Decoder(postfilter={self.postfilter})"


def decode(data: Union[bytes, bytearray, memoryview, np.ndarray], postfilter: bool = True) -> np.ndarray:
    """Decodes a whole stream to 8000 Hz int16 samples (240 per frame)."""
    return Decoder(postfilter).decode(data)


def roundtrip(
    x: Samples,
    samplerate: int,
    mode: int = 1,
    loss: float = 0.0,
    seed: Union[None, int, np.random.Generator] = None,
    postfilter: bool = True,
) -> np.ndarray:
    """Passes a signal through the channel: what the far end hears.

    ``x`` (int16, or float32/64 in [-1, 1]; 1-D or (n, 1)) at ``samplerate``
    Hz is resampled to 8000 Hz (soxr, high quality), encoded in ``mode``;
    ``loss`` (a share in [0, 1]) of its frames, picked at random (``seed``:
    an int or a ``numpy.random.Generator`` for repeatable picks), are dropped
    and concealed by the decoder; the decoded speech is resampled back.
    The result has the input's length, shape, dtype and sample rate and is
    aligned with it: the codec's delay is removed.
    """
    rate = _check_rate(samplerate)
    mode = _check_mode(mode)
    share = _check_loss(loss)
    shape = np.shape(x)
    a = _as_samples(x)
    if a.size == 0:
        return np.zeros(shape, a.dtype)
    v = _scaled(a)
    pcm = a if (rate == SAMPLE_RATE and a.dtype == np.int16) else _to_int16(
        v if rate == SAMPLE_RATE else _resample(v, rate, SAMPLE_RATE))
    pcm = np.ascontiguousarray(pcm)
    n8 = pcm.size

    # The whole stream and its flush, as Encoder.encode + flush would code it.
    frames = -(-(n8 + DELAY_SAMPLES) // FRAME_SAMPLES)
    padded = np.zeros(frames * FRAME_SAMPLES, np.int16)
    padded[:n8] = pcm
    data, _ = _encode_frames(_core.Encoder(mode), padded, False)

    lost = None
    drop = round(share * frames)
    if drop:
        rng = np.random.default_rng(seed)
        lost = np.zeros(frames, np.uint8)
        lost[rng.choice(frames, drop, replace=False)] = 1
    dec = _core.Decoder(bool(postfilter))
    buf = np.frombuffer(data, np.uint8)
    out = np.empty(frames * FRAME_SAMPLES, np.int16)
    dec.decode(buf, out, lost)
    y8 = out[DELAY_SAMPLES : DELAY_SAMPLES + n8]

    if a.dtype == np.int16 and rate == SAMPLE_RATE:
        y = y8.copy()
    else:
        w = y8.astype(np.float64) if rate == SAMPLE_RATE else _resample(y8.astype(np.float64), SAMPLE_RATE, rate)
        if w.size < a.size:
            w = np.concatenate((w, np.zeros(a.size - w.size)))
        w = w[: a.size]
        y = _to_int16(w) if a.dtype == np.int16 else (w / 32768.0).astype(a.dtype)
    return y.reshape(shape)
