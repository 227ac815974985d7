"""The library's real FFT against numpy.fft for every length from 1 to 4096."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def fft_check():
    path = pathlib.Path(os.environ.get("NUV_FFT_CHECK", ROOT / "build" / "nuv_fft_check"))
    if not path.exists():
        pytest.fail(f"{path} is missing: build the C++ tests first (or set NUV_FFT_CHECK)")
    return path


def run_transforms(program, requests, env):
    """Send (samples, bins) pairs; return (forward, inverse) pairs."""
    payload = b"".join(
        np.uint64(x.size).tobytes() + x.tobytes() + y.astype(np.complex64).tobytes() for x, y in requests
    )
    out = subprocess.run([program], input=payload, capture_output=True, check=True, env=env).stdout
    results, offset = [], 0
    for x, _ in requests:
        n, bins = x.size, x.size // 2 + 1
        forward = np.frombuffer(out, np.complex64, bins, offset)
        offset += forward.nbytes
        inverse = np.frombuffer(out, np.float32, n, offset)
        offset += inverse.nbytes
        results.append((forward, inverse))
    assert offset == len(out)
    return results


# The fastest kernel this processor runs, and the portable one everywhere.
@pytest.mark.parametrize("kernel", ["default", "portable"])
def test_forward_and_inverse_match_numpy_for_every_length_up_to_4096(fft_check, kernel):
    env = dict(os.environ)
    env.pop("NUV_FFT_KERNEL", None)
    if kernel == "portable":
        env["NUV_FFT_KERNEL"] = "portable"
    rng = np.random.default_rng(20240406)
    lengths = range(1, 4097)
    requests = []
    for n in lengths:
        x = rng.standard_normal(n).astype(np.float32)
        bins = n // 2 + 1
        y = (rng.standard_normal(bins) + 1j * rng.standard_normal(bins)).astype(np.complex64)
        requests.append((x, y))

    worst_forward, worst_inverse = 0.0, 0.0
    results = run_transforms(fft_check, requests, env)
    for n, (x, y), (forward, inverse) in zip(lengths, requests, results, strict=True):
        assert np.all(np.isfinite(forward)) and np.all(np.isfinite(inverse)), n
        want = np.fft.rfft(x.astype(np.float64))
        err = np.max(np.abs(forward - want)) / np.linalg.norm(x)
        worst_forward = max(worst_forward, err)
        assert err < 1e-5, f"forward n={n}: {err}"

        # numpy's irfft divides by n and drops the imaginary parts of bin 0 and,
        # for even n, of the last bin, as ours does.
        want = np.fft.irfft(y.astype(np.complex128), n) * n
        err = np.max(np.abs(inverse - want)) / np.linalg.norm(y)
        worst_inverse = max(worst_inverse, err)
        assert err < 1e-5, f"inverse n={n}: {err}"
    print(f"{kernel} kernel, worst relative error: forward {worst_forward:.2e}, inverse {worst_inverse:.2e}")
