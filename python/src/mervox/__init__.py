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
or of shape (n, 1); ``roundtrip`` also takes (n, channels). Float samples must
be finite: NaN or an infinity raises ``ValueError``, as it most likely marks
a fault upstream (the tool, reading damaged files, silences NaN and clips
infinities instead). A list of floats is taken as float64; a list of ints is
refused, since it does not say its scale. Coding runs without the GIL:
threads that each use their own ``Encoder``/``Decoder`` (or the one-call
functions) run in parallel.

Empty input: no samples give no frames (``b""``) and no frames no samples;
the last, partial frame of a stream is padded with zeros to a whole frame.

An ``Encoder`` or ``Decoder`` may be copied (``copy.copy``, ``copy.deepcopy``)
or pickled: the copy is an independent instance that continues the stream
exactly. A pickle is restored by the same mervox version on a machine of the
same byte order, and refused with ``ValueError`` elsewhere.
"""

from __future__ import annotations

import math
import operator
import sys
import threading
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt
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
Int16Array = npt.NDArray[np.int16]
_Sample = TypeVar("_Sample", np.int16, np.float32, np.float64)

# Frames that roundtrip takes through the channel per step (30.7 s): its
# memory beyond the input and output arrays stays near a few MiB of blocks
# and the coded bytes (a tenth of the 8000 Hz signal's size).
_BLOCK_FRAMES = 1024


def __dir__() -> List[str]:
    # The public names and the public submodule once imported; not the
    # modules this one imports.
    names = set(__all__) | {k for k in globals() if k.startswith("__") or k == "augment"}
    return sorted(names)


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
    if isinstance(loss, (bool, str, bytes)):
        raise TypeError(f"loss must be a number, not {type(loss).__name__}")
    try:
        f = float(loss)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise TypeError(f"loss must be a number, not {type(loss).__name__}") from None
    if not 0.0 <= f <= 1.0:
        raise ValueError(f"loss must be a share of frames in [0, 1], got {loss!r}")
    return f


def _check_flag(name: str, on: object) -> bool:
    # bool() would take any object, so that "no" would mean True.
    if isinstance(on, (bool, np.bool_)):
        return bool(on)
    raise TypeError(f"{name} must be True or False, not {on!r}")


def _check_seed(seed: object) -> Union[None, int, np.random.Generator]:
    if seed is None or isinstance(seed, np.random.Generator):
        return seed
    if isinstance(seed, bool):
        raise TypeError("seed must be None, an int >= 0 or a numpy.random.Generator, not bool")
    try:
        s = operator.index(seed)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"seed must be None, an int >= 0 or a numpy.random.Generator, not {type(seed).__name__}"
        ) from None
    if s < 0:
        raise ValueError(f"seed must be >= 0, got {s}")
    return s


def _check_finite(a: np.ndarray, name: str) -> None:
    # In blocks, so that a long signal needs no second array of its size.
    step = 1 << 20
    for start in range(0, a.size, step):
        bad = np.flatnonzero(~np.isfinite(a[start : start + step]))
        if bad.size:
            i = start + int(bad[0])
            what = "NaN" if np.isnan(a[i]) else "an infinity"
            raise ValueError(f"{name} must be finite: {what} at index {i}")


def _as_array(samples: object, name: str) -> np.ndarray:
    """The input as an array of one of the accepted dtypes (any shape)."""
    if isinstance(samples, (bytes, bytearray, str)):
        raise TypeError(f"{name} must be an array of samples, not {type(samples).__name__}"
                        " (coded frames go to mervox.decode)")
    try:
        a = np.asarray(samples)
    except ValueError as e:  # ragged lists
        raise TypeError(f"{name} must be an array of samples: {e}") from None
    if a.dtype.kind == "i" and a.dtype.itemsize == 2:
        return a.astype(np.int16, copy=False)
    if a.dtype.kind == "f" and a.dtype.itemsize in (4, 8):
        _check_finite(a.reshape(-1) if a.flags.c_contiguous else a.ravel(), name)
        return a
    if not isinstance(samples, np.ndarray) and a.dtype.kind in "iub":
        raise TypeError(f"{name} is a sequence of ints, whose scale is not known: pass"
                        f" np.asarray(..., np.int16) for 16-bit values, or floats in [-1, 1]")
    raise TypeError(f"{name} must be an int16, float32 or float64 array, not {a.dtype}")


def _as_samples(samples: object, name: str = "samples") -> np.ndarray:
    """The input as a 1-D array of one of the accepted dtypes."""
    a = _as_array(samples, name)
    if a.ndim == 2 and a.shape[1] == 1:
        a = a[:, 0]
    elif a.ndim != 1:
        raise ValueError(f"{name} must be 1-D or of shape (n, 1), got shape {a.shape}")
    return a


def _scaled(a: np.ndarray) -> np.ndarray:
    """Float64 samples on the 16-bit scale (not yet rounded)."""
    if a.dtype == np.int16:
        return a.astype(np.float64)
    # Infinities (and absurd values) held at +-1e9 as the tool does, so the
    # resampler never makes NaN of them; they clip to full scale below.
    scaled: np.ndarray = np.clip(a.astype(np.float64) * 32768.0, -1e9, 1e9)
    return scaled


def _to_int16(v: np.ndarray) -> Int16Array:
    # Round to nearest (ties to even) and clip, as the command-line tool does.
    pcm: Int16Array = np.clip(np.rint(v), -32768.0, 32767.0).astype(np.int16)
    return pcm


def _pcm(samples: object) -> np.ndarray:
    a = _as_samples(samples)
    if a.dtype == np.int16:
        return np.ascontiguousarray(a)
    return _to_int16(_scaled(a))


def _encode_frames(core: "_core.Encoder", pcm: np.ndarray, preview: bool) -> Tuple[bytes, Optional[Int16Array]]:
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
      input of n > 0 samples in all gives ceil((n + 60) / 240) frames, the
      bytes ``mervox-encode`` writes for it; then a new stream starts. A
      stream that was given no samples gives no frames: ``flush()`` on a
      new, reset or just flushed encoder returns ``b""``.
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
    separate instances code in parallel. A copy (``copy.copy``, or a pickle)
    continues the stream on its own.
    """

    def __init__(self, mode: int = 1, vad_threshold: float = 1.0) -> None:
        self._core = _core.Encoder(_check_mode(mode))
        self._core.vad_threshold = _check_threshold(vad_threshold)
        self._pending = np.zeros(0, np.int16)
        self._fed = False  # samples given since the stream started
        self._lock = threading.Lock()

    def __getstate__(self) -> Dict[str, Any]:
        with self._lock:
            return {**_stamp(), "core": self._core.state(), "pending": self._pending.astype("<i2").tobytes(),
                    "fed": self._fed}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        _check_stamp(state, "Encoder")
        self._core = _core.Encoder(1)
        self._core.set_state(state["core"])
        self._pending = np.frombuffer(state["pending"], "<i2").astype(np.int16)
        self._fed = bool(state["fed"])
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
    def encode(self, samples: Samples, *, preview: Literal[True]) -> Tuple[bytes, Int16Array]: ...

    def encode(self, samples: Samples, *, preview: bool = False) -> Union[bytes, Tuple[bytes, Int16Array]]:
        """Codes the whole frames that ``samples`` complete; returns their bytes
        (and, with ``preview=True``, their reconstruction)."""
        preview = _check_flag("preview", preview)
        pcm = _pcm(samples)
        with self._lock:
            self._fed = self._fed or pcm.size > 0
            buf = np.concatenate((self._pending, pcm)) if self._pending.size else pcm
            whole = buf.size - buf.size % FRAME_SAMPLES
            data, rec = _encode_frames(self._core, buf[:whole], preview)
            self._pending = buf[whole:].copy()
        return data if rec is None else (data, rec)

    @overload
    def flush(self, *, preview: Literal[False] = ...) -> bytes: ...
    @overload
    def flush(self, *, preview: Literal[True]) -> Tuple[bytes, Int16Array]: ...

    def flush(self, *, preview: bool = False) -> Union[bytes, Tuple[bytes, Int16Array]]:
        """Codes the waiting samples and the 60-sample delay (zeros after the
        input) and starts a new stream; returns the bytes (and, with
        ``preview=True``, the reconstruction). A stream given no samples
        gives ``b""``."""
        preview = _check_flag("preview", preview)
        with self._lock:
            if not self._fed:
                return (b"", np.zeros(0, np.int16)) if preview else b""
            self._fed = False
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
            self._fed = False
            self._core.reset()

    def __repr__(self) -> str:
        return f"mervox.Encoder(mode={self.mode}, vad_threshold={self.vad_threshold:g})"


def encode(x: Samples, mode: int = 1, *, vad_threshold: float = 1.0, samplerate: int = 8000) -> bytes:
    """Codes a whole signal: the bytes ``mervox-encode`` writes for it
    (``b""`` for no samples).

    ``x`` is int16 or float32/64 in [-1, 1]; at another ``samplerate`` it is
    first resampled to 8000 Hz (soxr, high quality).
    """
    rate = _check_rate(samplerate)
    enc = Encoder(mode, vad_threshold)
    if rate != SAMPLE_RATE:
        x = _to_int16(_resample(_scaled(_as_samples(x)), rate, SAMPLE_RATE))
    return enc.encode(x) + enc.flush()


def _stamp() -> Dict[str, Any]:
    # An instance's bytes are its memory: native floats in the layout of
    # this version's build.
    return {"version": __version__, "byteorder": sys.byteorder}


def _check_stamp(state: Dict[str, Any], what: str) -> None:
    made = (state.get("version"), state.get("byteorder"))
    if made != (__version__, sys.byteorder):
        raise ValueError(f"this {what} was saved by mervox {made[0]} on a {made[1]}-endian machine; "
                         f"mervox {__version__} on a {sys.byteorder}-endian one cannot continue its stream")


def frame_bytes(first_byte: int) -> int:
    """The size of a frame (24, 20, 4 or 1 bytes) from its first byte."""
    try:
        b = operator.index(first_byte)
    except TypeError:
        raise TypeError(f"first_byte must be an int 0..255, not {type(first_byte).__name__}") from None
    if not 0 <= b <= 255:
        raise ValueError(f"first_byte must be 0..255, got {b}")
    return _core.frame_bytes(b)


def _as_frames(data: object) -> np.ndarray:
    if isinstance(data, memoryview):
        # Any 1-D view of bytes, strided too (NumPy copies it).
        if data.ndim != 1 or data.itemsize != 1:
            raise TypeError(f"data must be a 1-D view of bytes, not of format {data.format!r} and shape {data.shape}")
        data = np.asarray(data).view(np.uint8)
    if isinstance(data, np.ndarray):
        if data.dtype != np.uint8 or data.ndim != 1:
            raise TypeError(f"data must be bytes or a 1-D uint8 array, not a {data.dtype} array of shape {data.shape}")
        return np.ascontiguousarray(data)
    if isinstance(data, (bytes, bytearray)):
        return np.frombuffer(data, np.uint8)
    raise TypeError(f"data must be bytes-like, not {type(data).__name__}")


def _resample(v: np.ndarray, rate_in: int, rate_out: int) -> np.ndarray:
    out: np.ndarray = soxr.resample(v, rate_in, rate_out, quality="HQ")
    return out


class Decoder:
    """A G.723.1 decoder for one stream.

    ``Decoder(postfilter=True)``

    - ``decode(data)`` takes bytes holding any number of whole frames, of
      any sizes mixed (24, 20, 4 or 1 bytes, as the first byte of each says)
      and returns their 8000 Hz samples, 240 per frame, as an int16 array.
      Data that ends inside a frame raises ``ValueError`` and decodes
      nothing. A frame whose fields are out of range is concealed as lost
      and counted in ``bad_frames`` (read only).
    - ``conceal(frames=1)`` returns the samples of lost frames, extrapolated
      from the stream so far.
    - ``postfilter`` (True or False) may be set at any time. With it off,
      the output is the encoder's own reconstruction
      (``Encoder.encode(..., preview=True)``).
    - ``reset()`` starts a new stream (``postfilter`` kept).

    A copy (``copy.copy``, or a pickle) continues the stream on its own.
    """

    def __init__(self, postfilter: bool = True) -> None:
        self._core = _core.Decoder(_check_flag("postfilter", postfilter))
        self._lock = threading.Lock()
        self._bad = 0

    def __getstate__(self) -> Dict[str, Any]:
        with self._lock:
            return {**_stamp(), "core": self._core.state(), "bad_frames": self._bad}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        _check_stamp(state, "Decoder")
        self._core = _core.Decoder(True)
        self._core.set_state(state["core"])
        self._bad = int(state["bad_frames"])
        self._lock = threading.Lock()

    @property
    def bad_frames(self) -> int:
        """Frames concealed because they could not be decoded, since the start or reset()."""
        return self._bad

    @property
    def postfilter(self) -> bool:
        """Whether the postfilter shapes the output (default True)."""
        return self._core.postfilter

    @postfilter.setter
    def postfilter(self, on: bool) -> None:
        self._core.postfilter = _check_flag("postfilter", on)

    def decode(self, data: Union[bytes, bytearray, memoryview, np.ndarray]) -> Int16Array:
        """Decodes whole frames; returns 240 int16 samples per frame."""
        buf = _as_frames(data)
        with self._lock:
            frames = _core.frame_count(buf)
            out = np.empty(frames * FRAME_SAMPLES, np.int16)
            if frames:
                self._bad += self._core.decode(buf, out, None)
        return out

    def conceal(self, frames: int = 1) -> Int16Array:
        """The samples of ``frames`` lost frames (240 each, int16)."""
        if isinstance(frames, bool):
            raise TypeError("frames must be an int, not bool")
        try:
            n = operator.index(frames)
        except TypeError:
            raise TypeError(f"frames must be an int, not {type(frames).__name__}") from None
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
            self._bad = 0

    def __repr__(self) -> str:
        return f"mervox.Decoder(postfilter={self.postfilter})"


def decode(data: Union[bytes, bytearray, memoryview, np.ndarray], postfilter: bool = True) -> Int16Array:
    """Decodes a whole stream to 8000 Hz int16 samples (240 per frame)."""
    return Decoder(postfilter).decode(data)


def _roundtrip_channel(
    a: np.ndarray, rate: int, mode: int, share: float, rng: Optional[np.random.Generator], postfilter: bool,
    y: np.ndarray,
) -> None:
    """One channel through the channel, into y (a's length and dtype), in
    steps of _BLOCK_FRAMES frames: the 8000 Hz signal and the decoded speech
    exist a step at a time, the coded bytes whole (the losses are drawn from
    the frame count, known only at the end)."""
    block = _BLOCK_FRAMES * FRAME_SAMPLES
    direct = rate == SAMPLE_RATE and a.dtype == np.int16
    down = None if rate == SAMPLE_RATE else soxr.ResampleStream(rate, SAMPLE_RATE, 1, dtype="float64", quality="HQ")

    # Encode: the whole stream and its flush, as Encoder.encode + flush would.
    enc = _core.Encoder(mode)
    coded: List[Tuple[bytes, int]] = []  # each step's bytes and frame count
    pending = np.zeros(0, np.int16)
    n8 = 0
    step = block if down is None else max(1, -(-block * rate // SAMPLE_RATE))
    for start in range(0, a.size, step):
        piece = a[start : start + step]
        if direct:
            pcm = piece
        else:
            v = _scaled(piece)
            pcm = _to_int16(v if down is None else down.resample_chunk(v, last=start + step >= a.size))
        n8 += pcm.size
        buf = np.concatenate((pending, pcm))
        whole = buf.size - buf.size % FRAME_SAMPLES
        data, _ = _encode_frames(enc, np.ascontiguousarray(buf[:whole]), False)
        coded.append((data, whole // FRAME_SAMPLES))
        pending = buf[whole:]
    tail = np.zeros(-(-(pending.size + DELAY_SAMPLES) // FRAME_SAMPLES) * FRAME_SAMPLES, np.int16)
    tail[: pending.size] = pending
    data, _ = _encode_frames(enc, tail, False)
    coded.append((data, tail.size // FRAME_SAMPLES))
    frames = sum(k for _, k in coded)

    lost = np.zeros(frames, np.uint8)
    drop = round(share * frames)
    if drop:
        assert rng is not None
        lost[rng.choice(frames, drop, replace=False)] = 1

    # Decode, drop the codec's delay, resample back, write into y.
    dec = _core.Decoder(postfilter)
    up = None if rate == SAMPLE_RATE else soxr.ResampleStream(SAMPLE_RATE, rate, 1, dtype="float64", quality="HQ")
    skip, left, pos, first = DELAY_SAMPLES, n8, 0, 0
    for i, (data, k) in enumerate(coded):
        out = np.empty(k * FRAME_SAMPLES, np.int16)
        if k:
            dec.decode(np.frombuffer(data, np.uint8), out, lost[first : first + k])
        first += k
        y8 = out[min(skip, out.size) :][:left]
        skip -= min(skip, out.size)
        left -= y8.size
        if direct:
            w: np.ndarray = y8
        else:
            w = y8.astype(np.float64)
            if up is not None:
                w = up.resample_chunk(w, last=i == len(coded) - 1)
        w = w[: y.size - pos]
        if y.dtype == np.int16:
            y[pos : pos + w.size] = w if direct else _to_int16(w)
        else:
            y[pos : pos + w.size] = w / 32768.0
        pos += w.size
    y[pos:] = 0


@overload
def roundtrip(x: npt.NDArray[_Sample], samplerate: int, mode: int = ..., loss: float = ...,
              seed: Union[None, int, np.random.Generator] = ..., postfilter: bool = ...) -> npt.NDArray[_Sample]: ...
@overload
def roundtrip(x: Sequence[float], samplerate: int, mode: int = ..., loss: float = ...,
              seed: Union[None, int, np.random.Generator] = ..., postfilter: bool = ...) -> npt.NDArray[np.float64]: ...


def roundtrip(
    x: Samples,
    samplerate: int,
    mode: int = 1,
    loss: float = 0.0,
    seed: Union[None, int, np.random.Generator] = None,
    postfilter: bool = True,
) -> np.ndarray:
    """Passes a signal through the channel: what the far end hears.

    ``x`` (int16, or float32/64 in [-1, 1]; 1-D, (n, 1), or (n, channels))
    at ``samplerate`` Hz is resampled to 8000 Hz (soxr, high quality),
    encoded in ``mode``; ``loss`` (a share in [0, 1]) of its frames, picked
    at random (``seed``: an int >= 0 or a ``numpy.random.Generator`` for
    repeatable picks), are dropped and concealed by the decoder; the decoded
    speech is resampled back. The result has the input's length, shape,
    dtype and sample rate and is aligned with it: the codec's delay is
    removed.

    Channels of an (n, channels) array (soundfile's layout) are coded as
    separate streams, as a stereo call over two channels would be, each
    losing its own frames: channel 0 draws first from the generator, then
    channel 1, and so on, so that channel 0 is what ``roundtrip`` of that
    column alone gives with the same seed. The signal is processed in
    blocks, so memory stays near that of the input and output arrays.
    """
    rate = _check_rate(samplerate)
    mode = _check_mode(mode)
    share = _check_loss(loss)
    seed = _check_seed(seed)
    postfilter = _check_flag("postfilter", postfilter)
    a = _as_array(x, "x")
    if a.ndim not in (1, 2):
        raise ValueError(f"x must be 1-D, (n, 1) or (n, channels), got shape {a.shape}")
    y = np.zeros(a.shape, a.dtype)
    if a.size == 0:
        return y
    rng = None
    if share:
        rng = seed if isinstance(seed, np.random.Generator) else np.random.default_rng(seed)
    if a.ndim == 1:
        _roundtrip_channel(a, rate, mode, share, rng, postfilter, y)
    else:
        for c in range(a.shape[1]):
            _roundtrip_channel(a[:, c], rate, mode, share, rng, postfilter, y[:, c])
    return y
