"""Speech-quality analysis networks (`SorvantCrnn` and `LumeqUnet`) with seeded
random weights, and whole model files around them.

    python3 -m tools.nuvmodel.analysis list
    python3 -m tools.nuvmodel.analysis write PRESET OUT [--seed N]
    python3 -m tools.nuvmodel.analysis catalogue OUTDIR
    python3 -m tools.nuvmodel.analysis measure RUNNER_CHECK

A network is described by `SorvantSizes` or `UnetSizes` (the settings of its
tree) together with the analysis metadata of its model (transform, window and
minimum frames, risk weights). Each of the two attention-pooling heads is a
`HeadSizes`: hidden widths (a prefix of up to three), activations, temperature,
and whether the layer normalisation's scale and shift and the layers' biases
are present. The weights have the shapes the networks read:
- linear weights [in, out] (right operands), biases [out];
- convolution weights [out, in * kh * kw], biases [out];
- GRU weights [I, 3H] and [H, 3H] in gate order r, z, n, biases [3H].
`analysis_model_file(preset_or_sizes, seed=...)` wraps a tree in a container
with its `Analysis` metadata and arena sizes (measured for the presets).

Presets: the tiny networks of the tests (`PRESETS`, every configuration the
trees allow: one to four GRU layers, zero to three stages, zero to three hidden
head layers, optional normalisation and biases, heads wider than 3 and 7), and
`realistic_sorvant` / `realistic_unet` (16000 Hz, fft 512, a window of about
three seconds), written on demand for benchmarks only.
"""

from __future__ import annotations

import dataclasses
import pathlib
import sys
from dataclasses import dataclass, field

import numpy as np

from .arenas import ArenaSizes, align64, measure_model_arenas, slot
from .container import network_model_file, write_model_file
from .decode_errors import unexpected_variant
from .dfn import (
    ACTIVATION,
    ArrayTensor,
    DfnNetwork,
    _Weights,
)
from .metadata import Analysis, StftConfig
from .network import LUMEQ_UNET, SORVANT_CRNN
from .network_catalogue import NetworkCatalogue
from .preset_cli import preset_main
from .records import (
    AttentionPoolConfig,
    AttentionPoolParams,
    BadTag,
    Conv2dParams,
    GruParams,
    LinearParams,
    UnetEncoderStageParams,
    _optional_record,
    encode_size_pair,
    encode_sizes,
)
from .writer import Writer

# ---- sizes and settings


@dataclass
class HeadSizes:
    """One attention-pooling head: settings and which optional parts it carries."""

    hidden: tuple = ()  # widths of the hidden layers, in order (at most three)
    hidden_activation: int = ACTIVATION["ReLU"]
    output_activation: int = ACTIVATION["Linear"]
    temperature: float = 1.0
    norm_weight: bool = True
    norm_bias: bool = True
    bias: bool = True  # every linear layer of the head has its bias

    def config(self) -> AttentionPoolConfig:
        if len(self.hidden) > 3:
            raise ValueError("a head has at most three hidden layers")
        sizes = list(self.hidden) + [None] * (3 - len(self.hidden))
        return AttentionPoolConfig(
            hidden_sizes=sizes,
            hidden_activation=self.hidden_activation,
            output_activation=self.output_activation,
            temperature=self.temperature,
        )


@dataclass
class AnalysisModel:
    """The Analysis metadata of a model: transform and window."""

    sample_rate: int = 16000
    fft_size: int = 32
    hop_size: int = 16
    window_frames: int = 20
    min_frames: int = 8
    risk_weights: tuple = (0.5, 0.3, 0.2)

    @property
    def bins(self) -> int:  # F
        return self.fft_size // 2 + 1


@dataclass
class SorvantSizes:
    model: AnalysisModel = field(default_factory=AnalysisModel)
    segment_frames: int = 8  # L
    segment_hop: int = 4
    conv1_channels: int = 3  # C1
    conv2_channels: int = 4  # C2
    conv_channels: int = 5  # C3
    kernel: tuple = (3, 3)  # [frequency, time]
    pool1_size: tuple = (8, 6)
    pool2_size: tuple = (6, 4)
    pool3_size: tuple = (2, 3)
    gru_layers: int = 2
    gru_hidden: int = 6
    head1_outputs: int = 3
    head2_outputs: int = 7
    head1: HeadSizes = field(default_factory=lambda: HeadSizes(hidden=(5,)))
    head2: HeadSizes = field(default_factory=lambda: HeadSizes(hidden=(5, 4), output_activation=ACTIVATION["Sigmoid"]))
    conv_bias: bool = True

    def replace(self, **changes) -> SorvantSizes:
        return dataclasses.replace(self, **changes)


@dataclass
class UnetSizes:
    model: AnalysisModel = field(default_factory=lambda: AnalysisModel(window_frames=16))
    fft_size: int | None = None  # the tree's own; None: the transform's
    base_channels: int = 2  # B
    kernel: tuple = (3, 3)  # [time, frequency]
    num_stages: int = 2  # M
    head1_outputs: int = 3
    head2_outputs: int = 7
    head1: HeadSizes = field(default_factory=lambda: HeadSizes(hidden=(6,)))
    head2: HeadSizes = field(default_factory=lambda: HeadSizes(output_activation=ACTIVATION["Sigmoid"]))
    conv_bias: bool = True
    projection_bias: bool = True

    @property
    def tree_fft_size(self) -> int:
        return self.model.fft_size if self.fft_size is None else self.fft_size

    def stage_channels(self, i: int) -> int:
        return min(self.base_channels * 2**i, 8 * self.base_channels)

    @property
    def bottleneck_channels(self) -> int:
        return self.stage_channels(self.num_stages)

    @property
    def projection_inputs(self) -> int:
        width = self.tree_fft_size // 2 + 1
        for _ in range(self.num_stages):
            width //= 2
        return width

    def replace(self, **changes) -> UnetSizes:
        return dataclasses.replace(self, **changes)


# ---- the records of the two trees


def _encode_heads(w: Writer, s: SorvantSizes | UnetSizes) -> dict:
    """The two heads' settings, which end either network's settings."""
    return {"head1": s.head1.config().encode(w), "head2": s.head2.config().encode(w)}


@dataclass
class SorvantConfig:
    sizes: SorvantSizes

    def encode(self, w: Writer, where=None) -> dict:
        s = self.sizes
        out = encode_sizes(w, s, ("segment_frames", "segment_hop", "conv1_channels", "conv2_channels", "conv_channels"))
        for name in ("kernel", "pool1_size", "pool2_size", "pool3_size"):
            out[name] = encode_size_pair(w, getattr(s, name))
        out.update(encode_sizes(w, s, ("gru_layers", "gru_hidden", "head1_outputs", "head2_outputs")))
        out.update(_encode_heads(w, s))
        return out


@dataclass
class SorvantParams:
    conv_layers: list  # six (Conv2dParams, BatchNorm2dParams)
    gru: GruParams
    head1: AttentionPoolParams
    head2: AttentionPoolParams

    def encode(self, w: Writer, where) -> dict:
        if len(self.conv_layers) != 6:
            raise ValueError("the network has six convolutions")
        return {
            "conv_layers": [[conv.encode(w, where), norm.encode(w, where)] for conv, norm in self.conv_layers],
            "gru": self.gru.encode(w, where),
            "head1_params": self.head1.encode(w, where),
            "head2_params": self.head2.encode(w, where),
        }


@dataclass
class UnetConfig:
    sizes: UnetSizes

    def encode(self, w: Writer, where=None) -> dict:
        s = self.sizes
        w.size(s.tree_fft_size).size(0).size(s.base_channels)
        out = {
            "fft_size": s.tree_fft_size,
            "spare_size": 0,
            "base_channels": s.base_channels,
            "kernel": encode_size_pair(w, s.kernel),
        }
        out.update(encode_sizes(w, s, ("num_stages", "head1_outputs", "head2_outputs")))
        out.update(_encode_heads(w, s))
        return out


@dataclass
class UnetParams:
    stages: list  # three optional UnetEncoderStageParams
    bottleneck: UnetEncoderStageParams
    projection: LinearParams
    head1: AttentionPoolParams
    head2: AttentionPoolParams

    def encode(self, w: Writer, where) -> dict:
        if len(self.stages) != 3:
            raise ValueError("the encoder carries three stage slots")
        w.size(0)
        return {
            "encoder": {"spare_size": 0, "stages": [_optional_record(w, where, st) for st in self.stages]},
            "bottleneck": self.bottleneck.encode(w, where),
            "projection": self.projection.encode(w, where),
            "head1_params": self.head1.encode(w, where),
            "head2_params": self.head2.encode(w, where),
        }


@dataclass
class AnalysisNetwork(DfnNetwork):
    """The `SorvantCrnn` or `LumeqUnet` variant of ModelNetwork, written like the
    Dfn trees: every tensor goes into `region` (made anew per write) and
    `expected` holds what a reader must decode, after a write."""

    @property
    def INDEX(self) -> int:  # noqa: N802 (the network records' common name)
        return SORVANT_CRNN if isinstance(self.config, SorvantConfig) else LUMEQ_UNET

    @property
    def kind(self) -> str:
        return "SorvantCrnn" if self.INDEX == SORVANT_CRNN else "LumeqUnet"


# ---- seeded weights


def _head(wt: _Weights, head: HeadSizes, width: int, outputs: int) -> AttentionPoolParams:
    r = wt.rng
    hidden = []
    n_in = width
    for size in head.hidden:
        hidden.append(wt.linear(n_in, size, head.bias))
        n_in = size
    return AttentionPoolParams(
        norm_weight=ArrayTensor(array=r.uniform(0.5, 1.5, size=(width,)).astype(np.float32))
        if head.norm_weight
        else None,
        norm_bias=ArrayTensor(array=r.uniform(-0.3, 0.3, size=(width,)).astype(np.float32)) if head.norm_bias else None,
        score_projection=wt.linear(width, 1, head.bias),
        spare_size=0,
        hidden_layers=hidden + [None] * (3 - len(hidden)),
        output_projection=wt.linear(n_in, outputs, head.bias),
    )


def _conv(wt: _Weights, n_in: int, n_out: int, kernel, bias: bool) -> Conv2dParams:
    return wt.conv(n_out, n_in * kernel[0] * kernel[1], bias)


def sorvant_tree(sizes: SorvantSizes, seed: int = 0) -> AnalysisNetwork:
    s, wt = sizes, _Weights(seed)
    c1, c2, c3 = s.conv1_channels, s.conv2_channels, s.conv_channels
    last = (s.kernel[0], s.pool3_size[1])
    shapes = [
        (1, c1, s.kernel),
        (c1, c2, s.kernel),
        (c2, c3, s.kernel),
        (c3, c3, s.kernel),
        (c3, c3, s.kernel),
        (c3, c3, last),
    ]
    conv_layers = [(_conv(wt, n_in, n_out, k, s.conv_bias), wt.batch_norm(n_out)) for n_in, n_out, k in shapes]
    gru = wt.gru(s.pool3_size[0] * c3, s.gru_hidden, s.gru_layers)
    params = SorvantParams(
        conv_layers=conv_layers,
        gru=gru,
        head1=_head(wt, s.head1, s.gru_hidden, s.head1_outputs),
        head2=_head(wt, s.head2, s.gru_hidden, s.head2_outputs),
    )
    return AnalysisNetwork(SorvantConfig(s), params)


def _stage(wt: _Weights, n_in: int, n_out: int, kernel, bias: bool) -> UnetEncoderStageParams:
    return UnetEncoderStageParams(
        conv1=_conv(wt, n_in, n_out, kernel, bias),
        norm1=wt.batch_norm(n_out),
        conv2=_conv(wt, n_out, n_out, kernel, bias),
        norm2=wt.batch_norm(n_out),
    )


def unet_tree(sizes: UnetSizes, seed: int = 0) -> AnalysisNetwork:
    s, wt = sizes, _Weights(seed)
    stages = []
    n_in = 1
    for i in range(3):
        if i < s.num_stages:
            stages.append(_stage(wt, n_in, s.stage_channels(i), s.kernel, s.conv_bias))
            n_in = s.stage_channels(i)
        else:
            stages.append(None)
    cb = s.bottleneck_channels
    params = UnetParams(
        stages=stages,
        bottleneck=_stage(wt, n_in, cb, s.kernel, s.conv_bias),
        projection=wt.linear(s.projection_inputs, 1, s.projection_bias),
        head1=_head(wt, s.head1, cb, s.head1_outputs),
        head2=_head(wt, s.head2, cb, s.head2_outputs),
    )
    return AnalysisNetwork(UnetConfig(s), params)


# ---- presets

TINY_SORVANT = SorvantSizes()
TINY_UNET = UnetSizes()
_GELU, _TANH, _SILU, _LEAKY = ACTIVATION["GELU"], ACTIVATION["Tanh"], ACTIVATION["SiLU"], ACTIVATION["LeakyReLU"]

REALISTIC_MODEL = AnalysisModel(sample_rate=16000, fft_size=512, hop_size=160, window_frames=300, min_frames=100)


@dataclass
class Preset:
    network: str  # "SorvantCrnn" or "LumeqUnet"
    sizes: SorvantSizes | UnetSizes
    committed_size: bool = True  # False: generated on demand only (large)


PRESETS: dict[str, Preset] = {
    # SorvantCrnn: four segments of 8 frames, hop 4, on a 20-frame window.
    "tiny_sorvant": Preset("SorvantCrnn", TINY_SORVANT),
    "tiny_sorvant_plain_heads": Preset(
        "SorvantCrnn",
        TINY_SORVANT.replace(
            gru_layers=1,
            head1=HeadSizes(norm_weight=False, norm_bias=False, bias=False),
            head2=HeadSizes(
                hidden=(4, 5, 3),
                hidden_activation=_GELU,
                output_activation=_TANH,
                temperature=0.5,
                norm_weight=True,
                norm_bias=False,
            ),
            conv_bias=False,
        ),
    ),
    "tiny_sorvant_wide": Preset(
        "SorvantCrnn",
        TINY_SORVANT.replace(
            gru_layers=4,
            segment_frames=5,
            segment_hop=3,
            kernel=(3, 1),
            pool3_size=(3, 2),
            head1_outputs=5,
            head2_outputs=9,
            head1=HeadSizes(hidden=(7, 3), hidden_activation=_SILU, temperature=2.5, norm_weight=False),
            head2=HeadSizes(hidden=(8,), hidden_activation=_LEAKY, output_activation=_SILU),
        ),
    ),
    "tiny_sorvant_one_segment": Preset(
        "SorvantCrnn",
        TINY_SORVANT.replace(
            model=AnalysisModel(window_frames=6, min_frames=2),
            gru_layers=3,
            segment_frames=12,
            segment_hop=0,
            kernel=(5, 3),
        ),
    ),
    # LumeqUnet: 16 frames of 17 bins; zero to three stages.
    "tiny_unet": Preset("LumeqUnet", TINY_UNET),
    "tiny_unet_no_stages": Preset(
        "LumeqUnet",
        TINY_UNET.replace(
            num_stages=0,
            model=AnalysisModel(window_frames=5, min_frames=2),
            kernel=(1, 3),
            head1=HeadSizes(hidden=(3, 4, 5), hidden_activation=_TANH, norm_bias=False, bias=False),
            head2=HeadSizes(norm_weight=False, norm_bias=False, temperature=0.25),
            projection_bias=False,
        ),
    ),
    "tiny_unet_one_stage": Preset(
        "LumeqUnet",
        TINY_UNET.replace(
            num_stages=1,
            base_channels=3,
            kernel=(3, 5),
            conv_bias=False,
            head1_outputs=4,
            head2_outputs=8,
            head2=HeadSizes(hidden=(5, 2), hidden_activation=_GELU, output_activation=ACTIVATION["Sigmoid"]),
        ),
    ),
    "tiny_unet_three_stages": Preset(
        "LumeqUnet",
        TINY_UNET.replace(
            num_stages=3,
            base_channels=1,
            model=AnalysisModel(fft_size=64, window_frames=24, min_frames=8),
            head1=HeadSizes(hidden=(4,), temperature=3.0),
        ),
    ),
    "realistic_sorvant": Preset(
        "SorvantCrnn",
        SorvantSizes(
            model=REALISTIC_MODEL,
            segment_frames=100,
            segment_hop=50,
            conv1_channels=16,
            conv2_channels=32,
            conv_channels=64,
            kernel=(3, 3),
            pool1_size=(64, 50),
            pool2_size=(32, 16),
            pool3_size=(16, 12),
            gru_layers=2,
            gru_hidden=128,
            head1=HeadSizes(hidden=(64,)),
            head2=HeadSizes(hidden=(64,), output_activation=ACTIVATION["Sigmoid"]),
        ),
        committed_size=False,
    ),
    "realistic_unet": Preset(
        "LumeqUnet",
        UnetSizes(
            model=REALISTIC_MODEL,
            base_channels=16,
            kernel=(3, 3),
            num_stages=3,
            head1=HeadSizes(hidden=(64,)),
            head2=HeadSizes(hidden=(64,), output_activation=ACTIVATION["Sigmoid"]),
        ),
        committed_size=False,
    ),
}


# ---- arena sizes


# The arenas the C++ runner needs per preset, (state, stack, heap) bytes, measured
# by `measure_arenas`: the state in use after the first analysis, the stack's
# high-water mark and the smallest heap in which the runner's trial analysis at
# creation succeeds. Every analysis allocates the same shapes, so the trial run
# reaches them all. A preset listed here is sized from them exactly; any other
# sizes by `arena_bound`. Re-measure after a change to the networks:
#     python3 -m tools.nuvmodel.analysis measure build/nuv_analysis_runner_check
CALIBRATED: dict[str, ArenaSizes] = {
    "tiny_sorvant": ArenaSizes(state=48, stack=5376, heap=2816),
    "tiny_sorvant_plain_heads": ArenaSizes(state=24, stack=5376, heap=2816),
    "tiny_sorvant_wide": ArenaSizes(state=96, stack=2112, heap=1984),
    "tiny_sorvant_one_segment": ArenaSizes(state=72, stack=12304, heap=3280),
    "tiny_unet": ArenaSizes(state=0, stack=19584, heap=4352),
    "tiny_unet_no_stages": ArenaSizes(state=0, stack=2040, heap=1384),
    "tiny_unet_one_stage": ArenaSizes(state=0, stack=48960, heap=6528),
    "tiny_unet_three_stages": ArenaSizes(state=0, stack=28512, heap=6368),
    "realistic_sorvant": ArenaSizes(state=1024, stack=279680, heap=1952448),
    "realistic_unet": ArenaSizes(state=0, stack=259056, heap=9868800),
}


def _conv_ledger(n_in, h, w, n_out, kernel, padding) -> tuple[list[int], int, int]:
    """(allocations, output height, output width) of one convolution and its
    normalisation: padded copy, columns, output, normalised output."""
    kh, kw = kernel
    hp, wp = h + 2 * padding[0], w + 2 * padding[1]
    oh, ow = hp - kh + 1, wp - kw + 1
    q = max(oh, 0) * max(ow, 0)
    return [n_in * hp * wp, n_in * kh * kw * q, n_out * q, n_out * q], oh, ow


def _head_ledger(head: HeadSizes, frames: int, width: int, outputs: int) -> list[int]:
    ledger = [frames * width] * 3 + [frames] * 2 + [width]
    for size in head.hidden:
        ledger += [size]
    return ledger + [outputs]


def arena_bound(sizes: SorvantSizes | UnetSizes) -> ArenaSizes:
    """Arena sizes that hold every tensor one analysis allocates at once (an upper
    bound of either arena's high-water mark: the allocations of one segment, the
    segment table, the GRU and both heads for SorvantCrnn; every stage for
    LumeqUnet), and the kept GRU state."""
    m = sizes.model
    F, T = m.bins, m.window_frames
    ledger = [F * T]
    state = 0
    if isinstance(sizes, SorvantSizes):
        s = sizes
        L = s.segment_frames
        segments = 1 if T <= L or s.segment_hop == 0 else 1 + -(-(T - L) // s.segment_hop)
        g = s.pool3_size[0] * s.conv_channels
        pad = (s.kernel[0] // 2, s.kernel[1] // 2)
        ledger += [segments * g, F * L]
        shapes = [
            (1, s.conv1_channels, s.pool1_size),
            (s.conv1_channels, s.conv2_channels, s.pool2_size),
            (s.conv2_channels, s.conv_channels, None),
            (s.conv_channels, s.conv_channels, s.pool3_size),
            (s.conv_channels, s.conv_channels, None),
        ]
        h, w = F, L
        for n_in, n_out, pool in shapes:
            part, h, w = _conv_ledger(n_in, h, w, n_out, s.kernel, pad)
            ledger += part
            if pool is not None:
                h, w = pool
                ledger += [n_out * h * w]
        part, h, w = _conv_ledger(s.conv_channels, h, w, s.conv_channels, (s.kernel[0], s.pool3_size[1]), (pad[0], 0))
        ledger += part + [g] * 2
        H = s.gru_hidden
        ledger += [segments * H] * (s.gru_layers + 2) + [6 * H, 6 * H, H, H, segments * g]
        ledger += _head_ledger(s.head1, segments, H, s.head1_outputs)
        ledger += _head_ledger(s.head2, segments, H, s.head2_outputs)
        state = align64(4 * s.gru_layers * H)
    else:
        s = sizes
        pad = (s.kernel[0] // 2, s.kernel[1] // 2)
        h, w, n_in = T, F, 1
        for i in range(s.num_stages + 1):
            n_out = s.stage_channels(i)
            for k in range(2):
                part, h, w = _conv_ledger(n_in if k == 0 else n_out, h, w, n_out, s.kernel, pad)
                ledger += part
            n_in = n_out
            if i < s.num_stages:
                h, w = h // 2, w // 2
                ledger += [n_out * h * w]
        cb = s.bottleneck_channels
        ledger += [cb * h * w, cb * h, cb * h, cb * h * w]
        ledger += _head_ledger(s.head1, h, cb, s.head1_outputs)
        ledger += _head_ledger(s.head2, h, cb, s.head2_outputs)
    bound = sum(slot(n) for n in ledger)
    return ArenaSizes(state=state, stack=bound, heap=bound)


def arena_sizes(preset_or_sizes, *, state=None, stack=None, heap=None) -> ArenaSizes:
    """The arena sizes a model file of this network gets: the calibrated marks of a
    preset when measured, else `arena_bound`; each overridable."""
    if isinstance(preset_or_sizes, str):
        base = CALIBRATED.get(preset_or_sizes) or arena_bound(PRESETS[preset_or_sizes].sizes)
    else:
        base = arena_bound(preset_or_sizes)
    return base.overridden(state=state, stack=stack, heap=heap)


# ---- whole model files


def model_metadata(sizes: SorvantSizes | UnetSizes) -> Analysis:
    m = sizes.model
    stft = StftConfig(sample_rate=m.sample_rate, fft_size=m.fft_size, window_size=m.fft_size, hop_size=m.hop_size)
    return Analysis(
        stft=stft, window_frames=m.window_frames, min_frames=m.min_frames, risk_weights=tuple(m.risk_weights)
    )


def tree_for(preset_or_sizes, seed: int = 0) -> AnalysisNetwork:
    sizes = PRESETS[preset_or_sizes].sizes if isinstance(preset_or_sizes, str) else preset_or_sizes
    return sorvant_tree(sizes, seed) if isinstance(sizes, SorvantSizes) else unet_tree(sizes, seed)


def analysis_model_file(
    preset_or_sizes,
    *,
    seed: int = 0,
    model_id: str | None = None,
    arenas: ArenaSizes | None = None,
    metadata=None,
    tree: AnalysisNetwork | None = None,
) -> bytes:
    """A complete model file: the tree with seeded weights, its Analysis metadata
    and arena sizes (`arenas` overrides them)."""
    if isinstance(preset_or_sizes, str):
        sizes, name = PRESETS[preset_or_sizes].sizes, preset_or_sizes
    else:
        sizes = preset_or_sizes
        name = "sorvant" if isinstance(sizes, SorvantSizes) else "unet"
    tree = tree if tree is not None else tree_for(sizes, seed)
    arenas = arenas if arenas is not None else arena_sizes(preset_or_sizes)
    metadata = metadata if metadata is not None else model_metadata(sizes)
    return network_model_file(model_id if model_id is not None else name, tree, metadata, arenas)


def write(preset: str, path: str | pathlib.Path, seed: int = 0) -> pathlib.Path:
    """Writes the preset's model file to `path` (folders made as needed)."""
    return write_model_file(path, analysis_model_file(preset, seed=seed))


write_preset = write


def measure_arenas(runner_check: str | pathlib.Path, presets=None) -> dict[str, ArenaSizes]:
    """The smallest arenas in which the C++ runner of each preset is made and runs
    one analysis of a full window (see `arenas.measure_model_arenas`)."""
    return measure_model_arenas(
        runner_check,
        list(presets or PRESETS),
        model_file=lambda name, arenas: analysis_model_file(name, arenas=arenas),
        bins=lambda name: PRESETS[name].sizes.model.bins,
        bound=lambda name: arena_bound(PRESETS[name].sizes),
        frames=lambda name: PRESETS[name].sizes.model.window_frames,
    )


# ---- the decode catalogue of the C++ tests


def catalogue(outdir: str | pathlib.Path) -> list[dict]:
    """Network fields decoded on their own (`network` hex, `region` hex, and the
    `tree` a reader must produce or its `error`), and whole model files of every
    tiny preset (`file`, `tree`, `arenas`). Written to OUTDIR/analysis_cases.json."""
    cases = NetworkCatalogue(outdir, "analysis_cases.json")
    cases.presets(PRESETS, tree=tree_for, model_file=analysis_model_file, arenas=arena_sizes)

    # Settings and records that disagree are the network's business, not the decoder's.
    gap = unet_tree(TINY_UNET)
    gap.params.stages[1] = None
    cases.network("unet_two_stages_second_absent", gap)
    bad = unet_tree(TINY_UNET)
    bad.params.stages[2] = BadTag(2)
    cases.network("unet_stage_tag_2", bad, error=unexpected_variant("Option<UnetEncoderStageParams>", 0, 1, 2))
    bad = sorvant_tree(TINY_SORVANT)
    bad.params.head2.hidden_layers[0] = BadTag(3)
    cases.network("sorvant_head2_hidden_tag_3", bad, error=unexpected_variant("Option<LinearParams>", 0, 1, 3))
    for name in ("tiny_sorvant", "tiny_unet_no_stages"):
        cases.one_byte_short(f"{name}_one_byte_short", tree_for(name))
    return cases.write()


def main(argv: list[str]) -> int:
    def list_row(name: str) -> str:
        return f"{PRESETS[name].network}\t{arena_sizes(name)}"

    return preset_main(argv, "analysis", PRESETS, list_row, write, catalogue, measure_arenas)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
