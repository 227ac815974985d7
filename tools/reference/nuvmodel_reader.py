"""A small reader of .nuvmodel files for the reference networks: the container,
the metadata's transform settings and the `Dfn`, `DfnVad`, `TitaNet`, `SorvantCrnn`
and `LumeqUnet` parameter trees, as plain dicts of numpy arrays.

Written from the file format alone and kept apart from both the fixture writer
and the library's reader, so that a fault in either shows up as a difference.
It checks only what it needs to read safely (magic, version, bounds); the
checksums are the library's business.
"""

from __future__ import annotations

import struct
from collections.abc import Callable

import numpy as np

MAGIC = bytes([0x5B, 0xE2, 0x19, 0x8D, 0x64])
ACTIVATIONS = ("ReLU", "LeakyReLU", "GELU", "Sigmoid", "SiLU", "Tanh", "Linear")


class FormatError(ValueError):
    pass


class _Cursor:
    def __init__(self, data: bytes, region: memoryview | None = None, pos: int = 0, end: int | None = None):
        self.data = data
        self.pos = pos
        self.end = len(data) if end is None else end
        self.region = region

    def take(self, n: int) -> bytes:
        if self.pos + n > self.end:
            raise FormatError(f"{self.pos + n - self.end} bytes missing")
        out = self.data[self.pos : self.pos + n]
        self.pos += n
        return out

    def u8(self) -> int:
        return self.take(1)[0]

    def varint(self) -> int:
        first = self.u8()
        if first < 251:
            return first
        width = {251: 2, 252: 4, 253: 8}.get(first)
        if width is None:
            raise FormatError(f"varint marker {first}")
        return int.from_bytes(self.take(width), "little")

    size = varint

    def flag(self) -> bool:
        b = self.u8()
        if b > 1:
            raise FormatError(f"flag byte {b}")
        return b == 1

    def option(self, read: Callable[[], object]):
        tag = self.u8()
        if tag > 1:
            raise FormatError(f"optional tag {tag}")
        return read() if tag == 1 else None

    def run(self, n: int, read: Callable[[], object]) -> list:
        return [read() for _ in range(n)]

    def f32(self) -> float:
        return struct.unpack("<f", self.take(4))[0]

    def string(self) -> str:
        return self.take(self.varint()).decode("utf-8")

    def enum(self, count: int) -> int:
        index = self.varint()
        if index >= count:
            raise FormatError(f"variant {index} of {count}")
        return index

    def tensor(self) -> np.ndarray:
        """A tensor record over the data region: start, end, rank, four shape and
        four stride entries (right-aligned); the array has the last `rank` axes."""
        start, end = self.varint(), self.varint()
        rank = self.size()
        dims = [self.size() for _ in range(4)]
        strides = [self.size() for _ in range(4)]
        if self.region is None or start > end or end > len(self.region) or (end - start) % 4 or start % 4:
            raise FormatError("tensor outside the data region")
        if not 1 <= rank <= 4:
            raise FormatError(f"tensor rank {rank}")
        flat = np.frombuffer(self.region, dtype="<f4", count=(end - start) // 4, offset=start)
        dims, strides = dims[4 - rank :], strides[4 - rank :]
        if all(d > 0 for d in dims) and sum((d - 1) * s for d, s in zip(dims, strides, strict=True)) >= flat.size:
            raise FormatError("tensor reaches outside its data")
        view = np.lib.stride_tricks.as_strided(flat, shape=dims, strides=[4 * s for s in strides], writeable=False)
        return np.array(view, dtype=np.float32)


# ---- records


def _pair(c: _Cursor) -> dict:
    return {"weight": c.tensor(), "bias": c.option(c.tensor)}


def _batch_norm(c: _Cursor) -> dict:
    return {"weight": c.tensor(), "bias": c.tensor(), "running_mean": c.tensor(), "running_var": c.tensor()}


def _block(c: _Cursor) -> dict:
    return {"conv": _pair(c), "separable": c.option(lambda: _pair(c)), "norm": c.option(lambda: _batch_norm(c))}


def _grouped_linear(c: _Cursor) -> dict:
    return {"groups": c.size(), "layers": c.run(8, lambda: c.option(lambda: _pair(c)))}


def _gru_layer(c: _Cursor) -> dict:
    return {
        "weight_ih": c.tensor(),
        "weight_hh": c.tensor(),
        "bias_ih": c.option(c.tensor),
        "bias_hh": c.option(c.tensor),
    }


def _gru(c: _Cursor) -> dict:
    return {"num_layers": c.size(), "layers": c.run(4, lambda: c.option(lambda: _gru_layer(c)))}


def _squeezed_gru(c: _Cursor) -> dict:
    return {"input_layer": _grouped_linear(c), "gru": _gru(c), "output_layer": c.option(lambda: _grouped_linear(c))}


def _encoder(c: _Cursor) -> dict:
    return {
        "erb_blocks": c.run(4, lambda: _block(c)),
        "spec_blocks": c.run(2, lambda: _block(c)),
        "spec_embedding": _grouped_linear(c),
        "gru": _squeezed_gru(c),
    }


def _vad_decoder(c: _Cursor) -> dict:
    return {
        "input_block": _block(c),
        "feature_layer": _pair(c),
        "channel_layer": _pair(c),
        "block_count": c.size(),
        "extra_blocks": c.run(4, lambda: c.option(lambda: _block(c))),
    }


def _vad_head_config(c: _Cursor) -> dict:
    return {
        "spare_size": c.size(),
        "channels": c.size(),
        "kernel": (c.size(), c.size()),
        "extra_blocks": c.size(),
        "lookahead": c.size(),
    }


def _speaker_fusion(c: _Cursor) -> dict:
    return {"feature_size": c.size(), "embedding_size": c.size(), "hidden_size": c.option(c.size)}


def _activation(c: _Cursor) -> str:
    return ACTIVATIONS[c.enum(len(ACTIVATIONS))]


def _common_config(c: _Cursor) -> dict:
    names = ("fft_size", "hop_size", "erb_bands", "filter_bins", "window_frames", "window_lookahead", "input_lookahead")
    config = {name: c.size() for name in names}
    config["input_kernel"] = (c.size(), c.size())
    config["kernel"] = (c.size(), c.size())
    config["channels"] = c.size()
    config["separable"] = c.flag()
    return config


def _dfn(c: _Cursor) -> dict:
    config = _common_config(c)
    config["upsample"] = c.enum(2)
    for name in ("embedding_size", "encoder_gru_layers", "erb_gru_layers", "df_gru_layers", "linear_groups"):
        config[name] = c.size()
    config["erb_activation"] = c.option(lambda: _activation(c))
    config["df_activation"] = c.option(lambda: _activation(c))
    config["vad"] = c.option(lambda: _vad_head_config(c))
    config["speaker_fusion"] = c.option(lambda: _speaker_fusion(c))
    params = {
        "erb_filterbank": c.tensor(),
        "encoder": _encoder(c),
        "erb_decoder": {
            "gru": _squeezed_gru(c),
            **{name: _block(c) for name in ("skip3", "level3", "skip2", "level2", "skip1", "level1", "skip0", "mask")},
        },
        "df_decoder": {"gru": _squeezed_gru(c), "skip": _block(c), "coef_layer": _grouped_linear(c)},
        "vad_decoder": c.option(lambda: _vad_decoder(c)),
        "conditioner": c.option(lambda: {"film_hidden": _pair(c), "film_out": _pair(c)}),
        "inverse_filterbank": c.tensor(),
    }
    return {"kind": "Dfn", "config": config, "params": params}


def _dfn_vad(c: _Cursor) -> dict:
    config = _common_config(c)
    for name in ("embedding_size", "encoder_gru_layers", "linear_groups"):
        config[name] = c.size()
    config["vad"] = _vad_head_config(c)
    params = {"erb_filterbank": c.tensor(), "encoder": _encoder(c), "vad_decoder": _vad_decoder(c)}
    return {"kind": "DfnVad", "config": config, "params": params}


def _size_pair(c: _Cursor) -> tuple:
    return (c.size(), c.size())


def _attention_pool_config(c: _Cursor) -> dict:
    return {
        "hidden_sizes": c.run(3, lambda: c.option(c.size)),
        "hidden_activation": _activation(c),
        "output_activation": _activation(c),
        "temperature": c.f32(),
    }


def _attention_pool_params(c: _Cursor) -> dict:
    return {
        "norm_weight": c.option(c.tensor),
        "norm_bias": c.option(c.tensor),
        "score_projection": _pair(c),
        "spare_size": c.size(),
        "hidden_layers": c.run(3, lambda: c.option(lambda: _pair(c))),
        "output_projection": _pair(c),
    }


def _unet_stage(c: _Cursor) -> dict:
    return {"conv1": _pair(c), "norm1": _batch_norm(c), "conv2": _pair(c), "norm2": _batch_norm(c)}


def _sorvant_crnn(c: _Cursor) -> dict:
    config = {
        name: c.size()
        for name in ("segment_frames", "segment_hop", "conv1_channels", "conv2_channels", "conv_channels")
    }
    for name in ("kernel", "pool1_size", "pool2_size", "pool3_size"):
        config[name] = _size_pair(c)
    for name in ("gru_layers", "gru_hidden", "head1_outputs", "head2_outputs"):
        config[name] = c.size()
    config["head1"] = _attention_pool_config(c)
    config["head2"] = _attention_pool_config(c)
    params = {
        "conv_layers": c.run(6, lambda: {"conv": _pair(c), "norm": _batch_norm(c)}),
        "gru": _gru(c),
        "head1": _attention_pool_params(c),
        "head2": _attention_pool_params(c),
    }
    return {"kind": "SorvantCrnn", "config": config, "params": params}


def _lumeq_unet(c: _Cursor) -> dict:
    config = {"fft_size": c.size(), "spare_size": c.size(), "base_channels": c.size(), "kernel": _size_pair(c)}
    for name in ("num_stages", "head1_outputs", "head2_outputs"):
        config[name] = c.size()
    config["head1"] = _attention_pool_config(c)
    config["head2"] = _attention_pool_config(c)
    params = {
        "encoder_spare_size": c.size(),
        "stages": c.run(3, lambda: c.option(lambda: _unet_stage(c))),
        "bottleneck": _unet_stage(c),
        "projection": _pair(c),
        "head1": _attention_pool_params(c),
        "head2": _attention_pool_params(c),
    }
    return {"kind": "LumeqUnet", "config": config, "params": params}


def _linear(c: _Cursor) -> dict:
    return _pair(c)


def _fast_enhancer(c: _Cursor) -> dict:
    names = (
        "fft_size", "channels", "io_kernel", "fstride", "decoder_kernel", "decoder_layers", "encoder_kernel",
        "lookahead", "encoder_layers", "lookahead_layers", "window_frames", "rnnformer_blocks",
        "rnnformer_channels", "rnnformer_bins", "ffn_size",
    )  # fmt: skip
    config = {name: c.size() for name in names}
    config["activation"] = _activation(c)
    encoder = {"spare_size": c.size(), "input": _block(c), "layers": c.run(8, lambda: c.option(lambda: _block(c)))}
    rnnformer = {
        "linear_in": _linear(c),
        "linear_out": _linear(c),
        "conv_in": _block(c),
        "conv_out": _block(c),
        "spare_size": c.size(),
        "blocks": c.run(8, lambda: c.option(lambda: {
            "gru": _gru(c),
            **{name: _linear(c) for name in ("gru_out", "ffn_in", "ffn_out", "block_out")},
        })),
    }  # fmt: skip
    decoder = {
        "spare_size": c.size(),
        "merge": _block(c),
        "output": _block(c),
        "layers": c.run(8, lambda: c.option(lambda: {"conv1": _block(c), "conv2": _block(c)})),
    }
    return {
        "kind": "FastEnhancer",
        "config": config,
        "params": {"encoder": encoder, "rnnformer": rnnformer, "decoder": decoder},
    }


def _jasper_block(c: _Cursor) -> dict:
    spare = c.size()
    conv_blocks = c.run(
        3, lambda: c.option(lambda: {"depthwise": _pair(c), "pointwise": _pair(c), "norm": _batch_norm(c)})
    )
    return {
        "spare_size": spare,
        "conv_blocks": conv_blocks,
        "se_linear1": _pair(c),
        "se_linear2": _pair(c),
        "residual": c.option(lambda: {"conv": _pair(c), "norm": _batch_norm(c)}),
    }


def _titanet(c: _Cursor) -> dict:
    params = {"mel_filterbank": c.tensor(), "spare_size": c.size()}
    params["blocks"] = c.run(5, lambda: c.option(lambda: _jasper_block(c)))
    params["attention_conv1"] = _pair(c)
    params["attention_norm"] = _batch_norm(c)
    params["attention_conv2"] = _pair(c)
    params["pooling_norm"] = _batch_norm(c)
    params["projection"] = _pair(c)
    return {"kind": "TitaNet", "params": params}


def _stft(c: _Cursor) -> dict:
    return {
        "sample_rate": c.varint(),
        "fft_size": c.size(),
        "window_size": c.size(),
        "window_type": c.enum(1),
        "symmetric": c.enum(2) == 1,
        "hop_size": c.size(),
    }


def _metadata(c: _Cursor) -> dict:
    """The variant and the transform settings; what follows them is not needed."""
    kind = ("Enhancement", "TseEnhancement", "Vad", "Analysis", "DefaultEnhancement", "Enrollment")[c.enum(6)]
    if kind == "DefaultEnhancement":
        stft = {
            "sample_rate": 48000,
            "fft_size": 960,
            "window_size": 960,
            "window_type": 0,
            "symmetric": False,
            "hop_size": 480,
        }
        return {"kind": kind, "stft": stft, "lookahead_frames": 0}
    out = {"kind": kind, "stft": _stft(c)}
    if kind in ("Enhancement", "TseEnhancement", "Vad"):
        out["lookahead_frames"] = c.size()
    if kind == "TseEnhancement":
        out["speaker_embedding_size"] = c.size()
    if kind == "Enrollment":
        out["input_frames"] = c.size()
    if kind == "Analysis":
        out["window_frames"] = c.size()
        out["min_frames"] = c.size()
        out["risk_weights"] = (c.f32(), c.f32(), c.f32())
    return out


def read_network_field(network: bytes, region: bytes) -> dict:
    """A ModelNetwork field on its own (variant index, then the tree)."""
    c = _Cursor(network, memoryview(region))
    return _network(c)


def _network(c: _Cursor) -> dict:
    index = c.enum(7)
    if index == 1:
        return {"kind": "Passthrough"}
    if index == 2:
        return _dfn(c)
    if index == 3:
        return _dfn_vad(c)
    if index == 0:
        return _sorvant_crnn(c)
    if index == 5:
        return _lumeq_unet(c)
    if index == 4:
        return _fast_enhancer(c)
    if index == 6:
        return _titanet(c)
    raise FormatError(f"network variant {index} is not read here")


def read_model(data: bytes) -> dict:
    """{"id", "arenas": (state, stack, heap), "network", "metadata"} of a model file."""
    if len(data) < 2:
        raise FormatError("file too short")
    header_len = int.from_bytes(data[0:2], "little")
    header = _Cursor(data, pos=2, end=2 + header_len)
    if header.take(5) != MAGIC:
        raise FormatError("bad magic")
    version = header.varint()
    if version != 7:
        raise FormatError(f"container version {version}")
    payload_len = header.varint()
    if 2 + header_len + payload_len != len(data):
        raise FormatError("file length differs from the header's")
    payload = 2 + header_len
    section_len = int.from_bytes(data[payload : payload + 4], "little")
    section_start = payload + 4
    padding = (64 - (header_len + 6 + section_len) % 64) % 64
    region_start = section_start + section_len + padding
    if region_start > len(data):
        raise FormatError("section runs past the file")
    region = memoryview(data)[region_start:]
    c = _Cursor(data, region, pos=section_start, end=section_start + section_len)
    model = {"id": c.string(), "arenas": (c.size(), c.size(), c.size())}
    model["network"] = _network(c)
    model["metadata"] = _metadata(c)
    return model


def read_model_file(path) -> dict:
    with open(path, "rb") as f:
        return read_model(f.read())


def network_of(model: dict, kind: str) -> tuple[dict, dict]:
    """(config, params) of a read model's network, which must be of `kind`."""
    network = model["network"]
    if network["kind"] != kind:
        raise ValueError(f"not a {kind} model: {network['kind']}")
    return network["config"], network["params"]


def spectrum_bins(model: dict) -> int:
    """F, the bins of a read model's transform."""
    return model["metadata"]["stft"]["fft_size"] // 2 + 1
