# SPDX-License-Identifier: BSD-3-Clause
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
SPEECH = Path("/usr/share/codec2/raw")  # Debian's codec2-examples: 8 kHz s16le


def read_speech(name: str) -> np.ndarray:
    return np.fromfile(SPEECH / f"{name}.raw", dtype="<i2").astype(np.int16)


@pytest.fixture(scope="session")
def speech() -> np.ndarray:
    """Speech, a second of digital silence (so that the silence-compression
    modes send SID and untransmitted frames), more speech: 7.4 s at 8 kHz."""
    return np.concatenate((read_speech("hts1a"), np.zeros(8000, np.int16), read_speech("morig")[:12000]))


@pytest.fixture(scope="session")
def tool():
    """Runs mervox-encode (MERVOX_ENCODE, or the one in build/) and returns
    the bytes it writes."""
    path = os.environ.get("MERVOX_ENCODE") or str(ROOT / "build" / "tools" / "mervox-encode")
    if not os.access(path, os.X_OK):
        if "MERVOX_ENCODE" in os.environ:
            pytest.fail(f"MERVOX_ENCODE={path} is not an executable")
        pytest.skip(f"no mervox-encode at {path} (build the project, or set MERVOX_ENCODE)")

    def run(*args) -> bytes:
        out = subprocess.run([path, "-q", *map(str, args), "-"], check=True, capture_output=True)
        return out.stdout

    return run


def write_float_wav(path: Path, x: np.ndarray, rate: int = 8000) -> None:
    """A mono 32-bit float WAV file (format tag 3)."""
    data = x.astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<II", 4, x.size) + b"data" + struct.pack("<I", len(data)) + data
    path.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def lag_of_peak(x: np.ndarray, y: np.ndarray, max_lag: int) -> int:
    """The lag of y behind x (|lag| <= max_lag) where their cross-correlation peaks."""
    x = x.astype(np.float64).ravel()
    y = y.astype(np.float64).ravel()
    n = 1 << int(np.ceil(np.log2(x.size + y.size)))
    c = np.fft.irfft(np.fft.rfft(y, n) * np.conj(np.fft.rfft(x, n)), n)
    lags = np.arange(-max_lag, max_lag + 1)
    return int(lags[np.argmax(c[lags])])
