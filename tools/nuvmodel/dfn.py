"""DeepFilterNet (`Dfn`) and voice-activity (`DfnVad`) parameter trees with seeded
random weights, and whole model files around them.

    python3 -m tools.nuvmodel.dfn list
    python3 -m tools.nuvmodel.dfn write PRESET OUT [--seed N]
    python3 -m tools.nuvmodel.dfn catalogue OUTDIR

A network is described by `DfnSizes` (the settings of its tree, named as the
network's notation: E erb_bands, K filter_bins, L window_frames, A
window_lookahead, la input_lookahead, C channels, H embedding_size, G
linear_groups). `dfn_tree(sizes, seed)` / `dfn_vad_tree(sizes, seed)` build the
records with weights of the shapes the network reads:
- linear weights [in, out] (right operands), biases [out];
- convolution weights [out, (in / groups) * kh * kw], biases [out];
- GRU weights [I, 3H] and [H, 3H] in gate order r, z, n, biases [3H];
- grouped linear slot g: [in / G, out / G];
- filterbanks [F, E] and [E, F] from ERB-spaced bands.
`dfn_model_file(preset_or_sizes, seed=...)` wraps a tree in a container with
its metadata (Enhancement, TseEnhancement with FiLM, Vad for DfnVad) and arena
sizes from `arena_sizes` (overridable per call).

Presets: the tiny networks of the tests (`PRESETS`, committed nowhere, written
on demand) and `realistic` / `realistic_vad` (48000 Hz, fft 960, hop 480, E 32,
K 96, C 64, H 256, L 5, G 8), generated at test or benchmark time only.
"""

from __future__ import annotations

import dataclasses
import math
import pathlib
import sys
from dataclasses import dataclass, field

import numpy as np

from .arenas import ArenaSizes, align64, measure_model_arenas, slot
from .container import network_model_file, write_model_file
from .decode_errors import invalid_bool, unexpected_variant
from .metadata import Duration, Enhancement, StftConfig, TseEnhancement, Vad, VadConfig
from .network import DFN, DFN_VAD
from .network_catalogue import NetworkCatalogue
from .preset_cli import preset_main
from .records import (
    UPSAMPLE_PIXEL_SHUFFLE,
    BadTag,
    BatchNorm2dParams,
    Conv2dNormActParams,
    Conv2dParams,
    DataRegion,
    DfnEncoderParams,
    FieldRecord,
    GroupedLinearParams,
    GruLayerParams,
    GruParams,
    LinearParams,
    SpeakerFusionConfig,
    SqueezedGruParams,
    Tensor,
    VadDecoderParams,
    _optional_record,
    contiguous_strides,
    encode_optional,
    encode_size_pair,
    encode_sizes,
)
from .records import DfnVadConfig as VadHeadConfig
from .writer import Writer

ACTIVATION = {"ReLU": 0, "LeakyReLU": 1, "GELU": 2, "Sigmoid": 3, "SiLU": 4, "Tanh": 5, "Linear": 6}


# ---- tensors from numpy arrays


@dataclass
class ArrayTensor(Tensor):
    """A contiguous region tensor over a numpy array; its bytes go straight into the
    region (large networks would be slow element by element)."""

    array: np.ndarray | None = None

    def write(self, w: Writer, region: DataRegion) -> tuple[np.ndarray, int, int, list[int], list[int]]:
        """Places the array's f32 bytes in `region` and writes the record over them:
        (the f32 array, start, end, the four dims, the four strides)."""
        data = np.ascontiguousarray(self.array, dtype="<f4")
        start, end = region.add_bytes(data.tobytes())
        dims = [1] * (4 - data.ndim) + list(data.shape)
        strides = contiguous_strides(dims)
        w.varint(start).varint(end).size(data.ndim)
        for d in dims:
            w.size(d)
        for s in strides:
            w.size(s)
        return data, start, end, dims, strides

    def encode(self, w: Writer, where) -> dict:
        if not isinstance(where, DataRegion):
            raise TypeError("network trees place their tensors in a data region")
        data, start, end, dims, strides = self.write(w, where)
        return {
            "form": "region",
            "data_offset": start,
            "len": (end - start) // 4,
            "rank": data.ndim,
            "dims": dims,
            "strides": strides,
            "values": data.reshape(-1).astype(np.float64).tolist(),
        }


# ---- sizes and settings


@dataclass
class DfnSizes:
    """The settings of a Dfn (or, with `vad` set, DfnVad) network and its model."""

    sample_rate: int = 48000
    fft_size: int = 32
    hop_size: int = 16
    erb_bands: int = 8  # E
    filter_bins: int = 6  # K
    window_frames: int = 3  # L
    window_lookahead: int = 1  # A
    input_lookahead: int = 1  # la
    input_kernel: tuple[int, int] = (3, 3)  # (kti, kfi)
    kernel: tuple[int, int] = (1, 3)  # (kt, kf)
    channels: int = 4  # C
    separable: bool = False
    upsample: int = UPSAMPLE_PIXEL_SHUFFLE
    embedding_size: int = 8  # H
    encoder_gru_layers: int = 1
    erb_gru_layers: int = 2
    df_gru_layers: int = 2
    linear_groups: int = 2  # G
    erb_activation: int | None = None  # absent: Sigmoid
    df_activation: int | None = None  # absent: Tanh
    vad: VadHeadConfig | None = None
    speaker_fusion: SpeakerFusionConfig | None = None
    conv_bias: bool = True  # convolution blocks carry biases

    @property
    def bins(self) -> int:  # F
        return self.fft_size // 2 + 1

    def replace(self, **changes) -> DfnSizes:
        return dataclasses.replace(self, **changes)


def _vad_head(channels: int = 4, kernel=(1, 3), extra_blocks: int = 1) -> VadHeadConfig:
    return VadHeadConfig(spare_size=0, channels=channels, kernel=tuple(kernel), extra_blocks=extra_blocks, lookahead=0)


TINY = DfnSizes()
REALISTIC = DfnSizes(
    sample_rate=48000,
    fft_size=960,
    hop_size=480,
    erb_bands=32,
    filter_bins=96,
    window_frames=5,
    window_lookahead=2,
    input_lookahead=2,
    input_kernel=(3, 3),
    kernel=(1, 3),
    channels=64,
    embedding_size=256,
    encoder_gru_layers=1,
    erb_gru_layers=2,
    df_gru_layers=2,
    linear_groups=8,
)


@dataclass
class Preset:
    network: str  # "Dfn" or "DfnVad"
    sizes: DfnSizes
    committed_size: bool = True  # False: generated on demand only (large)


PRESETS: dict[str, Preset] = {
    "tiny_plain": Preset("Dfn", TINY),
    "tiny_vad": Preset("Dfn", TINY.replace(vad=_vad_head())),
    "tiny_film": Preset(
        "Dfn", TINY.replace(speaker_fusion=SpeakerFusionConfig(feature_size=8, embedding_size=6, hidden_size=5))
    ),
    "tiny_separable": Preset("Dfn", TINY.replace(separable=True, kernel=(2, 3))),
    "tiny_df_linear": Preset("Dfn", TINY.replace(df_activation=ACTIVATION["Linear"])),
    "tiny_dfn_vad": Preset("DfnVad", TINY.replace(vad=_vad_head())),
    "realistic": Preset("Dfn", REALISTIC, committed_size=False),
    "realistic_vad": Preset(
        "DfnVad", REALISTIC.replace(vad=_vad_head(channels=16, extra_blocks=1)), committed_size=False
    ),
}


# ---- the three records of the Dfn tree decoded with it, and the trees


@dataclass
class ErbDecoderParams(FieldRecord):
    DECODER = "ErbDecoderParams"
    gru: SqueezedGruParams = field(default_factory=SqueezedGruParams)
    skip3: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    level3: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    skip2: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    level2: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    skip1: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    level1: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    skip0: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    mask: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)


@dataclass
class DfDecoderParams(FieldRecord):
    DECODER = "DfDecoderParams"
    gru: SqueezedGruParams = field(default_factory=SqueezedGruParams)
    skip: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    coef_layer: GroupedLinearParams = field(default_factory=GroupedLinearParams)


@dataclass
class FilmFusionParams(FieldRecord):
    DECODER = "FilmFusionParams"
    film_hidden: LinearParams = field(default_factory=LinearParams)
    film_out: LinearParams = field(default_factory=LinearParams)


def _write_optional_activation(w: Writer, value) -> object:
    def write(activation: int) -> int:
        w.enum(activation)
        return activation

    return encode_optional(w, value, write)


def _encode_common_config(w: Writer, s: DfnSizes, separable_byte: int | None) -> dict:
    names = ("fft_size", "hop_size", "erb_bands", "filter_bins", "window_frames", "window_lookahead", "input_lookahead")
    out = encode_sizes(w, s, names)
    out["input_kernel"] = encode_size_pair(w, s.input_kernel)
    out["kernel"] = encode_size_pair(w, s.kernel)
    w.size(s.channels).flag(s.separable, byte=separable_byte)
    out.update(channels=s.channels, separable=s.separable)
    return out


@dataclass
class DfnConfig:
    """`DfnConfig` in file order; `separable_byte`, `vad_tag` and
    `speaker_fusion_tag` override what is written (invalid trees)."""

    sizes: DfnSizes
    separable_byte: int | None = None
    vad_tag: int | None = None
    speaker_fusion_tag: int | None = None

    def encode(self, w: Writer, where=None) -> dict:
        s = self.sizes
        out = _encode_common_config(w, s, self.separable_byte)
        w.enum(s.upsample)
        out["upsample"] = s.upsample
        names = ("embedding_size", "encoder_gru_layers", "erb_gru_layers", "df_gru_layers", "linear_groups")
        out.update(encode_sizes(w, s, names))
        out["erb_activation"] = _write_optional_activation(w, s.erb_activation)
        out["df_activation"] = _write_optional_activation(w, s.df_activation)
        vad = BadTag(self.vad_tag) if self.vad_tag is not None else s.vad
        out["vad"] = _optional_record(w, where, vad)
        fusion = BadTag(self.speaker_fusion_tag) if self.speaker_fusion_tag is not None else s.speaker_fusion
        out["speaker_fusion"] = _optional_record(w, where, fusion)
        return out


@dataclass
class DfnParams:
    erb_filterbank: Tensor
    encoder: DfnEncoderParams
    erb_decoder: ErbDecoderParams
    df_decoder: DfDecoderParams
    vad_decoder: VadDecoderParams | BadTag | None
    conditioner: FilmFusionParams | BadTag | None
    inverse_filterbank: Tensor

    def encode(self, w: Writer, where) -> dict:
        return {
            "erb_filterbank": self.erb_filterbank.encode(w, where),
            "encoder": self.encoder.encode(w, where),
            "erb_decoder": self.erb_decoder.encode(w, where),
            "df_decoder": self.df_decoder.encode(w, where),
            "vad_decoder": _optional_record(w, where, self.vad_decoder),
            "conditioner": _optional_record(w, where, self.conditioner),
            "inverse_filterbank": self.inverse_filterbank.encode(w, where),
        }


@dataclass
class DfnVadConfig:
    """The `DfnVad` network's settings in file order (its `vad` has no tag)."""

    sizes: DfnSizes
    separable_byte: int | None = None

    def encode(self, w: Writer, where=None) -> dict:
        s = self.sizes
        if s.vad is None:
            raise ValueError("a DfnVad network needs its voice-activity head settings")
        out = _encode_common_config(w, s, self.separable_byte)
        out.update(encode_sizes(w, s, ("embedding_size", "encoder_gru_layers", "linear_groups")))
        out["vad"] = s.vad.encode(w, where)
        return out


@dataclass
class DfnVadParams:
    erb_filterbank: Tensor
    encoder: DfnEncoderParams
    vad_decoder: VadDecoderParams

    def encode(self, w: Writer, where) -> dict:
        return {
            "erb_filterbank": self.erb_filterbank.encode(w, where),
            "encoder": self.encoder.encode(w, where),
            "vad_decoder": self.vad_decoder.encode(w, where),
        }


@dataclass
class DfnNetwork:
    """The `Dfn` or `DfnVad` variant of ModelNetwork: its index, the config, the
    params. Writing it places every tensor in `region` (made anew per write);
    `expected` holds what a reader must decode, after a write."""

    config: DfnConfig | DfnVadConfig
    params: DfnParams | DfnVadParams
    region: DataRegion = field(default_factory=DataRegion)
    expected: dict | None = None

    @property
    def INDEX(self) -> int:  # noqa: N802 (the network records' common name)
        return DFN if isinstance(self.config, DfnConfig) else DFN_VAD

    @property
    def kind(self) -> str:
        return "Dfn" if self.INDEX == DFN else "DfnVad"

    def write(self, w: Writer) -> None:
        self.region = DataRegion()
        w.enum(self.INDEX)
        config = self.config.encode(w, self.region)
        params = self.params.encode(w, self.region)
        self.expected = {"kind": self.kind, "config": config, "params": params}

    def tree_bytes(self) -> bytes:
        """The network field alone (index and tree); fills `region`."""
        w = Writer()
        self.write(w)
        return w.getvalue()


# ---- seeded weights


class _Weights:
    def __init__(self, seed: int) -> None:
        self.rng = np.random.default_rng(seed)

    def uniform(self, shape, bound: float) -> ArrayTensor:
        return ArrayTensor(array=self.rng.uniform(-bound, bound, size=shape).astype(np.float32))

    def linear(self, n_in: int, n_out: int, bias: bool = True) -> LinearParams:
        bound = 1.0 / math.sqrt(max(n_in, 1))
        return LinearParams(self.uniform((n_in, n_out), bound), self.uniform((n_out,), bound) if bias else None)

    def conv(self, n_out: int, row: int, bias: bool) -> Conv2dParams:
        bound = 1.0 / math.sqrt(max(row, 1))
        return Conv2dParams(self.uniform((n_out, row), bound), self.uniform((n_out,), bound) if bias else None)

    def batch_norm(self, n: int) -> BatchNorm2dParams:
        r = self.rng
        vec = lambda lo, hi: ArrayTensor(array=r.uniform(lo, hi, size=(n,)).astype(np.float32))  # noqa: E731
        return BatchNorm2dParams(vec(0.5, 1.5), vec(-0.2, 0.2), vec(-0.2, 0.2), vec(0.5, 1.5))

    def grouped_linear(self, n_in: int, n_out: int, groups: int) -> GroupedLinearParams:
        if not 1 <= groups <= 8:
            raise ValueError("a grouped linear layer has 1 to 8 groups")
        layers = [self.linear(n_in // groups, n_out // groups) if g < groups else None for g in range(8)]
        return GroupedLinearParams(groups=groups, layers=layers)

    def gru(self, n_in: int, hidden: int, layers: int) -> GruParams:
        if not 0 <= layers <= 4:
            raise ValueError("a GRU has up to four layers")
        bound = 1.0 / math.sqrt(hidden)
        slots = []
        for layer in range(4):
            if layer >= layers:
                slots.append(None)
                continue
            width = n_in if layer == 0 else hidden
            slots.append(
                GruLayerParams(
                    self.uniform((width, 3 * hidden), bound),
                    self.uniform((hidden, 3 * hidden), bound),
                    self.uniform((3 * hidden,), bound),
                    self.uniform((3 * hidden,), bound),
                )
            )
        return GruParams(num_layers=layers, layers=slots)

    def squeezed_gru(self, n_in, hidden, n_out, layers, groups) -> SqueezedGruParams:
        return SqueezedGruParams(
            input_layer=self.grouped_linear(n_in, hidden, groups),
            gru=self.gru(hidden, hidden, layers),
            output_layer=None if n_out is None else self.grouped_linear(hidden, n_out, groups),
        )

    def block(self, kernel, n_in: int, n_out: int, separable: bool, bias: bool) -> Conv2dNormActParams:
        """A convolution block as the network builds it: groups gcd(in, out) when
        separable (1 otherwise), and a 1x1 convolution after a split kernel other
        than 1x1."""
        kh, kw = kernel
        groups = math.gcd(n_in, n_out) if separable else 1
        pointwise = groups > 1 and (kh, kw) != (1, 1)
        return Conv2dNormActParams(
            conv=self.conv(n_out, (n_in // groups) * kh * kw, bias),
            separable=self.conv(n_out, n_out, bias) if pointwise else None,
            norm=self.batch_norm(n_out),
        )

    def pixel_shuffle_block(self, kernel, channels: int, separable: bool, bias: bool) -> Conv2dNormActParams:
        kh, kw = kernel
        if separable:
            conv = self.conv(channels, kh * kw, bias)  # depthwise C -> C
            pointwise = self.conv(2 * channels, channels, bias)
        else:
            conv = self.conv(2 * channels, channels * kh * kw, bias)
            pointwise = None
        return Conv2dNormActParams(conv=conv, separable=pointwise, norm=self.batch_norm(2 * channels))


def erb_band_widths(bins: int, bands: int, sample_rate: int) -> list[int]:
    """Bins per band, ERB-spaced from 0 Hz to Nyquist, each band at least one bin."""
    if not 1 <= bands <= bins:
        raise ValueError("need 1 <= bands <= bins")
    erb = lambda f: 9.265 * math.log1p(f / (24.7 * 9.265))  # noqa: E731
    top = erb(sample_rate / 2)
    edges = []
    for b in range(1, bands):
        target = top * b / bands
        # the first bin whose centre frequency lies at or above the band edge
        edges.append(next((k for k in range(bins) if erb(k * sample_rate / (2 * (bins - 1))) >= target), bins))
    widths, start = [], 0
    for b, edge in enumerate(edges + [bins]):
        end = max(edge, start + 1)
        end = min(end, bins - (bands - 1 - b))  # leave one bin for each band after this one
        widths.append(end - start)
        start = end
    return widths


def erb_filterbanks(bins: int, bands: int, sample_rate: int) -> tuple[np.ndarray, np.ndarray]:
    """([F, E] mean over each band's bins, [E, F] a band's gain over its bins)."""
    forward = np.zeros((bins, bands), np.float32)
    inverse = np.zeros((bands, bins), np.float32)
    start = 0
    for b, width in enumerate(erb_band_widths(bins, bands, sample_rate)):
        forward[start : start + width, b] = 1.0 / width
        inverse[b, start : start + width] = 1.0
        start += width
    return forward, inverse


def _check_sizes(s: DfnSizes) -> None:
    if s.erb_bands % 4 != 0:
        raise ValueError("E must be a multiple of 4 (the ERB decoder doubles E/4 twice)")
    if (
        s.input_lookahead > s.window_lookahead
        or s.input_kernel[0] > s.input_lookahead + s.window_frames - s.window_lookahead
    ):
        raise ValueError("the feature window must lie inside the look-back window")
    if s.filter_bins > s.bins or s.erb_bands > s.bins:
        raise ValueError("K and E must not exceed the bin count")


def _encoder(wt: _Weights, s: DfnSizes) -> DfnEncoderParams:
    E, K, C, H, G = s.erb_bands, s.filter_bins, s.channels, s.embedding_size, s.linear_groups
    sep, bias = s.separable, s.conv_bias
    return DfnEncoderParams(
        erb_blocks=[
            wt.block(s.input_kernel, 1, C, sep, bias),
            wt.block(s.kernel, C, C, sep, bias),
            wt.block(s.kernel, C, C, sep, bias),
            wt.block(s.kernel, C, C, sep, bias),
        ],
        spec_blocks=[wt.block(s.input_kernel, 2, C, sep, bias), wt.block(s.kernel, C, C, sep, bias)],
        spec_embedding=wt.grouped_linear(K * C // 2, E * C // 4, G),
        gru=wt.squeezed_gru(2 * (E * C // 4), H, None, s.encoder_gru_layers, G),
    )


def _vad_decoder(wt: _Weights, s: DfnSizes) -> VadDecoderParams:
    head = s.vad
    extra = [
        wt.block(head.kernel, head.channels, head.channels, False, s.conv_bias) if k < head.extra_blocks else None
        for k in range(4)
    ]
    return VadDecoderParams(
        input_block=wt.block(head.kernel, 1, head.channels, False, s.conv_bias),
        feature_layer=wt.linear(s.embedding_size, 1),
        channel_layer=wt.linear(head.channels, 1),
        block_count=head.extra_blocks,
        extra_blocks=extra,
    )


def dfn_tree(sizes: DfnSizes, seed: int = 0) -> DfnNetwork:
    """A `Dfn` tree with seeded random weights for `sizes`; the VAD head and the
    FiLM conditioner are present exactly when their settings are."""
    _check_sizes(sizes)
    s, wt = sizes, _Weights(seed)
    E, K, C, H, G, L = s.erb_bands, s.filter_bins, s.channels, s.embedding_size, s.linear_groups, s.window_frames
    sep, bias = s.separable, s.conv_bias
    forward, inverse = erb_filterbanks(s.bins, E, s.sample_rate)
    encoder = _encoder(wt, s)
    erb_decoder = ErbDecoderParams(
        gru=wt.squeezed_gru(H, H, E * C // 4, s.erb_gru_layers, G),
        skip3=wt.block((1, 1), C, C, sep, bias),
        level3=wt.block(s.kernel, C, C, sep, bias),
        skip2=wt.block((1, 1), C, C, sep, bias),
        level2=wt.pixel_shuffle_block(s.kernel, C, sep, bias),
        skip1=wt.block((1, 1), C, C, sep, bias),
        level1=wt.pixel_shuffle_block(s.kernel, C, sep, bias),
        skip0=wt.block((1, 1), C, C, sep, bias),
        mask=wt.block(s.kernel, C, 1, sep, bias),
    )
    df_decoder = DfDecoderParams(
        gru=wt.squeezed_gru(H, H, None, s.df_gru_layers, G),
        skip=wt.block((1, 1), C, 2 * L, sep, bias),
        coef_layer=wt.grouped_linear(H, K * 2 * L, G),
    )
    # The head draws from its own stream, so a Dfn with a head and a DfnVad of
    # the same sizes and seed share their encoder and head weights.
    vad_decoder = _vad_decoder(_Weights(seed + 1), s) if s.vad is not None else None
    conditioner = None
    if s.speaker_fusion is not None:
        fusion = s.speaker_fusion
        hidden = fusion.embedding_size if fusion.hidden_size is None else fusion.hidden_size
        conditioner = FilmFusionParams(
            film_hidden=wt.linear(fusion.embedding_size, hidden),
            film_out=wt.linear(hidden, 2 * fusion.feature_size),
        )
    params = DfnParams(
        erb_filterbank=ArrayTensor(array=forward),
        encoder=encoder,
        erb_decoder=erb_decoder,
        df_decoder=df_decoder,
        vad_decoder=vad_decoder,
        conditioner=conditioner,
        inverse_filterbank=ArrayTensor(array=inverse),
    )
    return DfnNetwork(DfnConfig(sizes), params)


def dfn_vad_tree(sizes: DfnSizes, seed: int = 0) -> DfnNetwork:
    """A `DfnVad` tree with seeded random weights for `sizes` (its `vad` required)."""
    _check_sizes(sizes)
    if sizes.vad is None:
        raise ValueError("a DfnVad network needs its voice-activity head settings")
    wt = _Weights(seed)
    forward, _ = erb_filterbanks(sizes.bins, sizes.erb_bands, sizes.sample_rate)
    encoder = _encoder(wt, sizes)
    params = DfnVadParams(ArrayTensor(array=forward), encoder, _vad_decoder(_Weights(seed + 1), sizes))
    return DfnNetwork(DfnVadConfig(sizes), params)


# ---- arena sizes


# The arenas the C++ runners need per preset, (state, stack, heap) bytes, measured
# by `measure_arenas`: the state in use after the first step (each kept GRU state
# starts on a 64-byte boundary; the last one is not rounded up), the stack's
# high-water mark, and the smallest heap in which the best-fit placement of a step
# succeeds (its high-water mark, or a few bytes more where it leaves holes). Every
# step allocates the same shapes, so the runner's trial step at creation reaches
# them all, and a model whose arenas cannot hold it is refused. A preset listed
# here is sized from them exactly, without slack; any other sizes by the bound of
# `arena_bound`. Re-measure after a change to the networks:
#     python3 -m tools.nuvmodel.dfn measure build/nuv_dfn_runner_check
CALIBRATED: dict[str, ArenaSizes] = {
    "tiny_plain": ArenaSizes(state=192, stack=772, heap=1040),
    "tiny_vad": ArenaSizes(state=192, stack=772, heap=1120),
    "tiny_film": ArenaSizes(state=192, stack=772, heap=1056),
    "tiny_separable": ArenaSizes(state=192, stack=896, heap=1040),
    "tiny_df_linear": ArenaSizes(state=192, stack=772, heap=1040),
    "tiny_dfn_vad": ArenaSizes(state=32, stack=1184, heap=832),
    "realistic": ArenaSizes(state=5120, stack=31552, heap=63872),
    "realistic_vad": ArenaSizes(state=1024, stack=43136, heap=76160),
}


def _conv_ledger(n_in, t, f, n_out, kernel, fstride=1, pad_time=True, separable=False) -> tuple[list[int], int, int]:
    """(allocations, output frames, output bins) of one convolution block with the
    network's padding: padded copy, im2col columns, per-group scratch, convolution,
    1x1 convolution and normalisation outputs."""
    kh, kw = kernel
    tp = t + (kh - 1 if pad_time else 0)
    fp = f + (kw - 1)
    t_out = tp - kh + 1
    f_out = (fp - (kw - 1) - 1) // fstride + 1
    q = t_out * f_out
    ledger = [n_in * tp * fp, n_in * kh * kw * q, n_out * q, n_out * q, n_out * q, n_out * q]
    if separable:
        ledger += [n_out * q, n_out * q]
    return ledger, t_out, f_out


def _gru_ledger(n_in, hidden, n_out, layers) -> list[int]:
    return (
        [hidden, hidden, 2 * 3 * hidden, hidden, hidden, hidden, hidden * max(layers, 1)]
        + ([n_out, n_out] if n_out else [])
        + [n_in]
    )


def arena_bound(sizes: DfnSizes, network: str = "Dfn") -> ArenaSizes:
    """Arena sizes that hold every tensor one hop allocates, all at once.

    state: the kept GRU states, align64(4 * layers * H) each (three for Dfn, the
    encoder's for DfnVad).
    stack = heap = the sum over the hop's allocations of (4 * elements + 64): an
    upper bound of either arena's high-water mark, since no allocation outlives
    the hop and no arena can hold more than all of them. The allocations are
    those of each stage at its shapes: the scaled window and its copies, the ERB
    features, every convolution block (padded copy, columns, outputs), the GRUs
    (inputs, gates, outputs), the decoders' permuted copies, the deep filter and
    the gains.
    """
    s = sizes
    F, E, K, C, H, L = s.bins, s.erb_bands, s.filter_bins, s.channels, s.embedding_size, s.window_frames
    kti = s.input_kernel[0]
    state_layers = [s.encoder_gru_layers] + ([s.erb_gru_layers, s.df_gru_layers] if network == "Dfn" else [])
    state = sum(align64(4 * layers * H) for layers in state_layers)

    ledger = [2 * F * L, 2 * F * kti, kti * F, kti * E, 2 * kti * F, 2 * kti * K]
    widths = []
    t, f = kti, E
    for i, stride in enumerate((1, 2, 2, 1)):
        kernel = s.input_kernel if i == 0 else s.kernel
        part, t, f = _conv_ledger(1 if i == 0 else C, t, f, C, kernel, stride, i != 0, s.separable)
        ledger += part
        widths.append(f)
    part, _, _ = _conv_ledger(2, kti, K, C, s.input_kernel, 1, False, s.separable)
    ledger += part
    part, _, f1 = _conv_ledger(C, 1, K, C, s.kernel, 2, True, s.separable)
    ledger += part + [C * f1] * 3 + [E * C // 4] * 3 + [E * C // 2] * 2
    ledger += _gru_ledger(E * C // 2, H, None, s.encoder_gru_layers)
    if s.vad is not None:
        head = s.vad
        ledger += [H] * 2
        for k in range(head.extra_blocks + 1):
            part, _, _ = _conv_ledger(1 if k == 0 else head.channels, 1, H, head.channels, head.kernel, 1, False)
            ledger += part
        ledger += [head.channels] * 4 + [1] * 2
    if network == "Dfn":
        ledger += [H] * 4  # embedding copies, FiLM output
        if s.speaker_fusion is not None:
            fusion = s.speaker_fusion
            ledger += [fusion.embedding_size, fusion.hidden_size or fusion.embedding_size, 2 * fusion.feature_size]
        ledger += _gru_ledger(H, H, E * C // 4, s.erb_gru_layers) + [E * C // 4] * 2
        for level in (3, 2, 1, 0):
            width = widths[level]
            part, _, _ = _conv_ledger(C, 1, width, C, (1, 1), 1, True, s.separable)
            ledger += part + [C * width]
            if level > 0:
                kernel = s.kernel
                part, _, _ = _conv_ledger(C, 1, width, 2 * C if level < 3 else C, kernel, 1, True, s.separable)
                ledger += part + [4 * C * width] * 2
        part, _, _ = _conv_ledger(C, 1, E, 1, s.kernel, 1, True, s.separable)
        ledger += part
        ledger += _gru_ledger(H, H, None, s.df_gru_layers)
        part, _, _ = _conv_ledger(C, 1, K, 2 * L, (1, 1), 1, True, s.separable)
        ledger += part + [2 * L * K] * 2 + [K * 2 * L] * 3
        ledger += [2 * K * L] * 2 + [2 * K, 2 * (F - K), 2 * F, 2 * F, E, F, F, 2 * F, 2 * F]
    bound = sum(slot(n) for n in ledger)
    return ArenaSizes(state=state, stack=bound, heap=bound)


def arena_sizes(
    preset_or_sizes: str | DfnSizes,
    network: str = "Dfn",
    *,
    state: int | None = None,
    stack: int | None = None,
    heap: int | None = None,
) -> ArenaSizes:
    """The arena sizes a model file of this network gets: the calibrated marks of a
    preset when measured, else `arena_bound`; each overridable."""
    if isinstance(preset_or_sizes, str):
        preset = PRESETS[preset_or_sizes]
        base = CALIBRATED.get(preset_or_sizes) or arena_bound(preset.sizes, preset.network)
    else:
        base = arena_bound(preset_or_sizes, network)
    return base.overridden(state=state, stack=stack, heap=heap)


def measure_arenas(runner_check: str | pathlib.Path, presets=None) -> dict[str, ArenaSizes]:
    """The smallest arenas in which the C++ runner of each preset is made and runs
    (see `arenas.measure_model_arenas`)."""

    def extra(name: str, d: pathlib.Path) -> list[str]:
        fusion = PRESETS[name].sizes.speaker_fusion
        if fusion is None:
            return []
        np.ones(fusion.embedding_size, np.float32).tofile(d / "speaker.f32")
        return ["--embedding", str(d / "speaker.f32")]

    return measure_model_arenas(
        runner_check,
        list(presets or PRESETS),
        model_file=lambda name, arenas: dfn_model_file(name, arenas=arenas),
        bins=lambda name: PRESETS[name].sizes.bins,
        bound=lambda name: arena_bound(PRESETS[name].sizes, PRESETS[name].network),
        extra=extra,
    )


# ---- whole model files


def model_metadata(sizes: DfnSizes, network: str = "Dfn"):
    """The metadata of the network's model: Vad for DfnVad, TseEnhancement for a
    Dfn with FiLM, else Enhancement; the look-ahead is the window's."""
    stft = StftConfig(
        sample_rate=sizes.sample_rate, fft_size=sizes.fft_size, window_size=sizes.fft_size, hop_size=sizes.hop_size
    )
    if network == "DfnVad":
        return Vad(
            stft=stft,
            lookahead_frames=sizes.window_lookahead,
            vad_config=VadConfig(0.5, Duration(0, 100_000_000), Duration(0, 200_000_000)),
        )
    if sizes.speaker_fusion is not None:
        return TseEnhancement(
            stft=stft,
            lookahead_frames=sizes.window_lookahead,
            speaker_embedding_size=sizes.speaker_fusion.embedding_size,
        )
    return Enhancement(stft=stft, lookahead_frames=sizes.window_lookahead)


def tree_for(preset_or_sizes: str | DfnSizes, network: str = "Dfn", seed: int = 0) -> DfnNetwork:
    if isinstance(preset_or_sizes, str):
        preset = PRESETS[preset_or_sizes]
        sizes, network = preset.sizes, preset.network
    else:
        sizes = preset_or_sizes
    return dfn_vad_tree(sizes, seed) if network == "DfnVad" else dfn_tree(sizes, seed)


def dfn_model_file(
    preset_or_sizes: str | DfnSizes,
    network: str = "Dfn",
    *,
    seed: int = 0,
    model_id: str | None = None,
    arenas: ArenaSizes | None = None,
    metadata=None,
    tree: DfnNetwork | None = None,
) -> bytes:
    """A complete model file: the tree with seeded weights, its metadata and arena
    sizes (`arenas` overrides them)."""
    if isinstance(preset_or_sizes, str):
        preset = PRESETS[preset_or_sizes]
        sizes, network = preset.sizes, preset.network
        name = preset_or_sizes
    else:
        sizes, name = preset_or_sizes, network.lower()
    tree = tree if tree is not None else tree_for(sizes, network, seed)
    arenas = arenas if arenas is not None else arena_sizes(preset_or_sizes, network)
    metadata = metadata if metadata is not None else model_metadata(sizes, network)
    return network_model_file(model_id if model_id is not None else name, tree, metadata, arenas)


def write_preset(name: str, out: str | pathlib.Path, seed: int = 0) -> pathlib.Path:
    return write_model_file(out, dfn_model_file(name, seed=seed))


# ---- the decode catalogue of the C++ tests


def catalogue(outdir: str | pathlib.Path) -> list[dict]:
    """Network fields decoded on their own (`network` hex, `region` hex, and the
    `tree` a reader must produce or its `error`), and whole model files of every
    tiny preset (`file`, `tree`, `arenas`). Written to OUTDIR/dfn_cases.json."""
    cases = NetworkCatalogue(outdir, "dfn_cases.json")
    cases.presets(PRESETS, tree=tree_for, model_file=dfn_model_file, arenas=arena_sizes)

    plain, vad = PRESETS["tiny_plain"].sizes, PRESETS["tiny_vad"].sizes
    # Settings and records that disagree are not the decoder's business.
    head_only = dfn_tree(vad)
    head_only.config = DfnConfig(vad.replace(vad=None))
    cases.network("dfn_vad_absent_decoder_present", head_only)
    no_head = dfn_tree(plain)
    no_head.config = DfnConfig(vad)
    cases.network("dfn_vad_present_decoder_absent", no_head)

    bad = dfn_tree(plain)
    bad.config = DfnConfig(plain, separable_byte=2)
    cases.network("dfn_separable_byte_2", bad, error=invalid_bool(2))
    bad = dfn_tree(plain)
    bad.config = DfnConfig(plain, vad_tag=2)
    cases.network("dfn_vad_tag_2", bad, error=unexpected_variant("Option<deep_filter_net::VadConfig>", 0, 1, 2))
    bad = dfn_tree(plain)
    bad.config = DfnConfig(plain, speaker_fusion_tag=2)
    cases.network("dfn_speaker_fusion_tag_2", bad, error=unexpected_variant("Option<SpeakerFusionConfig>", 0, 1, 2))
    bad = dfn_tree(vad)
    bad.params.vad_decoder = BadTag(2)
    cases.network("dfn_vad_decoder_tag_2", bad, error=unexpected_variant("Option<VadDecoderParams>", 0, 1, 2))
    bad = dfn_tree(vad)  # the head was decoded before the conditioner's tag fails
    bad.params.conditioner = BadTag(2)
    cases.network("dfn_conditioner_tag_2", bad, error=unexpected_variant("Option<FilmFusionParams>", 0, 1, 2))
    bad = dfn_tree(plain)
    bad.config = DfnConfig(plain.replace(upsample=1))
    cases.network("dfn_upsample_transposed_decodes", bad)
    bad = dfn_vad_tree(PRESETS["tiny_dfn_vad"].sizes)
    bad.config = DfnVadConfig(PRESETS["tiny_dfn_vad"].sizes, separable_byte=7)
    cases.network("dfn_vad_separable_byte_7", bad, error=invalid_bool(7))
    for name in ("tiny_vad", "tiny_film", "tiny_dfn_vad"):
        cases.one_byte_short(f"{name}_one_byte_short", tree_for(name))
    return cases.write()


def main(argv: list[str]) -> int:
    def list_row(name: str) -> str:
        return f"{PRESETS[name].network}\t{arena_sizes(name)}"

    return preset_main(argv, "dfn", PRESETS, list_row, write_preset, catalogue, measure_arenas)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
