"""FastEnhancer parameter trees with seeded random weights, and whole model files
around them.

    python3 -m tools.nuvmodel.fast_enhancer list
    python3 -m tools.nuvmodel.fast_enhancer write PRESET OUT [--seed N]
    python3 -m tools.nuvmodel.fast_enhancer catalogue OUTDIR
    python3 -m tools.nuvmodel.fast_enhancer measure RUNNER_CHECK

A network is described by `FastEnhancerSizes` (the settings of its tree, named
as the network's notation: C channels, K io_kernel, S fstride, a lookahead, T
window_frames, D rnnformer_channels, E rnnformer_bins, G ffn_size).
`fast_enhancer_tree(sizes, seed)` builds the records with weights of the shapes
the network reads (layouts as in `dfn`: linear weights [in, out], convolution
weights [out, in * kh * kw], GRU weights [I, 3H] and [H, 3H] in gate order r,
z, n). `fast_enhancer_model_file(preset_or_sizes, seed=...)` wraps a tree in a
container with Enhancement metadata and arena sizes from `arena_sizes`.

Presets: the tiny networks of the tests (written on demand, committed nowhere)
and `realistic` (16000 Hz, fft 512, hop 256, C 32, S 4, T 3, three encoder
layers, three RnnFormer blocks with D 32, E 32, G 64), generated at benchmark
time only.
"""

from __future__ import annotations

import dataclasses
import pathlib
import sys
from dataclasses import dataclass, field

from .arenas import ArenaSizes, align64, measure_model_arenas, slot
from .container import network_model_file, write_model_file
from .decode_errors import unexpected_variant
from .dfn import ACTIVATION, _conv_ledger, _Weights
from .metadata import Enhancement, StftConfig
from .network import FAST_ENHANCER
from .network_catalogue import NetworkCatalogue
from .preset_cli import preset_main
from .records import (
    BadTag,
    Conv2dNormActParams,
    DataRegion,
    FieldRecord,
    GruParams,
    LinearParams,
    encode_sizes,
    option_run,
)
from .writer import Writer

SLOTS = 8


# ---- sizes and settings


@dataclass
class FastEnhancerSizes:
    """The settings of a FastEnhancer network and its model."""

    sample_rate: int = 16000
    fft_size: int = 32
    hop_size: int = 16
    channels: int = 4  # C
    io_kernel: int = 4  # K: even, so the frequency padding is explicit
    fstride: int = 2  # S
    decoder_kernel: int = 3
    decoder_layers: int = 2  # N_d
    encoder_kernel: int = 3
    lookahead: int = 0  # a
    encoder_layers: int = 2  # N_e
    lookahead_layers: int = 0  # Q
    window_frames: int = 3  # T
    rnnformer_blocks: int = 2  # N_b
    rnnformer_channels: int = 6  # D
    rnnformer_bins: int = 5  # E
    ffn_size: int = 7  # G
    activation: int = ACTIVATION["ReLU"]
    conv_bias: bool = True

    @property
    def bins(self) -> int:  # F
        return self.fft_size // 2 + 1

    @property
    def inner_bins(self) -> int:  # F'
        return (self.fft_size // 2) // self.fstride

    def replace(self, **changes) -> FastEnhancerSizes:
        return dataclasses.replace(self, **changes)


TINY = FastEnhancerSizes()
REALISTIC = FastEnhancerSizes(
    sample_rate=16000,
    fft_size=512,
    hop_size=256,
    channels=32,
    io_kernel=8,
    fstride=4,
    decoder_kernel=3,
    decoder_layers=3,
    encoder_kernel=3,
    lookahead=1,
    encoder_layers=3,
    lookahead_layers=1,
    window_frames=3,
    rnnformer_blocks=3,
    rnnformer_channels=32,
    rnnformer_bins=32,
    ffn_size=64,
)


@dataclass
class Preset:
    sizes: FastEnhancerSizes
    committed_size: bool = True  # False: generated on demand only (large)


PRESETS: dict[str, Preset] = {
    "tiny_causal": Preset(TINY),
    "tiny_lookahead": Preset(
        TINY.replace(lookahead=1, lookahead_layers=1, encoder_layers=3, decoder_layers=3, activation=ACTIVATION["SiLU"])
    ),
    "tiny_no_blocks": Preset(TINY.replace(rnnformer_blocks=0, activation=ACTIVATION["GELU"])),
    "tiny_shallow_decoder": Preset(
        TINY.replace(encoder_layers=3, decoder_layers=1, lookahead=2, lookahead_layers=2, window_frames=4)
    ),
    "realistic": Preset(REALISTIC, committed_size=False),
}


# ---- records of the tree


@dataclass
class FastEnhancerConfig:
    """`FastEnhancerConfig` in file order."""

    sizes: FastEnhancerSizes

    FIELDS = (
        "fft_size", "channels", "io_kernel", "fstride", "decoder_kernel", "decoder_layers", "encoder_kernel",
        "lookahead", "encoder_layers", "lookahead_layers", "window_frames", "rnnformer_blocks",
        "rnnformer_channels", "rnnformer_bins", "ffn_size",
    )  # fmt: skip

    def encode(self, w: Writer, where=None) -> dict:
        out = encode_sizes(w, self.sizes, self.FIELDS)
        w.enum(self.sizes.activation)
        out["activation"] = self.sizes.activation
        return out


@dataclass
class FastEnhancerEncoderParams(FieldRecord):
    DECODER = "FastEnhancerEncoderParams"
    spare_size: int = 0
    input: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    layers: list = option_run("Option<Conv2dNormActParams>", SLOTS)


@dataclass
class RnnFormerBlockParams(FieldRecord):
    DECODER = "RnnFormerBlockParams"
    gru: GruParams = field(default_factory=GruParams)
    gru_out: LinearParams = field(default_factory=LinearParams)
    ffn_in: LinearParams = field(default_factory=LinearParams)
    ffn_out: LinearParams = field(default_factory=LinearParams)
    block_out: LinearParams = field(default_factory=LinearParams)


@dataclass
class RnnFormerParams(FieldRecord):
    DECODER = "RnnFormerParams"
    linear_in: LinearParams = field(default_factory=LinearParams)
    linear_out: LinearParams = field(default_factory=LinearParams)
    conv_in: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    conv_out: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    spare_size: int = 0
    blocks: list = option_run("Option<RnnFormerBlockParams>", SLOTS)


@dataclass
class DecoderLayerParams(FieldRecord):
    DECODER = "DecoderLayerParams"
    conv1: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    conv2: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)


@dataclass
class FastEnhancerDecoderParams(FieldRecord):
    DECODER = "FastEnhancerDecoderParams"
    spare_size: int = 0
    merge: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    output: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    layers: list = option_run("Option<DecoderLayerParams>", SLOTS)


@dataclass
class FastEnhancerNetwork:
    """The `FastEnhancer` variant of ModelNetwork. Writing it places every tensor in
    `region` (made anew per write); `expected` holds what a reader must decode."""

    config: FastEnhancerConfig
    encoder: FastEnhancerEncoderParams
    rnnformer: RnnFormerParams
    decoder: FastEnhancerDecoderParams
    region: DataRegion = field(default_factory=DataRegion)
    expected: dict | None = None

    INDEX = FAST_ENHANCER

    def write(self, w: Writer) -> None:
        self.region = DataRegion()
        w.enum(self.INDEX)
        config = self.config.encode(w, self.region)
        params = {
            "encoder": self.encoder.encode(w, self.region),
            "rnnformer": self.rnnformer.encode(w, self.region),
            "decoder": self.decoder.encode(w, self.region),
        }
        self.expected = {"kind": "FastEnhancer", "config": config, "params": params}

    def tree_bytes(self) -> bytes:
        w = Writer()
        self.write(w)
        return w.getvalue()


# ---- seeded weights


def _block(wt: _Weights, kernel, n_in: int, n_out: int, bias: bool, norm: bool = True) -> Conv2dNormActParams:
    kh, kw = kernel
    return Conv2dNormActParams(
        conv=wt.conv(n_out, n_in * kh * kw, bias), separable=None, norm=wt.batch_norm(n_out) if norm else None
    )


def fast_enhancer_tree(sizes: FastEnhancerSizes, seed: int = 0) -> FastEnhancerNetwork:
    """A `FastEnhancer` tree with seeded random weights for `sizes`: the records the
    counts ask for are present, the other slots absent."""
    s, wt = sizes, _Weights(seed)
    C, K, S, T, D, E, G = (
        s.channels,
        s.io_kernel,
        s.fstride,
        s.window_frames,
        s.rnnformer_channels,
        s.rnnformer_bins,
        s.ffn_size,
    )
    bias = s.conv_bias
    encoder = FastEnhancerEncoderParams(
        input=_block(wt, (1, K), 2, C, bias),
        layers=[
            _block(wt, (1 + (s.lookahead if i < s.lookahead_layers else 0), s.encoder_kernel), C, C, bias)
            if i < s.encoder_layers else None
            for i in range(SLOTS)
        ],
    )  # fmt: skip
    blocks = [
        RnnFormerBlockParams(
            gru=wt.gru(D, D, 1),
            gru_out=wt.linear(D, D),
            ffn_in=wt.linear(E, G),
            ffn_out=wt.linear(G, E),
            block_out=wt.linear(D, D),
        )
        if i < s.rnnformer_blocks else None
        for i in range(SLOTS)
    ]  # fmt: skip
    rnnformer = RnnFormerParams(
        linear_in=wt.linear(s.inner_bins, E),
        linear_out=wt.linear(E, s.inner_bins),
        conv_in=_block(wt, (1, 1), C, D, bias),
        conv_out=_block(wt, (1, 1), D, C, bias),
        blocks=blocks,
    )
    decoder = FastEnhancerDecoderParams(
        merge=_block(wt, (1, 1), 2 * C, C, bias),
        output=_block(wt, (1, K), C, 2 * T * S, bias, norm=False),
        layers=[
            DecoderLayerParams(_block(wt, (1, 1), 2 * C, C, bias), _block(wt, (1, s.decoder_kernel), C, C, bias))
            if j < s.decoder_layers else None
            for j in range(SLOTS)
        ],
    )  # fmt: skip
    return FastEnhancerNetwork(FastEnhancerConfig(sizes), encoder, rnnformer, decoder)


# ---- arena sizes


# The arenas the C++ runner needs per preset, (state, stack, heap) bytes, measured
# by `measure_arenas` as for the Dfn presets (see `dfn.CALIBRATED`). Re-measure
# after a change to the network:
#     python3 -m tools.nuvmodel.fast_enhancer measure build/nuv_dfn_runner_check
CALIBRATED: dict[str, ArenaSizes] = {
    "tiny_causal": ArenaSizes(state=248, stack=1256, heap=1280),
    "tiny_lookahead": ArenaSizes(state=248, stack=2304, heap=1024),
    "tiny_no_blocks": ArenaSizes(state=0, stack=664, heap=1280),
    "tiny_shallow_decoder": ArenaSizes(state=248, stack=4608, heap=1536),
    "realistic": ArenaSizes(state=12288, stack=129024, heap=65536),
}


def arena_bound(sizes: FastEnhancerSizes) -> ArenaSizes:
    """Arena sizes that hold every tensor one hop allocates, all at once.

    state: one GRU state [1, E, D] per block, each from a 64-byte boundary.
    stack = heap = the sum over the hop's allocations of (4 * elements + 64), as
    `dfn.arena_bound` counts them: the window copies, every convolution block
    (padded copy, columns, outputs), the first-frame copies, the RnnFormer's
    copies, permutes and GRU scratch, the decoder's concatenations, the filter and
    the output."""
    s = sizes
    F, Fi, C, T, D, E, G = (
        s.bins,
        s.inner_bins,
        s.channels,
        s.window_frames,
        s.rnnformer_channels,
        s.rnnformer_bins,
        s.ffn_size,
    )
    a = s.lookahead
    state = s.rnnformer_blocks * align64(4 * E * D)

    ledger = [2 * (F - 1) * T, 2 * (a + 1) * (F - 1)]
    part, t, f = _conv_ledger(2, a + 1, F - 1, C, (1, s.io_kernel), s.fstride)
    ledger += part
    for i in range(s.encoder_layers):
        kt = 1 + (a if i < s.lookahead_layers else 0)
        part, _, _ = _conv_ledger(C, t, f, C, (kt, s.encoder_kernel))
        ledger += part
    ledger += [C * Fi] * (s.encoder_layers + 1)
    ledger += [C * Fi] * 3 + [C * E] * 3 + _conv_ledger(C, 1, E, D, (1, 1))[0] + [D * E] * 2
    block = [E * D] * 10 + [3 * E * D] * 4 + [G * D] * 4
    ledger += block * s.rnnformer_blocks
    ledger += [D * E] * 2 + _conv_ledger(D, 1, E, C, (1, 1))[0] + [C * E] * 3 + [C * Fi] * 3
    for _ in range(s.decoder_layers + 1):
        ledger += (
            [2 * C * Fi]
            + _conv_ledger(2 * C, 1, Fi, C, (1, 1))[0]
            + _conv_ledger(C, 1, Fi, C, (1, s.decoder_kernel))[0]
        )
    ledger += _conv_ledger(C, 1, Fi, 2 * T * s.fstride, (1, s.io_kernel))[0] + [2 * T * Fi * s.fstride] * 2
    ledger += [2 * (F - 1), 2 * F]
    bound = sum(slot(n) for n in ledger)
    return ArenaSizes(state=state, stack=bound, heap=bound)


def arena_sizes(
    preset_or_sizes: str | FastEnhancerSizes,
    *,
    state: int | None = None,
    stack: int | None = None,
    heap: int | None = None,
) -> ArenaSizes:
    """The arena sizes a model file of this network gets: the calibrated marks of a
    preset when measured, else `arena_bound`; `state`, `stack`, `heap` override."""
    if isinstance(preset_or_sizes, str):
        base = CALIBRATED.get(preset_or_sizes) or arena_bound(PRESETS[preset_or_sizes].sizes)
    else:
        base = arena_bound(preset_or_sizes)
    return base.overridden(state=state, stack=stack, heap=heap)


def measure_arenas(runner_check, presets=None) -> dict[str, ArenaSizes]:
    """The smallest arenas in which the C++ runner of each preset is made and runs
    (see `arenas.measure_model_arenas`)."""
    names = list(presets or PRESETS)
    return measure_model_arenas(
        runner_check,
        names,
        model_file=lambda name, arenas: fast_enhancer_model_file(name, arenas=arenas),
        bins=lambda name: PRESETS[name].sizes.bins,
        bound=lambda name: arena_bound(PRESETS[name].sizes),
    )


# ---- whole model files


def model_metadata(sizes: FastEnhancerSizes) -> Enhancement:
    """Enhancement metadata; the model's look-ahead is the encoder's."""
    stft = StftConfig(
        sample_rate=sizes.sample_rate, fft_size=sizes.fft_size, window_size=sizes.fft_size, hop_size=sizes.hop_size
    )
    return Enhancement(stft=stft, lookahead_frames=sizes.lookahead)


def _sizes_of(preset_or_sizes) -> tuple[FastEnhancerSizes, str]:
    if isinstance(preset_or_sizes, str):
        return PRESETS[preset_or_sizes].sizes, preset_or_sizes
    return preset_or_sizes, "fast_enhancer"


def fast_enhancer_model_file(
    preset_or_sizes: str | FastEnhancerSizes,
    *,
    seed: int = 0,
    model_id: str | None = None,
    arenas: ArenaSizes | None = None,
    metadata=None,
    tree: FastEnhancerNetwork | None = None,
) -> bytes:
    """A complete model file: the tree with seeded weights, its metadata and arena
    sizes (`arenas`, `metadata`, `tree` override them)."""
    sizes, name = _sizes_of(preset_or_sizes)
    tree = tree if tree is not None else fast_enhancer_tree(sizes, seed)
    arenas = arenas if arenas is not None else arena_sizes(preset_or_sizes)
    metadata = metadata if metadata is not None else model_metadata(sizes)
    return network_model_file(model_id if model_id is not None else name, tree, metadata, arenas)


def write_preset(name: str, out: str | pathlib.Path, seed: int = 0) -> pathlib.Path:
    return write_model_file(out, fast_enhancer_model_file(name, seed=seed))


# ---- the decode catalogue of the C++ tests


def catalogue(outdir: str | pathlib.Path) -> list[dict]:
    """Network fields decoded on their own (`network` hex, `region` hex, and the
    `tree` a reader must produce or its `error`), and whole model files of every
    tiny preset. Written to OUTDIR/fast_enhancer_cases.json."""
    cases = NetworkCatalogue(outdir, "fast_enhancer_cases.json")
    cases.presets(
        PRESETS,
        tree=lambda name: fast_enhancer_tree(PRESETS[name].sizes),
        model_file=fast_enhancer_model_file,
        arenas=arena_sizes,
    )

    def unexpected(type_name: str) -> dict:
        return unexpected_variant(type_name, 0, 1, 2)

    # Slots beyond the counts may be present; a missing one below a count is the
    # network's business, not the decoder's.
    tree = fast_enhancer_tree(TINY)
    tree.encoder.layers[5] = tree.encoder.layers[0]
    tree.rnnformer.blocks[7] = tree.rnnformer.blocks[1]
    cases.network("fast_enhancer_slots_beyond_the_counts_present", tree)
    tree = fast_enhancer_tree(TINY.replace(encoder_layers=5))
    tree.encoder.layers[3] = None
    cases.network("fast_enhancer_encoder_layer_3_absent", tree)
    cases.network("fast_enhancer_fstride_0", _zero_stride())
    tree = fast_enhancer_tree(TINY)
    tree.rnnformer.blocks[1] = BadTag(2)
    cases.network("fast_enhancer_block_tag_2", tree, error=unexpected("Option<RnnFormerBlockParams>"))
    tree = fast_enhancer_tree(TINY)
    tree.encoder.layers[6] = BadTag(2)
    cases.network("fast_enhancer_encoder_layer_tag_2", tree, error=unexpected("Option<Conv2dNormActParams>"))
    tree = fast_enhancer_tree(TINY)
    tree.decoder.layers[0] = BadTag(2)
    cases.network("fast_enhancer_decoder_layer_tag_2", tree, error=unexpected("Option<DecoderLayerParams>"))
    cases.one_byte_short("fast_enhancer_one_byte_short", fast_enhancer_tree(TINY))
    return cases.write()


def _zero_stride() -> FastEnhancerNetwork:
    """A tree whose fstride is 0 (its weights those of stride 2)."""
    tree = fast_enhancer_tree(TINY)
    tree.config = FastEnhancerConfig(TINY.replace(fstride=0))
    return tree


def main(argv: list[str]) -> int:
    def list_row(name: str) -> str:
        return str(arena_sizes(name))

    return preset_main(argv, "fast_enhancer", PRESETS, list_row, write_preset, catalogue, measure_arenas)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
