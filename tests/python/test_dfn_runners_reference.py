"""The Dfn and DfnVad runners against the PyTorch reference, hop by hop.

The C++ runners run through the check program `nuv_dfn_runner_check` (built with
the C++ tests) over the tiny presets of the fixture tool; the reference
(tools/reference/dfn_reference.py) reads the same model files and computes in
float64. Recurrent state and the look-back window carry over all hops.
"""

import contextlib
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

from tools.nuvmodel.dfn import PRESETS, ArenaSizes, measure_arenas, write_preset

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    from tools.reference.dfn_reference import load_reference, run_reference

ROOT = pathlib.Path(__file__).resolve().parents[2]
HOPS = 50
DFN_PRESETS = ["tiny_plain", "tiny_vad", "tiny_film", "tiny_separable", "tiny_df_linear"]


@pytest.fixture(scope="module")
def runner_check():
    path = pathlib.Path(os.environ.get("NUV_DFN_RUNNER_CHECK", ROOT / "build" / "nuv_dfn_runner_check"))
    if not path.exists():
        pytest.fail(f"{path} is missing: build the C++ tests first (or set NUV_DFN_RUNNER_CHECK)")
    return path


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    directory = tmp_path_factory.mktemp("dfn_models")
    return {
        name: write_preset(name, directory / f"{name}.nuvmodel") for name in PRESETS if PRESETS[name].committed_size
    }


def speech_like_spectra(sizes, hops, seed=7):
    """Windowed frames of noise bursts and a gliding tone, as the pipeline hands them
    over: [hops, F] complex64, with silent stretches and loud ones."""
    rng = np.random.default_rng(seed)
    n, hop = sizes.fft_size, sizes.hop_size
    t = np.arange(hop * (hops + 2))
    envelope = np.repeat(rng.uniform(0.0, 1.0, size=hops + 2) ** 2, hop)
    audio = envelope * (0.3 * rng.normal(size=t.size) + 0.5 * np.sin(2 * np.pi * (0.05 + 1e-4 * t) * t))
    window = np.sin(np.pi * np.arange(n) / n) ** 2
    frames = np.stack([audio[h * hop : h * hop + n] * window for h in range(hops)])
    return np.fft.rfft(frames, axis=-1).astype(np.complex64)


def run_check(program, model, spectra, tmp_path, *extra):
    spectra_path, out_path = tmp_path / "spectra.f32", tmp_path / "out.f32"
    np.stack([spectra.real, spectra.imag], axis=-1).astype(np.float32).tofile(spectra_path)
    done = subprocess.run([program, model, spectra_path, out_path, *map(str, extra)], capture_output=True, text=True)
    report = json.loads(done.stdout)
    assert done.returncode == 0, report
    return report, np.fromfile(out_path, np.float32)


def split_enhancement(out, bins):
    rows = out.reshape(-1, 2 * bins + 1)
    return (rows[:, 0 : 2 * bins : 2] + 1j * rows[:, 1 : 2 * bins : 2]), rows[:, -1]


def assert_close(ours, reference):
    assert np.all(np.isfinite(ours))
    for part in (np.real, np.imag):
        np.testing.assert_allclose(part(ours), part(reference), rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize("preset", DFN_PRESETS)
@pytest.mark.torch
def test_dfn_runner_matches_the_reference_over_fifty_hops(preset, runner_check, models, tmp_path):
    sizes = PRESETS[preset].sizes
    spectra = speech_like_spectra(sizes, HOPS)
    extra = []
    embedding = None
    if sizes.speaker_fusion is not None:
        embedding = np.random.default_rng(3).normal(size=sizes.speaker_fusion.embedding_size).astype(np.float32)
        embedding.tofile(tmp_path / "embedding.f32")
        extra = ["--embedding", tmp_path / "embedding.f32"]
    report, out = run_check(runner_check, models[preset], spectra, tmp_path, *extra)
    assert report["hops"] == HOPS
    ours, vad = split_enhancement(out, sizes.bins)

    reference = run_reference(models[preset], spectra, embedding)
    assert_close(ours, reference["spectra"])
    if sizes.vad is None:
        assert reference["vad"] is None and np.all(np.isnan(vad))
    else:
        np.testing.assert_allclose(vad, reference["vad"], rtol=1e-4, atol=1e-5)
        assert np.all((vad > 0) & (vad < 1))


@pytest.mark.torch
def test_bins_above_the_filtered_ones_are_the_gain_times_the_enhanced_frame(runner_check, models, tmp_path):
    sizes = PRESETS["tiny_plain"].sizes
    spectra = speech_like_spectra(sizes, HOPS, seed=11)
    _, out = run_check(runner_check, models["tiny_plain"], spectra, tmp_path)
    ours, _ = split_enhancement(out, sizes.bins)
    reference = load_reference(models["tiny_plain"])
    gains = np.stack([reference.process(hop).gains for hop in spectra])
    k, lookahead = sizes.filter_bins, sizes.window_lookahead
    # The enhanced frame lies `lookahead` hops behind the newest; before it, silence.
    frames = np.concatenate([np.zeros((lookahead, sizes.bins), np.complex64), spectra])[:HOPS]
    expected = gains[:, k:] * frames[:, k:]
    assert_close(ours[:, k:], expected)
    assert np.any(np.abs(expected) > 0.1)


def test_a_reset_runner_repeats_a_fresh_one_bit_for_bit(runner_check, models, tmp_path):
    for preset in ("tiny_vad", "tiny_dfn_vad"):
        sizes = PRESETS[preset].sizes
        first = speech_like_spectra(sizes, 20, seed=5)
        report, out = run_check(
            runner_check, models[preset], np.concatenate([first, first]), tmp_path, "--reset-after", 20
        )
        halves = out.reshape(2, -1)
        np.testing.assert_array_equal(halves[0], halves[1])
        assert report["hops"] == 40


@pytest.mark.torch
def test_dfn_vad_runner_matches_the_reference_per_hop(runner_check, models, tmp_path):
    sizes = PRESETS["tiny_dfn_vad"].sizes
    spectra = speech_like_spectra(sizes, HOPS, seed=9)
    report, probabilities = run_check(runner_check, models["tiny_dfn_vad"], spectra, tmp_path)
    assert report["kind"] == 2 and probabilities.shape == (HOPS,)
    reference = run_reference(models["tiny_dfn_vad"], spectra)
    np.testing.assert_allclose(probabilities, reference["vad"], rtol=1e-4, atol=1e-5)
    assert np.all((probabilities > 0) & (probabilities < 1))
    # Consecutive hops move the window and the state on.
    assert len(np.unique(probabilities)) > HOPS // 2


def test_a_dfn_with_a_head_and_a_dfn_vad_of_the_same_weights_agree(runner_check, models, tmp_path):
    sizes = PRESETS["tiny_vad"].sizes
    spectra = speech_like_spectra(sizes, HOPS, seed=13)
    _, out = run_check(runner_check, models["tiny_vad"], spectra, tmp_path)
    _, head = split_enhancement(out, sizes.bins)
    _, probabilities = run_check(runner_check, models["tiny_dfn_vad"], spectra, tmp_path)
    np.testing.assert_array_equal(head, probabilities)


def assert_exact_arenas_run_and_smaller_ones_do_not(runner_check, model_file, sizes, exact, tmp_path):
    """`model_file(arenas)` gives the model's bytes with those arena sizes; with
    `exact` the runner is made and runs, with a byte less in any arena it is not."""
    spectra = speech_like_spectra(sizes, 3)
    for arenas, works in [
        (exact, True),
        (ArenaSizes(exact.state, exact.stack - 1, exact.heap), False),
        (ArenaSizes(exact.state, exact.stack, exact.heap - 1), False),
        (ArenaSizes(exact.state - 1, exact.stack, exact.heap), False),
    ]:
        model = tmp_path / "model.nuvmodel"
        model.write_bytes(model_file(arenas))
        spectra_path = tmp_path / "spectra.f32"
        np.stack([spectra.real, spectra.imag], axis=-1).astype(np.float32).tofile(spectra_path)
        done = subprocess.run([runner_check, model, spectra_path, tmp_path / "out.f32"], capture_output=True, text=True)
        assert (done.returncode == 0) == works, (arenas, done.stdout)


def test_the_presets_arenas_are_the_marks_the_runners_reach_without_slack(runner_check, tmp_path):
    from tools.nuvmodel.dfn import CALIBRATED, dfn_model_file

    tiny = [name for name in PRESETS if PRESETS[name].committed_size]
    assert measure_arenas(runner_check, tiny) == {name: CALIBRATED[name] for name in tiny}
    assert_exact_arenas_run_and_smaller_ones_do_not(
        runner_check,
        lambda arenas: dfn_model_file("tiny_vad", arenas=arenas),
        PRESETS["tiny_vad"].sizes,
        CALIBRATED["tiny_vad"],
        tmp_path,
    )
