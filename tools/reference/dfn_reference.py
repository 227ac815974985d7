"""PyTorch reference of the DeepFilterNet enhancer (`Dfn`) and the voice-activity
network (`DfnVad`), one hop at a time, with the runners' look-back window.

It reads its weights from the model file through its own reader
(`nuvmodel_reader`) and follows the network's steps one by one: the spectrum
scale, the ERB features, the encoder, the voice-activity head, the speaker
conditioning (FiLM), the ERB decoder, the DF decoder, the deep filter, the
gains. It computes in float64 by default (float32 on request), from the same
float32 weights and constants.

    from tools.reference.dfn_reference import run_reference
    out = run_reference("tiny.nuvmodel", spectra)      # spectra: [hops, F] complex
    out["spectra"], out["vad"]                          # [hops, F] complex, [hops] or None

    python3 -m tools.reference.dfn_reference MODEL SPECTRA.npy OUT.npz [--embedding EMB.npy] [--float32]

SPECTRA.npy holds [hops, F] complex values or [hops, F, 2] floats (real,
imaginary); OUT.npz gets "spectra" ([hops, F, 2], Dfn only) and "vad" ([hops],
when the network has a voice-activity value).
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass

import numpy as np
import torch
import torch.nn.functional as F

from .nuvmodel_reader import network_of, read_model_file, spectrum_bins

F32 = np.float32
BATCH_NORM_EPS = float(F32(1e-5))
LOG_FLOOR = float(F32(1e-10))
GAIN_FLOOR = float(F32(1e-4))


# ---- activations


def apply_activation(x: torch.Tensor, name: str | None) -> torch.Tensor:
    if name is None or name == "Linear":
        return x
    if name == "ReLU":
        return torch.relu(x)
    if name == "GELU":
        return 0.5 * x * (1.0 + torch.erf(x * float(F32(0.70710677))))
    if name == "Sigmoid":
        return torch.sigmoid(x)
    if name == "SiLU":
        return x * torch.sigmoid(x)
    if name == "Tanh":
        return torch.tanh(x)
    raise ValueError(f"activation {name} is not supported in a convolution block")


# ---- layers


class Linear:
    """y = x · W + b over the last axis; W is [in, out]."""

    def __init__(self, params: dict, dtype):
        self.weight = torch.as_tensor(params["weight"], dtype=dtype)
        bias = params["bias"]
        self.bias = None if bias is None else torch.as_tensor(bias, dtype=dtype).reshape(-1)

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        y = x @ self.weight
        return y if self.bias is None else y + self.bias


class GroupedLinear:
    """G column groups of the input, each through its own linear layer."""

    def __init__(self, params: dict, n_in: int, n_out: int, groups: int, dtype):
        if not 1 <= groups <= 8:
            raise ValueError("1 to 8 groups")
        self.groups, self.group_in, self.group_out = groups, n_in // groups, n_out // groups
        self.layers = []
        for g in range(groups):
            if params["layers"][g] is None:
                raise ValueError("Params should exist")
            self.layers.append(Linear(params["layers"][g], dtype))

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        gi = self.group_in
        return torch.cat([layer(x[..., g * gi : (g + 1) * gi]) for g, layer in enumerate(self.layers)], dim=-1)


def gru_cell(x: torch.Tensor, h: torch.Tensor, layer: dict) -> torch.Tensor:
    """One step of one GRU layer over rows x [R, I], h [R, H]; weights are right
    operands [I, 3H] and [H, 3H], gates r, z, n; the biases count only when both
    are present."""
    hidden = h.shape[-1]
    gi = x @ layer["weight_ih"]
    gh = h @ layer["weight_hh"]
    if layer["bias_ih"] is not None and layer["bias_hh"] is not None:
        gi = gi + layer["bias_ih"]
        gh = gh + layer["bias_hh"]
    r = torch.sigmoid(gi[:, :hidden] + gh[:, :hidden])
    z = torch.sigmoid(gi[:, hidden : 2 * hidden] + gh[:, hidden : 2 * hidden])
    n = torch.tanh(r * gh[:, 2 * hidden :] + gi[:, 2 * hidden :])
    return z * h + (1.0 - z) * n


class Gru:
    """Stacked GRU layers, layer-major over a [T, B, I] sequence; the state
    [layers, B, H] is carried by the owner."""

    def __init__(self, params: dict, num_layers: int, dtype):
        self.layers = []
        for k in range(num_layers):
            layer = params["layers"][k]
            if layer is None:
                raise ValueError("GruParams missing layer parameters")
            if layer["bias_ih"] is None or layer["bias_hh"] is None:
                raise ValueError("GRU layer was configured with bias but a bias is missing")
            self.layers.append(
                {
                    "weight_ih": torch.as_tensor(layer["weight_ih"], dtype=dtype),
                    "weight_hh": torch.as_tensor(layer["weight_hh"], dtype=dtype),
                    "bias_ih": torch.as_tensor(layer["bias_ih"], dtype=dtype).reshape(-1),
                    "bias_hh": torch.as_tensor(layer["bias_hh"], dtype=dtype).reshape(-1),
                }
            )

    def __call__(self, x: torch.Tensor, state: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        state = state.clone()
        for k, layer in enumerate(self.layers):
            out = []
            h = state[k]
            for t in range(x.shape[0]):
                h = gru_cell(x[t], h, layer)
                out.append(h)
            state[k] = h
            x = torch.stack(out)
        return x, state


class SqueezedGru:
    """Grouped projection to H (ReLU), the GRU with its kept state, and an optional
    grouped projection to the output width (ReLU); inputs are batch-first."""

    def __init__(self, params: dict, n_in: int, hidden: int, n_out: int | None, num_layers: int, groups: int, dtype):
        self.input_layer = GroupedLinear(params["input_layer"], n_in, hidden, groups, dtype)
        self.gru = Gru(params["gru"], num_layers, dtype)
        self.num_layers, self.hidden, self.dtype = num_layers, hidden, dtype
        self.output_layer = None
        if n_out is not None:
            if params["output_layer"] is None:
                raise ValueError("SqueezedGru is configured with an output layer but no weights were provided")
            self.output_layer = GroupedLinear(params["output_layer"], hidden, n_out, groups, dtype)
        self.state: torch.Tensor | None = None

    def reset(self) -> None:
        if self.state is not None:
            self.state.zero_()

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        y = torch.relu(self.input_layer(x))  # [B, T, H]
        if self.state is None:
            self.state = torch.zeros(self.num_layers, y.shape[0], self.hidden, dtype=self.dtype)
        out, self.state = self.gru(y.transpose(0, 1), self.state)
        out = out.transpose(0, 1)
        if self.output_layer is not None:
            out = torch.relu(self.output_layer(out))
        return out


class BatchNorm:
    def __init__(self, params: dict, dtype):
        t = lambda name: torch.as_tensor(params[name], dtype=dtype).reshape(-1)  # noqa: E731
        scale = (1.0 / torch.sqrt(t("running_var") + BATCH_NORM_EPS)) * t("weight")
        self.scale = scale.reshape(1, -1, 1, 1)
        self.shift = (t("bias") - t("running_mean") * scale).reshape(1, -1, 1, 1)

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        return x * self.scale + self.shift


def _conv_weight(
    params: dict, n_out: int, n_in_per_group: int, kernel, dtype
) -> tuple[torch.Tensor, torch.Tensor | None]:
    w = torch.as_tensor(params["weight"], dtype=dtype).reshape(n_out, n_in_per_group, kernel[0], kernel[1])
    b = params["bias"]
    return w, None if b is None else torch.as_tensor(b, dtype=dtype).reshape(-1)


class ConvBlock:
    """Zero padding, convolution, optional 1x1 convolution, batch normalisation,
    activation, built by the block rules: frequency padding (kf-1)·dilation
    split evenly by the convolution or, when odd, with the extra bin on the
    right; causal time padding kt-1-lookahead above and lookahead below; a
    separable block takes gcd(in, out) groups and, for kernels other than 1x1, a
    1x1 convolution after."""

    def __init__(
        self,
        params: dict,
        kernel,
        n_in: int,
        n_out: int,
        *,
        fstride: int = 1,
        pad_time: bool = True,
        lookahead: int = 0,
        separable: bool = False,
        norm: bool = True,
        activation: str | None = "ReLU",
        dilation: int = 1,
        dtype=torch.float64,
    ):
        kt, kf = kernel
        p = (kf - 1) * dilation
        self.conv_pad = p // 2 if p % 2 == 0 else 0
        left, right = (0, 0) if p % 2 == 0 else (p // 2, p - p // 2)
        top, bottom = (kt - 1 - lookahead, lookahead) if pad_time else (0, 0)
        self.padding = (left, right, top, bottom) if any((left, right, top, bottom)) else None
        groups = math.gcd(n_in, n_out) if separable else 1
        self.groups, self.fstride, self.dilation = groups, fstride, dilation
        self.weight, self.bias = _conv_weight(params["conv"], n_out, n_in // groups, kernel, dtype)
        self.pointwise = None
        if groups > 1 and (kt, kf) != (1, 1):
            if params["separable"] is None:
                raise ValueError("Conv2dNormAct is configured with a separable layer but no weights were provided")
            self.pointwise = _conv_weight(params["separable"], n_out, n_out, (1, 1), dtype)
        self.norm = None
        if norm:
            if params["norm"] is None:
                raise ValueError("Conv2dNormAct is configured with a norm layer but no weights were provided")
            self.norm = BatchNorm(params["norm"], dtype)
        self.activation = activation

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        if self.padding is not None:
            x = F.pad(x, self.padding)
        y = F.conv2d(
            x,
            self.weight,
            self.bias,
            stride=(1, self.fstride),
            padding=(0, self.conv_pad),
            dilation=(1, self.dilation),
            groups=self.groups,
        )
        if self.pointwise is not None:
            y = F.conv2d(y, *self.pointwise)
        if self.norm is not None:
            y = self.norm(y)
        return apply_activation(y, self.activation)


class PixelShuffleBlock:
    """The ERB decoder's up-sampling: padding (floor((kf-1)/2), rest, kt-1, 0),
    convolution to 2C channels (depthwise then 1x1 when separable), batch
    normalisation, ReLU, then channel block j fills sub-bin j of every bin."""

    def __init__(self, params: dict, kernel, channels: int, separable: bool, dtype):
        kt, kf = kernel
        left = (kf - 1) // 2
        self.padding = (left, kf - 1 - left, kt - 1, 0)
        self.channels = channels
        if separable:
            self.groups = channels
            self.weight, self.bias = _conv_weight(params["conv"], channels, 1, kernel, dtype)
            if params["separable"] is None:
                raise ValueError("Conv2dNormAct is configured with a separable layer but no weights were provided")
            self.pointwise = _conv_weight(params["separable"], 2 * channels, channels, (1, 1), dtype)
        else:
            self.groups = 1
            self.weight, self.bias = _conv_weight(params["conv"], 2 * channels, channels, kernel, dtype)
            self.pointwise = None
        if params["norm"] is None:
            raise ValueError("Conv2dNormAct is configured with a norm layer but no weights were provided")
        self.norm = BatchNorm(params["norm"], dtype)

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        y = F.conv2d(F.pad(x, self.padding), self.weight, self.bias, groups=self.groups)
        if self.pointwise is not None:
            y = F.conv2d(y, *self.pointwise)
        y = torch.relu(self.norm(y))
        n, _, t, f = y.shape
        c, r = self.channels, 2
        return y.reshape(n, r, c, t, f).permute(0, 2, 3, 4, 1).reshape(n, c, t, f * r)


def deep_filter(spectrum: torch.Tensor, coefs: torch.Tensor) -> torch.Tensor:
    """[B, 2, K, L] window and coefficients to [B, 2, K, 1]: per bin, the sum over
    taps of the complex products."""
    sr, si = spectrum[:, 0], spectrum[:, 1]
    wr, wi = coefs[:, 0], coefs[:, 1]
    real = (wr * sr - wi * si).sum(dim=-1, keepdim=True)
    imag = (wi * sr + wr * si).sum(dim=-1, keepdim=True)
    return torch.stack([real, imag], dim=1)


def erb_features(window: torch.Tensor, filterbank: torch.Tensor) -> torch.Tensor:
    """[1, 2, F, T] to [1, 1, T, E]: band powers in log scale, (10·log10(p + 1e-10)) / 40."""
    power = window[0, 1].T ** 2 + window[0, 0].T ** 2  # [T, F]
    bands = power @ filterbank
    return ((10.0 * torch.log10(bands + LOG_FLOOR)) / 40.0)[None, None]


# ---- the network's parts


class Encoder:
    def __init__(self, params: dict, c: dict, dtype):
        E, K, C, H, G = c["erb_bands"], c["filter_bins"], c["channels"], c["embedding_size"], c["linear_groups"]
        sep, la = c["separable"], c["input_lookahead"]
        blocks = params["erb_blocks"]
        self.erb_blocks = [
            ConvBlock(blocks[0], c["input_kernel"], 1, C, pad_time=False, lookahead=la, separable=sep, dtype=dtype),
            ConvBlock(blocks[1], c["kernel"], C, C, fstride=2, separable=sep, dtype=dtype),
            ConvBlock(blocks[2], c["kernel"], C, C, fstride=2, separable=sep, dtype=dtype),
            ConvBlock(blocks[3], c["kernel"], C, C, fstride=1, separable=sep, dtype=dtype),
        ]
        blocks = params["spec_blocks"]
        self.spec_blocks = [
            ConvBlock(blocks[0], c["input_kernel"], 2, C, pad_time=False, lookahead=la, separable=sep, dtype=dtype),
            ConvBlock(blocks[1], c["kernel"], C, C, fstride=2, separable=sep, dtype=dtype),
        ]
        self.spec_embedding = GroupedLinear(params["spec_embedding"], K * C // 2, E * C // 4, G, dtype)
        self.gru = SqueezedGru(params["gru"], 2 * (E * C // 4), H, None, c["encoder_gru_layers"], G, dtype)

    def __call__(self, erb: torch.Tensor, spec: torch.Tensor):
        e = []
        x = erb
        for block in self.erb_blocks:
            x = block(x)
            e.append(x)
        c0 = self.spec_blocks[0](spec)
        c1 = self.spec_blocks[1](c0)
        flat = lambda t: t.permute(0, 2, 3, 1).reshape(t.shape[0], t.shape[2], -1)  # noqa: E731
        spec_embedding = torch.relu(self.spec_embedding(flat(c1)))
        embedding = self.gru(torch.cat([flat(e[3]), spec_embedding], dim=-1))
        return e, embedding, c0


class VadHead:
    def __init__(self, params: dict, head: dict, width: int, dtype):
        if params is None:
            raise ValueError("Expected VAD decoder params")
        V, kernel, count = head["channels"], head["kernel"], head["extra_blocks"]
        if count > 4:
            raise ValueError("at most four extra blocks")
        self.input_block = ConvBlock(
            params["input_block"], kernel, 1, V, pad_time=False, lookahead=head["lookahead"], dtype=dtype
        )
        self.extra_blocks = []
        for k in range(count):
            if params["extra_blocks"][k] is None:
                raise ValueError("Params should exist")
            self.extra_blocks.append(
                ConvBlock(
                    params["extra_blocks"][k], kernel, V, V, pad_time=False, lookahead=head["lookahead"], dtype=dtype
                )
            )
        self.feature_layer = Linear(params["feature_layer"], dtype)
        self.channel_layer = Linear(params["channel_layer"], dtype)

    def __call__(self, x: torch.Tensor) -> torch.Tensor:
        y = self.input_block(x)
        for block in self.extra_blocks:
            y = block(y)
        y = self.feature_layer(y)[..., 0]  # [N, V, T']
        y = self.channel_layer(y.permute(0, 2, 1))[..., 0]  # [N, T']
        return torch.sigmoid(y)


class ErbDecoder:
    def __init__(self, params: dict, c: dict, dtype):
        E, C, H, G, sep = c["erb_bands"], c["channels"], c["embedding_size"], c["linear_groups"], c["separable"]
        self.gru = SqueezedGru(params["gru"], H, H, E * C // 4, c["erb_gru_layers"], G, dtype)
        skip = lambda name: ConvBlock(params[name], (1, 1), C, C, separable=sep, dtype=dtype)  # noqa: E731
        self.skip = [skip("skip0"), skip("skip1"), skip("skip2"), skip("skip3")]
        self.level3 = ConvBlock(params["level3"], c["kernel"], C, C, separable=sep, dtype=dtype)
        self.level2 = PixelShuffleBlock(params["level2"], c["kernel"], C, sep, dtype)
        self.level1 = PixelShuffleBlock(params["level1"], c["kernel"], C, sep, dtype)
        activation = c["erb_activation"] or "Sigmoid"
        self.mask = ConvBlock(params["mask"], c["kernel"], C, 1, separable=sep, activation=activation, dtype=dtype)

    def __call__(self, embedding: torch.Tensor, e: list[torch.Tensor]) -> torch.Tensor:
        e3 = e[3]
        z = self.gru(embedding.contiguous())
        z = z.reshape(e3.shape[0], e3.shape[2], e3.shape[3], -1).permute(0, 3, 1, 2)
        d3 = self.level3(self.skip[3](e3) + z)
        d2 = self.level2(self.skip[2](e[2]) + d3)
        d1 = self.level1(self.skip[1](e[1]) + d2)
        return self.mask(self.skip[0](e[0]) + d1)


class DfDecoder:
    def __init__(self, params: dict, c: dict, dtype):
        K, L, C, H, G = c["filter_bins"], c["window_frames"], c["channels"], c["embedding_size"], c["linear_groups"]
        self.filter_bins, self.taps = K, L
        self.gru = SqueezedGru(params["gru"], H, H, None, c["df_gru_layers"], G, dtype)
        self.skip = ConvBlock(params["skip"], (1, 1), C, 2 * L, separable=c["separable"], dtype=dtype)
        self.coef_layer = GroupedLinear(params["coef_layer"], H, K * 2 * L, G, dtype)
        self.activation = c["df_activation"] or "Tanh"
        if self.activation not in ("Tanh", "Linear"):
            raise ValueError(f"Unsupported activation {self.activation} in DfDecoder")

    def __call__(self, embedding: torch.Tensor, c0: torch.Tensor) -> torch.Tensor:
        """The coefficients W [b, 2, K, L]: channel 0 real, 1 imaginary, tap j."""
        b, t = embedding.shape[0], embedding.shape[1]
        c = self.gru(embedding)
        s = self.skip(c0).permute(0, 2, 3, 1)  # [1, 1, K, 2L]
        w = apply_activation(self.coef_layer(c), self.activation)
        w = w.reshape(b, t, self.filter_bins, 2 * self.taps) + s
        w = w[:, 0].reshape(b, self.filter_bins, self.taps, 2)
        return w.permute(0, 3, 1, 2)


def spectrum_scale(config: dict) -> float:
    return float(F32(2 * config["hop_size"]) / (F32(config["fft_size"]) * F32(config["fft_size"])))


def feature_window(config: dict) -> slice:
    end = config["input_lookahead"] + config["window_frames"] - config["window_lookahead"]
    start = end - config["input_kernel"][0]
    if start < 0 or end > config["window_frames"]:
        raise ValueError("the feature window lies outside the look-back window")
    return slice(start, end)


class LookBackWindow:
    """The runner's input buffer: element (c, f, t) at c·F·T + f·T + t, frame T-1
    the newest; each hop shifts every row by one frame."""

    def __init__(self, bins: int, frames: int):
        if frames == 0:
            raise ValueError("chunk size must be non-zero")
        self.buffer = np.zeros(2 * bins * frames, np.float32)
        self.bins, self.frames = bins, frames

    def push(self, hop: np.ndarray) -> None:
        """`hop`: n complex values (n = F)."""
        rows = self.buffer.reshape(2, self.bins, self.frames)
        n = len(hop)
        rows[:, :n, :-1] = rows[:, :n, 1:].copy()
        rows[0, :n, -1] = hop.real
        rows[1, :n, -1] = hop.imag

    def tensor(self, dtype) -> torch.Tensor:
        return torch.as_tensor(self.buffer.reshape(1, 2, self.bins, self.frames).copy(), dtype=dtype)

    def reset(self) -> None:
        self.buffer[:] = 0


# ---- the networks with their runners


@dataclass
class DfnStep:
    spectrum: np.ndarray  # [F] complex, the enhanced frame
    vad: float | None
    gains: np.ndarray  # [F], the ERB gains spread over the bins (for checks)


class DfnReference:
    """The `Dfn` network behind the enhancement runner: `process(hop)` takes one
    hop's F complex bins and returns the enhanced bins and the voice-activity
    value, keeping the look-back window and the three GRU states."""

    def __init__(self, model: dict, dtype=torch.float64):
        c, p = network_of(model, "Dfn")
        if c["upsample"] != 0:
            raise ValueError("not implemented: Transposed upsampling convolution not supported yet")
        self.config, self.dtype = c, dtype
        self.bins = spectrum_bins(model)
        self.encoder = Encoder(p["encoder"], c, dtype)
        self.erb_decoder = ErbDecoder(p["erb_decoder"], c, dtype)
        self.df_decoder = DfDecoder(p["df_decoder"], c, dtype)
        self.vad_head = VadHead(p["vad_decoder"], c["vad"], c["embedding_size"], dtype) if c["vad"] else None
        self.film = None
        if c["speaker_fusion"] is not None:
            if p["conditioner"] is None:
                raise ValueError("Expected conditioner params")
            self.film = (Linear(p["conditioner"]["film_hidden"], dtype), Linear(p["conditioner"]["film_out"], dtype))
            self.film_features = c["speaker_fusion"]["feature_size"]
        self.erb_filterbank = torch.as_tensor(p["erb_filterbank"], dtype=dtype)
        self.inverse_filterbank = torch.as_tensor(p["inverse_filterbank"], dtype=dtype)
        self.scale = spectrum_scale(c)
        self.features = feature_window(c)
        self.output_frame = c["window_frames"] - c["window_lookahead"] - 1
        self.window = LookBackWindow(self.bins, c["window_frames"])

    def reset(self) -> None:
        self.window.reset()
        for gru in (self.encoder.gru, self.erb_decoder.gru, self.df_decoder.gru):
            gru.reset()

    def forward(self, window: torch.Tensor, speaker_embedding: torch.Tensor | None = None) -> DfnStep:
        """One step over a [1, 2, F, L] window."""
        K = self.config["filter_bins"]
        x = window * self.scale
        xw = x[..., self.features]
        erb = erb_features(xw, self.erb_filterbank)
        spec = xw.permute(0, 1, 3, 2)[..., :K]
        e, embedding, c0 = self.encoder(erb, spec)
        vad = None
        if self.vad_head is not None:
            vad = float(self.vad_head(embedding[:, None])[0, 0])
        if self.film is not None and speaker_embedding is not None:
            hidden, out = self.film
            g = out(torch.nn.functional.silu(hidden(speaker_embedding)))
            d = self.film_features
            embedding = (g[:, None, :d] + 1.0) * embedding[..., :d] + g[:, None, d : 2 * d]
        m = self.erb_decoder(embedding, e)
        coefs = self.df_decoder(embedding, c0)
        filtered = deep_filter(x[:, :, :K, :], coefs)
        high = x[:, :, K:, self.output_frame : self.output_frame + 1]
        frame = torch.cat([filtered, high], dim=2)[..., 0]  # [1, 2, F]
        m = m.reshape(1, -1)
        m = torch.where(m < GAIN_FLOOR, torch.full_like(m, GAIN_FLOOR), m)
        gains = (m @ self.inverse_filterbank)[0]  # [F]
        out = (frame * gains) / self.scale
        spectrum = torch.complex(out[0, 0], out[0, 1]).numpy()
        return DfnStep(spectrum, vad, gains.numpy())

    def process(self, hop: np.ndarray, speaker_embedding: np.ndarray | None = None) -> DfnStep:
        self.window.push(np.asarray(hop))
        embedding = None
        if speaker_embedding is not None:
            embedding = torch.as_tensor(np.asarray(speaker_embedding, np.float32).reshape(1, -1), dtype=self.dtype)
        with torch.no_grad():
            return self.forward(self.window.tensor(self.dtype), embedding)


class DfnVadReference:
    """The `DfnVad` network behind the voice-activity runner: `process(hop)`
    returns one speech probability per hop."""

    def __init__(self, model: dict, dtype=torch.float64):
        c, p = network_of(model, "DfnVad")
        self.config, self.dtype = c, dtype
        self.bins = spectrum_bins(model)
        self.encoder = Encoder(p["encoder"], c, dtype)
        self.vad_head = VadHead(p["vad_decoder"], c["vad"], c["embedding_size"], dtype)
        self.erb_filterbank = torch.as_tensor(p["erb_filterbank"], dtype=dtype)
        self.scale = spectrum_scale(c)
        self.features = feature_window(c)
        self.window = LookBackWindow(self.bins, c["window_frames"])

    def reset(self) -> None:
        self.window.reset()
        self.encoder.gru.reset()

    def forward(self, window: torch.Tensor) -> float:
        K = self.config["filter_bins"]
        xw = (window * self.scale)[..., self.features]
        erb = erb_features(xw, self.erb_filterbank)
        spec = xw.permute(0, 1, 3, 2)[..., :K]
        _, embedding, _ = self.encoder(erb, spec)
        return float(self.vad_head(embedding[:, None])[0, 0])

    def process(self, hop: np.ndarray) -> float:
        self.window.push(np.asarray(hop))
        with torch.no_grad():
            return self.forward(self.window.tensor(self.dtype))


def load_reference(model_path, dtype=torch.float64):
    """The reference of the model file's network: DfnReference or DfnVadReference.

    Sets PyTorch to one thread: a hop's operations are small, so more threads
    only add hand-over cost (tens of times slower), and the benchmarks compare
    single-threaded runs."""
    torch.set_num_threads(1)
    model = read_model_file(model_path)
    kind = model["network"]["kind"]
    if kind == "Dfn":
        return DfnReference(model, dtype)
    if kind == "DfnVad":
        return DfnVadReference(model, dtype)
    raise ValueError(f"no reference for a {kind} network")


def as_complex_hops(spectra: np.ndarray) -> np.ndarray:
    """[hops, F] complex, or [hops, F, 2] floats (real, imaginary), as complex64."""
    spectra = np.asarray(spectra)
    if np.iscomplexobj(spectra):
        return spectra.astype(np.complex64)
    if spectra.ndim == 3 and spectra.shape[-1] == 2:
        spectra = spectra.astype(np.float32)
        return (spectra[..., 0] + 1j * spectra[..., 1]).astype(np.complex64)
    raise ValueError("spectra must be [hops, F] complex or [hops, F, 2] real")


def run_reference(model_path, spectra, speaker_embedding=None, dtype=torch.float64) -> dict:
    """Runs the model's network over consecutive hops from a fresh runner.

    Returns {"spectra": [hops, F] complex128 or None (DfnVad), "vad": [hops]
    float64 or None (a Dfn without a head)}. Each hop is rounded to float32 on
    the way in, as the runner receives it."""
    reference = load_reference(model_path, dtype)
    hops = as_complex_hops(spectra)
    if isinstance(reference, DfnVadReference):
        return {"spectra": None, "vad": np.array([reference.process(h) for h in hops])}
    steps = [reference.process(h, speaker_embedding) for h in hops]
    vad = None if reference.vad_head is None else np.array([s.vad for s in steps])
    return {"spectra": np.stack([s.spectrum for s in steps]).astype(np.complex128), "vad": vad}


def main(argv: list[str]) -> int:
    args = list(argv[1:])
    dtype = torch.float32 if "--float32" in args else torch.float64
    args = [a for a in args if a != "--float32"]
    embedding = None
    if "--embedding" in args:
        i = args.index("--embedding")
        embedding = np.load(args[i + 1])
        del args[i : i + 2]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = run_reference(args[0], np.load(args[1]), embedding, dtype)
    arrays = {}
    if out["spectra"] is not None:
        arrays["spectra"] = np.stack([out["spectra"].real, out["spectra"].imag], axis=-1)
    if out["vad"] is not None:
        arrays["vad"] = out["vad"]
    np.savez(args[2], **arrays)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
