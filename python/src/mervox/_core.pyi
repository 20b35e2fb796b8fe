# SPDX-License-Identifier: BSD-3-Clause
# Types of the extension module (python/ext/core.cpp). Arrays are 1-D,
# C-contiguous, of the dtype named; the mervox package checks its inputs
# before it calls these.
from typing import Optional

import numpy as np
import numpy.typing as npt

FRAME_SAMPLES: int
DELAY_SAMPLES: int
MAX_FRAME_BYTES: int

def version() -> str: ...
def frame_bytes(first_byte: int) -> int: ...
def frame_count(data: npt.NDArray[np.uint8]) -> int: ...

class Encoder:
    mode: int
    vad_threshold: float
    def __init__(self, mode: int) -> None: ...
    def encode(
        self,
        pcm: npt.NDArray[np.int16],
        out: npt.NDArray[np.uint8],
        preview: Optional[npt.NDArray[np.int16]] = None,
    ) -> int: ...
    def reset(self) -> None: ...

class Decoder:
    postfilter: bool
    def __init__(self, postfilter: bool) -> None: ...
    def decode(
        self,
        data: npt.NDArray[np.uint8],
        out: npt.NDArray[np.int16],
        lost: Optional[npt.NDArray[np.uint8]] = None,
    ) -> int: ...
    def conceal(self, out: npt.NDArray[np.int16]) -> None: ...
    def reset(self) -> None: ...
