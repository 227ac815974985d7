"""The FastEnhancer behind the enhancement runner against the PyTorch reference,
hop by hop.

The C++ runner runs through the check program `nuv_dfn_runner_check` over the tiny
presets of the fixture tool; the reference (tools/reference/fast_enhancer_reference.py)
reads the same model files and computes in float64. The look-back window and the
RnnFormer's GRU states carry over all hops.
"""

import contextlib

import numpy as np
import pytest
from test_dfn_runners_reference import (  # noqa: F401 (runner_check is a fixture)
    HOPS,
    assert_close,
    assert_exact_arenas_run_and_smaller_ones_do_not,
    run_check,
    runner_check,
    speech_like_spectra,
    split_enhancement,
)

from tools.nuvmodel.fast_enhancer import CALIBRATED, PRESETS, fast_enhancer_model_file, measure_arenas, write_preset

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    from tools.reference.fast_enhancer_reference import run_reference

TINY = [name for name in PRESETS if PRESETS[name].committed_size]


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    directory = tmp_path_factory.mktemp("fast_enhancer_models")
    return {name: write_preset(name, directory / f"{name}.nuvmodel") for name in TINY}


def test_the_tiny_presets_cover_the_network_s_variations():
    sizes = [PRESETS[name].sizes for name in TINY]
    assert any(s.lookahead == 0 for s in sizes) and any(s.lookahead > 0 for s in sizes)
    assert any(s.rnnformer_blocks == 0 for s in sizes)
    assert any(s.decoder_layers < s.encoder_layers for s in sizes)


@pytest.mark.parametrize("preset", TINY)
@pytest.mark.torch
def test_the_runner_matches_the_reference_over_fifty_hops(preset, runner_check, models, tmp_path):
    sizes = PRESETS[preset].sizes
    spectra = speech_like_spectra(sizes, HOPS)
    report, out = run_check(runner_check, models[preset], spectra, tmp_path)
    assert report["hops"] == HOPS and report["kind"] == 0
    ours, vad = split_enhancement(out, sizes.bins)
    assert np.all(np.isnan(vad))  # no voice-activity head
    reference = run_reference(models[preset], spectra)["spectra"]
    assert_close(ours, reference)
    # The Nyquist bin is exactly zero whatever the input; the rest is not.
    assert np.all(ours[:, -1] == 0) and np.abs(spectra[:, -1]).max() > 0
    assert np.abs(ours[:, :-1]).max() > 0.1


def test_a_reset_runner_repeats_a_fresh_one_bit_for_bit(runner_check, models, tmp_path):
    for preset in ("tiny_causal", "tiny_lookahead"):
        first = speech_like_spectra(PRESETS[preset].sizes, 20, seed=5)
        second = speech_like_spectra(PRESETS[preset].sizes, 20, seed=6)
        _, out = run_check(runner_check, models[preset], np.concatenate([first, second]), tmp_path, "--reset-after", 20)
        _, fresh = run_check(runner_check, models[preset], second, tmp_path)
        np.testing.assert_array_equal(out.reshape(2, -1)[1], fresh)


def test_the_presets_arenas_are_the_marks_the_runner_reaches_without_slack(runner_check, tmp_path):
    assert measure_arenas(runner_check, TINY) == {name: CALIBRATED[name] for name in TINY}
    assert_exact_arenas_run_and_smaller_ones_do_not(
        runner_check,
        lambda arenas: fast_enhancer_model_file("tiny_lookahead", arenas=arenas),
        PRESETS["tiny_lookahead"].sizes,
        CALIBRATED["tiny_lookahead"],
        tmp_path,
    )
