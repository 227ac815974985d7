"""The Dfn fixture tool's model files: metadata by network, arena sizes from the
bound or the overrides, and the state region from the GRU shapes."""

import pytest

from tools.nuvmodel import dfn
from tools.reference.nuvmodel_reader import read_model


def test_state_region_holds_each_kept_gru_state_on_its_own_64_byte_boundary():
    # tiny: H 8, GRU layers 1, 2, 2: 32, 64 and 64 bytes, each starting on a 64-byte
    # boundary; the last state needs no rounding after it.
    assert dfn.arena_sizes("tiny_plain").state == 64 + 64 + 64
    # realistic: H 256
    assert dfn.arena_sizes("realistic").state == 4 * 256 * (1 + 2 + 2)
    assert dfn.arena_sizes("tiny_dfn_vad").state == 32
    assert dfn.arena_bound(dfn.PRESETS["tiny_dfn_vad"].sizes, "DfnVad").state == 64


def test_arena_sizes_are_overridable_per_call_and_reach_the_file():
    arenas = dfn.arena_sizes("tiny_vad", stack=1000, heap=2000)
    assert (arenas.stack, arenas.heap) == (1000, 2000)
    assert arenas.state == dfn.arena_sizes("tiny_vad").state
    model = read_model(dfn.dfn_model_file("tiny_vad", arenas=arenas))
    assert model["arenas"] == (arenas.state, 1000, 2000)


def test_calibrated_marks_replace_the_bound(monkeypatch):
    monkeypatch.setitem(dfn.CALIBRATED, "tiny_plain", dfn.ArenaSizes(192, 4096, 8192))
    assert dfn.arena_sizes("tiny_plain") == dfn.ArenaSizes(192, 4096, 8192)


def test_bound_grows_with_the_network():
    tiny = dfn.arena_bound(dfn.PRESETS["tiny_plain"].sizes)
    assert dfn.arena_bound(dfn.PRESETS["tiny_vad"].sizes).stack > tiny.stack
    assert dfn.arena_bound(dfn.PRESETS["realistic"].sizes).stack > 20 * tiny.stack


@pytest.mark.parametrize(
    "name,kind,metadata",
    [("tiny_plain", "Dfn", "Enhancement"), ("tiny_film", "Dfn", "TseEnhancement"), ("tiny_dfn_vad", "DfnVad", "Vad")],
)
def test_model_files_carry_the_network_and_its_metadata(name, kind, metadata):
    model = read_model(dfn.dfn_model_file(name))
    sizes = dfn.PRESETS[name].sizes
    assert model["id"] == name
    assert model["network"]["kind"] == kind
    assert model["metadata"]["kind"] == metadata
    assert model["metadata"]["stft"]["hop_size"] == sizes.hop_size
    assert model["metadata"]["lookahead_frames"] == sizes.window_lookahead


def test_sizes_the_network_cannot_build_are_refused():
    with pytest.raises(ValueError):
        dfn.dfn_tree(dfn.TINY.replace(erb_bands=6))
    with pytest.raises(ValueError):
        dfn.dfn_tree(dfn.TINY.replace(input_lookahead=2))
    with pytest.raises(ValueError):
        dfn.dfn_vad_tree(dfn.TINY)
