"""The analysis networks (SorvantCrnn, LumeqUnet) against the PyTorch reference.

The C++ analyzer runner runs through the check program `nuv_analysis_runner_check`
(built with the C++ tests) over the tiny presets of the fixture tool, which cover
every configuration the parameter trees allow; the reference
(tools/reference/analysis_reference.py) reads the same model files and computes
in float64. All ten values must agree within 1e-5 relative (see assert_matches).
"""

import contextlib
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

from tools.nuvmodel.analysis import PRESETS, write

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    from tools.reference.analysis_reference import run_reference

ROOT = pathlib.Path(__file__).resolve().parents[2]
TINY = [name for name, preset in PRESETS.items() if preset.committed_size]


@pytest.fixture(scope="module")
def runner_check():
    path = pathlib.Path(os.environ.get("NUV_ANALYSIS_RUNNER_CHECK", ROOT / "build" / "nuv_analysis_runner_check"))
    if not path.exists():
        pytest.fail(f"{path} is missing: build the C++ tests first (or set NUV_ANALYSIS_RUNNER_CHECK)")
    return path


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    directory = tmp_path_factory.mktemp("analysis_models")
    return {name: write(name, directory / f"{name}.nuvmodel") for name in TINY}


def speech_like_window(frames, fft_size, seed=3):
    """Windowed frames of noise bursts and a gliding tone, as the analyzer hands them
    over: [frames, F] complex64, loud and quiet stretches."""
    if frames == 0:
        return np.zeros((0, fft_size // 2 + 1), np.complex64)
    rng = np.random.default_rng(seed)
    hop = fft_size // 2
    t = np.arange(hop * (frames + 2))
    envelope = np.repeat(rng.uniform(0.0, 1.0, size=frames + 2) ** 2, hop)
    audio = envelope * (0.3 * rng.normal(size=t.size) + 0.5 * np.sin(2 * np.pi * (0.05 + 1e-4 * t) * t))
    window = np.sin(np.pi * np.arange(fft_size) / fft_size) ** 2
    blocks = np.stack([audio[h * hop : h * hop + fft_size] * window for h in range(frames)]).reshape(frames, fft_size)
    return np.fft.rfft(blocks, axis=-1).astype(np.complex64)


def run_check(program, model, window, tmp_path, extra_floats=()):
    window_path, out_path = tmp_path / "window.f32", tmp_path / "out.f32"
    floats = np.stack([window.real, window.imag], axis=-1).astype(np.float32).reshape(-1)
    np.concatenate([floats, np.asarray(extra_floats, np.float32)]).tofile(window_path)
    done = subprocess.run([program, model, window_path, out_path], capture_output=True, text=True)
    report = json.loads(done.stdout)
    return report, (np.fromfile(out_path, np.float32) if done.returncode == 0 else None)


def assert_matches(ours, reference):
    """Within 1e-5 of each value, or of the largest of the ten where a value lies
    near zero: there single-precision rounding (PyTorch's own in float32 too) is
    large against the value itself."""
    assert ours.shape == (10,) and np.all(np.isfinite(ours))
    np.testing.assert_allclose(ours, reference, rtol=1e-5, atol=1e-5 * np.max(np.abs(reference)))


@pytest.mark.parametrize("preset", TINY)
@pytest.mark.torch
def test_the_runner_matches_the_reference_on_a_full_window(preset, runner_check, models, tmp_path):
    model = PRESETS[preset].sizes.model
    window = speech_like_window(model.window_frames, model.fft_size)
    report, ours = run_check(runner_check, models[preset], window, tmp_path)
    assert "error" not in report, report
    # The program analyses the window twice and checks that it stays unchanged.
    assert report["repeat_identical"] is True
    assert report["bins"] == model.bins and report["window_frames"] == model.window_frames
    assert_matches(ours, run_reference(models[preset], window))


# Shorter windows: segments that end inside the spectrogram, a last segment padded
# with zeros, a single padded segment, and (SorvantCrnn) an empty window; a trailing
# partial frame is ignored.
@pytest.mark.parametrize(
    "preset, frames",
    [
        ("tiny_sorvant", 0),
        ("tiny_sorvant", 5),
        ("tiny_sorvant", 8),
        ("tiny_sorvant", 9),
        ("tiny_sorvant", 13),
        ("tiny_sorvant_wide", 11),
        ("tiny_sorvant_one_segment", 1),
        ("tiny_unet", 9),
        ("tiny_unet_one_stage", 7),
        ("tiny_unet_three_stages", 17),
    ],
)
@pytest.mark.torch
def test_shorter_windows_and_a_partial_frame(preset, frames, runner_check, models, tmp_path):
    model = PRESETS[preset].sizes.model
    window = speech_like_window(frames, model.fft_size, seed=frames)
    report, ours = run_check(runner_check, models[preset], window, tmp_path, extra_floats=[0.5, -2.0, 7.0])
    assert "error" not in report, report
    assert_matches(ours, run_reference(models[preset], window))


def test_the_presets_arenas_are_the_measured_needs(runner_check):
    from tools.nuvmodel.analysis import CALIBRATED, measure_arenas

    assert measure_arenas(runner_check, TINY) == {name: CALIBRATED[name] for name in TINY}
