"""Self-checks of the Dfn / DfnVad reference where an independent check exists:
its reader against the fixture writer, its GRU against torch.nn.GRU, its small
blocks against their definitions, and network-level properties that follow from
the structure (bins above K, FiLM without conditioning, shared ERB path)."""

import contextlib

import numpy as np
import pytest

from tools.nuvmodel.dfn import PRESETS, dfn_model_file, erb_filterbanks, tree_for
from tools.reference.nuvmodel_reader import read_model, read_network_field

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    import torch

    from tools.reference.dfn_reference import (
        BATCH_NORM_EPS,
        GroupedLinear,
        Gru,
        LookBackWindow,
        PixelShuffleBlock,
        deep_filter,
        load_reference,
        run_reference,
    )

TINY = [name for name, preset in PRESETS.items() if preset.committed_size]
BINS = PRESETS["tiny_plain"].sizes.bins


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    """The tiny presets as model files."""
    root = tmp_path_factory.mktemp("dfn")
    paths = {}
    for name in TINY:
        paths[name] = root / f"{name}.nuvmodel"
        paths[name].write_bytes(dfn_model_file(name))
    return paths


def random_hops(count, seed=7, bins=BINS):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((count, bins)) + 1j * rng.standard_normal((count, bins))).astype(np.complex64)


def _tensors(expected, read, path=""):
    """(path, written values, read array) of every tensor of a written tree."""
    if isinstance(expected, dict) and "values" in expected and "dims" in expected:
        yield path, expected, read
    elif isinstance(expected, dict):
        for key, value in expected.items():
            assert key in read, path + "." + key
            yield from _tensors(value, read[key], f"{path}.{key}")
    elif isinstance(expected, list):
        assert len(expected) == len(read), path
        for i, (value, item) in enumerate(zip(expected, read, strict=True)):
            yield from _tensors(value, item, f"{path}[{i}]")
    else:
        assert (expected is None) == (read is None), path


@pytest.mark.parametrize("name", TINY)
def test_reader_reads_every_tensor_the_writer_wrote(name):
    tree = tree_for(name)
    read = read_network_field(tree.tree_bytes(), tree.region.getvalue())
    count = 0
    for path, written, array in _tensors(tree.expected["params"], read["params"]):
        rank = written["rank"]
        assert list(array.shape) == written["dims"][4 - rank :], path
        np.testing.assert_array_equal(array.reshape(-1), np.float32(written["values"]), err_msg=path)
        count += 1
    assert count > 50
    assert read["config"]["separable"] == PRESETS[name].sizes.separable


def test_model_file_metadata_and_arenas(models):
    model = read_model(models["tiny_film"].read_bytes())
    assert model["metadata"]["kind"] == "TseEnhancement"
    assert model["metadata"]["stft"]["fft_size"] == 32
    assert model["metadata"]["speaker_embedding_size"] == 6
    assert read_model(models["tiny_dfn_vad"].read_bytes())["metadata"]["kind"] == "Vad"
    assert all(size > 0 for size in model["arenas"])


@pytest.mark.parametrize("bins,bands,rate", [(17, 8, 48000), (481, 32, 48000), (257, 24, 16000)])
def test_erb_filterbanks_cover_every_bin_once(bins, bands, rate):
    forward, inverse = erb_filterbanks(bins, bands, rate)
    assert forward.shape == (bins, bands) and inverse.shape == (bands, bins)
    np.testing.assert_array_equal(inverse.sum(axis=0), np.ones(bins))  # each bin in exactly one band
    np.testing.assert_allclose(forward.sum(axis=0), np.ones(bands), rtol=1e-6)  # a band's mean power
    np.testing.assert_array_equal(forward.T > 0, inverse > 0)
    widths = inverse.sum(axis=1)
    assert widths.min() >= 1 and widths[-1] >= widths[0]  # wider towards the top


@pytest.mark.torch
def test_gru_matches_torch_gru_with_transposed_weights_across_split_calls():
    torch.manual_seed(0)
    inputs, hidden, layers, frames = 5, 4, 2, 6
    ref = torch.nn.GRU(inputs, hidden, num_layers=layers, dtype=torch.float64)
    params = {"layers": [None] * 4}
    for k in range(layers):
        params["layers"][k] = {
            "weight_ih": getattr(ref, f"weight_ih_l{k}").detach().T.numpy(),
            "weight_hh": getattr(ref, f"weight_hh_l{k}").detach().T.numpy(),
            "bias_ih": getattr(ref, f"bias_ih_l{k}").detach().numpy(),
            "bias_hh": getattr(ref, f"bias_hh_l{k}").detach().numpy(),
        }
    gru = Gru(params, layers, torch.float64)
    x = torch.randn(frames, 1, inputs, dtype=torch.float64)
    expected, expected_state = ref(x)
    first, state = gru(x[:2], torch.zeros(layers, 1, hidden, dtype=torch.float64))
    second, state = gru(x[2:], state)
    torch.testing.assert_close(torch.cat([first, second]), expected.detach(), rtol=1e-12, atol=1e-12)
    torch.testing.assert_close(state, expected_state.detach(), rtol=1e-12, atol=1e-12)


@pytest.mark.torch
def test_grouped_linear_equals_a_block_diagonal_linear():
    rng = np.random.default_rng(3)
    weights = [rng.standard_normal((3, 2)) for _ in range(2)]
    biases = [rng.standard_normal(2) for _ in range(2)]
    params = {"layers": [{"weight": w, "bias": b} for w, b in zip(weights, biases, strict=True)] + [None] * 6}
    layer = GroupedLinear(params, 7, 5, 2, torch.float64)  # trailing input column and output remainder dropped
    x = rng.standard_normal((4, 7))
    block = np.zeros((6, 4))
    block[:3, :2], block[3:, 2:] = weights
    expected = x[:, :6] @ block + np.concatenate(biases)
    np.testing.assert_allclose(layer(torch.as_tensor(x)).numpy(), expected, rtol=1e-12)


@pytest.mark.torch
def test_pixel_shuffle_puts_channel_blocks_into_sub_bins():
    one = np.ones(2, np.float32)
    params = {
        "conv": {"weight": np.array([[1.0], [2.0]], np.float32), "bias": None},
        "separable": None,
        "norm": {"weight": one, "bias": 0 * one, "running_mean": 0 * one, "running_var": one},
    }
    block = PixelShuffleBlock(params, (1, 1), 1, False, torch.float64)
    x = torch.tensor([[[[1.0, 3.0, 5.0]]]], dtype=torch.float64)
    scale = 1.0 / np.sqrt(1.0 + BATCH_NORM_EPS)
    expected = np.array([1, 2, 3, 6, 5, 10]) * scale
    np.testing.assert_allclose(block(x).numpy().reshape(-1), expected, rtol=1e-12)


@pytest.mark.torch
def test_deep_filter_with_one_tap_is_a_complex_product():
    rng = np.random.default_rng(5)
    s = rng.standard_normal(4) + 1j * rng.standard_normal(4)
    w = rng.standard_normal(4) + 1j * rng.standard_normal(4)
    as_tensor = lambda z: torch.as_tensor(np.stack([z.real, z.imag])[None, :, :, None])  # noqa: E731
    out = deep_filter(as_tensor(s), as_tensor(w)).numpy()[0, :, :, 0]
    np.testing.assert_allclose(out[0] + 1j * out[1], s * w, rtol=1e-12)


@pytest.mark.torch
def test_look_back_window_layout():
    window = LookBackWindow(3, 2)
    window.push(np.array([1 + 2j, 3 + 4j, 5 + 6j]))
    window.push(np.array([7 + 8j, 9 + 10j, 11 + 12j]))
    np.testing.assert_array_equal(window.buffer, [1, 7, 3, 9, 5, 11, 2, 8, 4, 10, 6, 12])


@pytest.mark.torch
def test_state_carries_across_hops_and_reset_repeats_a_fresh_run(models):
    hops = random_hops(4)
    reference = load_reference(models["tiny_vad"])
    first = [reference.process(h) for h in hops]
    # Same window, other state: a network that saw the hops before differs from
    # one that starts at the last hop's window with fresh state.
    fresh = load_reference(models["tiny_vad"])
    fresh.window.buffer[:] = reference.window.buffer
    with torch.no_grad():
        restarted = fresh.forward(fresh.window.tensor(torch.float64))
    assert not np.allclose(restarted.spectrum, first[-1].spectrum)
    reference.reset()
    again = [reference.process(h) for h in hops]
    for a, b in zip(first, again, strict=True):
        np.testing.assert_array_equal(a.spectrum, b.spectrum)
        assert a.vad == b.vad
    out = run_reference(models["tiny_vad"], hops)
    np.testing.assert_array_equal(out["spectra"], np.stack([s.spectrum for s in first]))


@pytest.mark.parametrize("name", ["tiny_plain", "tiny_separable", "tiny_film"])
@pytest.mark.torch
def test_bins_above_k_are_gain_times_the_enhanced_frame_input(name, models):
    sizes = PRESETS[name].sizes
    K, A = sizes.filter_bins, sizes.window_lookahead
    hops = random_hops(12)
    reference = load_reference(models[name])
    for i, hop in enumerate(hops):
        step = reference.process(hop)
        enhanced_input = hops[i - A] if i >= A else np.zeros(BINS, np.complex64)
        expected = step.gains[K:] * enhanced_input[K:].astype(np.complex128)
        np.testing.assert_allclose(step.spectrum[K:], expected, rtol=1e-12, atol=1e-12)
        assert np.all(step.gains >= 1e-4 - 1e-12)


@pytest.mark.torch
def test_embedding_conditions_only_a_network_with_film(models):
    hops = random_hops(6)
    embedding = np.random.default_rng(9).standard_normal(6).astype(np.float32)
    plain = run_reference(models["tiny_plain"], hops)
    np.testing.assert_array_equal(run_reference(models["tiny_plain"], hops, embedding)["spectra"], plain["spectra"])
    film_without = run_reference(models["tiny_film"], hops)["spectra"]
    film_with = run_reference(models["tiny_film"], hops, embedding)["spectra"]
    assert not np.allclose(film_with, film_without)


@pytest.mark.torch
def test_df_activation_changes_only_the_filtered_bins(models):
    # Same sizes and seed: the weights agree and the ERB path is the same.
    K = PRESETS["tiny_plain"].sizes.filter_bins
    hops = random_hops(6)
    tanh = run_reference(models["tiny_plain"], hops)["spectra"]
    linear = run_reference(models["tiny_df_linear"], hops)["spectra"]
    np.testing.assert_array_equal(tanh[:, K:], linear[:, K:])
    assert not np.allclose(tanh[:, :K], linear[:, :K])


@pytest.mark.torch
def test_voice_activity_of_the_enhancer_head_equals_the_detector(models):
    # Same sizes and seed: both networks share encoder and head weights.
    hops = random_hops(20)
    enhancer = run_reference(models["tiny_vad"], hops)["vad"]
    detector = run_reference(models["tiny_dfn_vad"], hops)
    assert detector["spectra"] is None
    np.testing.assert_array_equal(enhancer, detector["vad"])
    assert np.all((detector["vad"] > 0) & (detector["vad"] < 1))
    assert len(np.unique(detector["vad"])) > 1
    assert run_reference(models["tiny_plain"], hops)["vad"] is None


@pytest.mark.parametrize("name", TINY)
@pytest.mark.torch
def test_single_precision_run_stays_far_within_the_comparison_tolerance(name, models):
    hops = random_hops(50)
    double = run_reference(models[name], hops)
    single = run_reference(models[name], hops, dtype=torch.float32)
    for key in ("spectra", "vad"):
        if double[key] is not None:
            assert np.all(np.isfinite(double[key]))
            np.testing.assert_allclose(single[key], double[key], rtol=1e-4, atol=1e-6)


@pytest.mark.torch
def test_interleaved_real_input_equals_complex_input(models):
    hops = random_hops(3)
    interleaved = np.stack([hops.real, hops.imag], axis=-1)
    a = run_reference(models["tiny_plain"], hops)["spectra"]
    np.testing.assert_array_equal(run_reference(models["tiny_plain"], interleaved)["spectra"], a)


@pytest.mark.torch
def test_command_line_writes_the_outputs(models, tmp_path):
    import subprocess
    import sys

    hops = random_hops(3)
    np.save(tmp_path / "in.npy", hops)
    root = __import__("pathlib").Path(__file__).resolve().parents[2]
    subprocess.run(
        [
            sys.executable,
            "-m",
            "tools.reference.dfn_reference",
            str(models["tiny_vad"]),
            str(tmp_path / "in.npy"),
            str(tmp_path / "out.npz"),
        ],
        check=True,
        cwd=root,
    )
    out = np.load(tmp_path / "out.npz")
    expected = run_reference(models["tiny_vad"], hops)
    np.testing.assert_array_equal(out["spectra"][..., 0] + 1j * out["spectra"][..., 1], expected["spectra"])
    np.testing.assert_array_equal(out["vad"], expected["vad"])


@pytest.mark.torch
def test_realistic_model_runs(tmp_path):
    path = tmp_path / "realistic.nuvmodel"
    path.write_bytes(dfn_model_file("realistic"))
    bins = PRESETS["realistic"].sizes.bins
    out = run_reference(path, random_hops(2, bins=bins), dtype=torch.float32)
    assert out["spectra"].shape == (2, bins) and np.all(np.isfinite(out["spectra"]))
