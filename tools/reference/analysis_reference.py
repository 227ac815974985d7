"""PyTorch reference of the speech-quality analysis networks (`SorvantCrnn` and
`LumeqUnet`): one window of spectrum frames to the ten analysis values.

It reads its weights from the model file through its own reader
(`nuvmodel_reader`) and follows the networks' steps with torch's own layers
(conv2d, batch_norm, adaptive_max_pool2d, max_pool2d, nn.GRU, layer_norm,
softmax): the magnitudes, the segmenter or the U-Net stages, the frequency
projection, and the two attention-pooling heads. It computes in float64 by
default (float32 on request), from the same float32 weights.

    from tools.reference.analysis_reference import AnalysisReference, run_reference
    values = run_reference("tiny.nuvmodel", window)   # window: [frames, F] complex
    values                                            # [10] float64
    reference = AnalysisReference("tiny.nuvmodel")    # read once, for many windows

    python3 -m tools.reference.analysis_reference MODEL WINDOW.npy OUT.npy [--float32]

WINDOW.npy holds [frames, F] complex values or [frames, F, 2] floats (real,
imaginary); OUT.npy gets the ten values.
"""

from __future__ import annotations

import sys

import numpy as np
import torch
import torch.nn.functional as F

from .nuvmodel_reader import read_model_file

EPS = float(np.float32(1e-5))


def activation(x: torch.Tensor, name: str) -> torch.Tensor:
    if name == "Linear":
        return x
    if name == "ReLU":
        return torch.relu(x)
    if name == "LeakyReLU":
        return F.leaky_relu(x, 0.01)
    if name == "GELU":
        return F.gelu(x)
    if name == "Sigmoid":
        return torch.sigmoid(x)
    if name == "SiLU":
        return F.silu(x)
    if name == "Tanh":
        return torch.tanh(x)
    raise ValueError(f"unknown activation {name}")


def _t(array, dtype) -> torch.Tensor:
    return torch.as_tensor(array, dtype=dtype)


def linear(x: torch.Tensor, pair: dict, dtype) -> torch.Tensor:
    """x · W + b over the last axis; W is stored [in, out]."""
    y = x @ _t(pair["weight"], dtype)
    return y if pair["bias"] is None else y + _t(pair["bias"], dtype).reshape(-1)


def conv(x: torch.Tensor, pair: dict, n_in: int, kernel, padding, dtype) -> torch.Tensor:
    weight = _t(pair["weight"], dtype)
    weight = weight.reshape(weight.shape[0], n_in, kernel[0], kernel[1])
    bias = None if pair["bias"] is None else _t(pair["bias"], dtype).reshape(-1)
    return F.conv2d(x, weight, bias, padding=tuple(padding))


def batch_norm(x: torch.Tensor, norm: dict, dtype) -> torch.Tensor:
    return F.batch_norm(
        x,
        _t(norm["running_mean"], dtype),
        _t(norm["running_var"], dtype),
        _t(norm["weight"], dtype),
        _t(norm["bias"], dtype),
        training=False,
        eps=EPS,
    )


def attention_pool(x: torch.Tensor, config: dict, params: dict, dtype) -> torch.Tensor:
    """[B, T, D] -> [B, O]."""
    width = x.shape[-1]
    weight = None if params["norm_weight"] is None else _t(params["norm_weight"], dtype).reshape(-1)
    bias = None if params["norm_bias"] is None else _t(params["norm_bias"], dtype).reshape(-1)
    xn = F.layer_norm(x, (width,), weight, bias, eps=EPS)
    scores = linear(xn, params["score_projection"], dtype).squeeze(-1)
    weights = torch.softmax(scores / float(config["temperature"]), dim=-1)
    pooled = torch.einsum("bt,btd->bd", weights, xn)
    for size, layer in zip(config["hidden_sizes"], params["hidden_layers"], strict=True):
        if size is None:
            break
        pooled = activation(linear(pooled, layer, dtype), config["hidden_activation"])
    return activation(linear(pooled, params["output_projection"], dtype), config["output_activation"])


def gru_module(n_in: int, params: dict, layers: int, hidden: int, dtype) -> torch.nn.GRU:
    """Batch-first nn.GRU with the model's weights; the stored weights are the
    transposes of torch's, gate order r, z, n as torch's."""
    module = torch.nn.GRU(n_in, hidden, num_layers=layers, batch_first=True, dtype=dtype)
    with torch.no_grad():
        for layer in range(layers):
            record = params["layers"][layer]
            getattr(module, f"weight_ih_l{layer}").copy_(_t(record["weight_ih"], dtype).T)
            getattr(module, f"weight_hh_l{layer}").copy_(_t(record["weight_hh"], dtype).T)
            getattr(module, f"bias_ih_l{layer}").copy_(_t(record["bias_ih"], dtype).reshape(-1))
            getattr(module, f"bias_hh_l{layer}").copy_(_t(record["bias_hh"], dtype).reshape(-1))
    return module


def segment_count(frames: int, length: int, hop: int) -> int:
    if frames <= length:
        return 1
    if hop == 0:
        raise ZeroDivisionError("segment hop 0 with more frames than a segment")
    return 1 + (frames - length + hop - 1) // hop


def sorvant_crnn(magnitudes: torch.Tensor, tree: dict, gru: torch.nn.GRU, dtype) -> tuple[torch.Tensor, torch.Tensor]:
    c, p = tree["config"], tree["params"]
    frames, bins = magnitudes.shape
    length, hop = c["segment_frames"], c["segment_hop"]
    kf, kt = c["kernel"]
    c1, c2, c3 = c["conv1_channels"], c["conv2_channels"], c["conv_channels"]
    pools = {0: c["pool1_size"], 1: c["pool2_size"], 3: c["pool3_size"]}
    channels = [1, c1, c2, c3, c3, c3]
    rows = []
    for s in range(segment_count(frames, length, hop)):
        start = s * hop
        segment = torch.zeros(1, 1, bins, length, dtype=dtype)
        piece = magnitudes[start : start + length]  # [v, F]
        segment[0, 0, :, : piece.shape[0]] = piece.T
        x = segment
        for k in range(6):
            kernel = (kf, kt) if k < 5 else (kf, c["pool3_size"][1])
            padding = (kf // 2, kt // 2) if k < 5 else (kf // 2, 0)
            x = conv(x, p["conv_layers"][k]["conv"], channels[k], kernel, padding, dtype)
            x = torch.relu(batch_norm(x, p["conv_layers"][k]["norm"], dtype))
            if k in pools:
                x = F.adaptive_max_pool2d(x, tuple(pools[k]))
        rows.append(x.reshape(1, -1))  # channel-major: c * P3f + f
    table = torch.stack(rows, dim=1)  # [1, S, g]
    out, _ = gru(table)  # from a zero state
    return attention_pool(out, c["head1"], p["head1"], dtype), attention_pool(out, c["head2"], p["head2"], dtype)


def lumeq_unet(magnitudes: torch.Tensor, tree: dict, dtype) -> tuple[torch.Tensor, torch.Tensor]:
    c, p = tree["config"], tree["params"]
    kernel = c["kernel"]
    padding = (kernel[0] // 2, kernel[1] // 2)
    base = c["base_channels"]

    def stage(x, record, n_in, n_out):
        x = F.leaky_relu(
            batch_norm(conv(x, record["conv1"], n_in, kernel, padding, dtype), record["norm1"], dtype), 0.01
        )
        return F.leaky_relu(
            batch_norm(conv(x, record["conv2"], n_out, kernel, padding, dtype), record["norm2"], dtype), 0.01
        )

    x = magnitudes[None, None]  # [1, 1, T, F]
    n_in = 1
    for i in range(c["num_stages"]):
        n_out = min(base * 2**i, 8 * base)
        x = F.max_pool2d(stage(x, p["stages"][i], n_in, n_out), 2, 2)
        n_in = n_out
    x = stage(x, p["bottleneck"], n_in, min(base * 2 ** c["num_stages"], 8 * base))
    x = linear(x, p["projection"], dtype).squeeze(-1)  # [1, C, T']
    z = x.transpose(1, 2)
    return attention_pool(z, c["head1"], p["head1"], dtype), attention_pool(z, c["head2"], p["head2"], dtype)


class AnalysisReference:
    """A model file read once, its weights as torch tensors: `(window)` gives the ten
    values of one window, [frames, F] complex (or [frames, F, 2] floats)."""

    def __init__(self, model_path, *, float32: bool = False):
        self.dtype = torch.float32 if float32 else torch.float64
        self.tree = _as_tensors(read_model_file(model_path)["network"], self.dtype)
        kind = self.tree["kind"]
        if kind not in ("SorvantCrnn", "LumeqUnet"):
            raise ValueError(f"{kind} is not an analysis network")
        self.gru = None
        if kind == "SorvantCrnn":
            c = self.tree["config"]
            self.gru = gru_module(
                c["pool3_size"][0] * c["conv_channels"],
                self.tree["params"]["gru"],
                c["gru_layers"],
                c["gru_hidden"],
                self.dtype,
            )

    def magnitudes(self, window) -> torch.Tensor:
        window = np.asarray(window)
        if window.dtype.kind != "c":
            window = window[..., 0].astype(np.float32) + 1j * window[..., 1].astype(np.float32)
        re = torch.as_tensor(np.real(window).astype(np.float32), dtype=self.dtype)
        im = torch.as_tensor(np.imag(window).astype(np.float32), dtype=self.dtype)
        return torch.sqrt(re * re + im * im)

    def __call__(self, window) -> np.ndarray:
        magnitudes = self.magnitudes(window)
        with torch.inference_mode():
            if self.gru is not None:
                y1, y2 = sorvant_crnn(magnitudes, self.tree, self.gru, self.dtype)
            else:
                y1, y2 = lumeq_unet(magnitudes, self.tree, self.dtype)
        return np.concatenate([y1.reshape(-1)[:3].numpy(), y2.reshape(-1)[:7].numpy()]).astype(np.float64)


def _as_tensors(value, dtype):
    """The reader's tree with every array turned into a torch tensor of `dtype`."""
    if isinstance(value, np.ndarray):
        return torch.as_tensor(value, dtype=dtype)
    if isinstance(value, dict):
        return {k: _as_tensors(v, dtype) for k, v in value.items()}
    if isinstance(value, list):
        return [_as_tensors(v, dtype) for v in value]
    return value


def run_reference(model_path, window, *, float32: bool = False) -> np.ndarray:
    """The ten values of one window: [frames, F] complex (or [frames, F, 2])."""
    return AnalysisReference(model_path, float32=float32)(window)


def main(argv: list[str]) -> int:
    if len(argv) not in (4, 5) or (len(argv) == 5 and argv[4] != "--float32"):
        print(
            "usage: python3 -m tools.reference.analysis_reference MODEL WINDOW.npy OUT.npy [--float32]", file=sys.stderr
        )
        return 2
    values = run_reference(argv[1], np.load(argv[2]), float32=len(argv) == 5)
    np.save(argv[3], values)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
