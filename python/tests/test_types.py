# SPDX-License-Identifier: BSD-3-Clause
import subprocess
import sys
import textwrap

# What a user's type checker sees: the package checks clean under --strict,
# and the returns carry their dtypes (int16 from the decoder, the input's
# dtype from roundtrip), not ndarray[Any].
USES = textwrap.dedent(
    """
    from typing import Tuple

    import numpy as np
    import numpy.typing as npt
    from typing_extensions import assert_type

    import mervox

    I16 = npt.NDArray[np.int16]
    x16 = np.zeros(480, np.int16)
    x32 = np.zeros(480, np.float32)
    assert_type(mervox.decode(b""), I16)
    assert_type(mervox.Decoder().decode(b""), I16)
    assert_type(mervox.Decoder().conceal(2), I16)
    assert_type(mervox.Encoder().encode(x16), bytes)
    assert_type(mervox.Encoder().encode(x16, preview=True), Tuple[bytes, I16])
    assert_type(mervox.Encoder().flush(preview=True), Tuple[bytes, I16])
    assert_type(mervox.roundtrip(x16, 8000), I16)
    assert_type(mervox.roundtrip(x32, 16000, loss=0.1, seed=1), npt.NDArray[np.float32])
    assert_type(mervox.roundtrip([0.5, -0.5], 8000), npt.NDArray[np.float64])
    """
)


def test_type_checker_sees_the_dtypes(tmp_path):
    uses = tmp_path / "uses.py"
    uses.write_text(USES)
    for target in (["-p", "mervox"], [str(uses)]):
        run = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
             *target],
            capture_output=True, text=True, cwd=tmp_path,
        )
        assert run.returncode == 0, run.stdout + run.stderr
