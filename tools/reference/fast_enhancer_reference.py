"""PyTorch reference of the FastEnhancer enhancer, one hop at a time, with the
enhancement runner's look-back window.

It reads its weights from the model file through its own reader
(`nuvmodel_reader`) and follows the network's description step by step: the
window without its Nyquist bin, the encoder over the newest a + 1 frames, the
first frame of each encoder output, the RnnFormer (frequency linear, 1x1
convolution, blocks of a GRU across time and a feed-forward across frequency,
back), the decoder with the encoder outputs as skips from the deepest up, the
output convolution with its sub-pixel rearrangement into T complex taps per bin,
the deep filter and the zero Nyquist bin. The GRUs are torch.nn.GRU modules
loaded with the file's weights. It computes in float64 by default (float32 on
request).

    from tools.reference.fast_enhancer_reference import run_reference
    out = run_reference("tiny.nuvmodel", spectra)    # spectra: [hops, F] complex
    out["spectra"]                                    # [hops, F] complex

    python3 -m tools.reference.fast_enhancer_reference MODEL SPECTRA.npy OUT.npz [--float32]
"""

from __future__ import annotations

import sys

import numpy as np
import torch
import torch.nn.functional as F

from .dfn_reference import ConvBlock, Linear, LookBackWindow, as_complex_hops, deep_filter
from .nuvmodel_reader import network_of, read_model_file, spectrum_bins


class RnnFormerBlock:
    """GRU across time over the E positions as a batch, residual projection; then a
    feed-forward across frequency for each channel, residual projection."""

    def __init__(self, params: dict, channels: int, dtype):
        layer = params["gru"]["layers"][0]
        if layer is None:
            raise ValueError("GruParams missing layer parameters")
        self.gru = torch.nn.GRU(channels, channels, num_layers=1, bias=True, batch_first=False).to(dtype)
        with torch.no_grad():
            t = lambda a: torch.as_tensor(a, dtype=dtype)  # noqa: E731
            self.gru.weight_ih_l0.copy_(t(layer["weight_ih"]).T)
            self.gru.weight_hh_l0.copy_(t(layer["weight_hh"]).T)
            self.gru.bias_ih_l0.copy_(t(layer["bias_ih"]).reshape(-1))
            self.gru.bias_hh_l0.copy_(t(layer["bias_hh"]).reshape(-1))
        self.gru_out = Linear(params["gru_out"], dtype)
        self.ffn_in = Linear(params["ffn_in"], dtype)
        self.ffn_out = Linear(params["ffn_out"], dtype)
        self.block_out = Linear(params["block_out"], dtype)
        self.state: torch.Tensor | None = None

    def __call__(self, h: torch.Tensor) -> torch.Tensor:
        _, _, e, d = h.shape
        g = h.reshape(1, e, d)  # one time step, batch E
        if self.state is None:
            self.state = torch.zeros(1, e, d, dtype=h.dtype)
        g, self.state = self.gru(g, self.state)
        y1 = self.gru_out(g.reshape(1, 1, e, d)) + h
        t = y1.permute(0, 1, 3, 2)
        t = self.ffn_out(torch.relu(self.ffn_in(t)))
        return self.block_out(t.permute(0, 1, 3, 2)) + y1


class FastEnhancerReference:
    """The `FastEnhancer` network behind the enhancement runner: `process(hop)`
    takes one hop's F complex bins and returns the enhanced bins, keeping the
    look-back window and the blocks' GRU states."""

    def __init__(self, model: dict, dtype=torch.float64):
        c, p = network_of(model, "FastEnhancer")
        self.config, self.dtype = c, dtype
        self.bins = spectrum_bins(model)
        C, S, K, T = c["channels"], c["fstride"], c["io_kernel"], c["window_frames"]
        D, act = c["rnnformer_channels"], c["activation"]
        if act == "LeakyReLU":
            raise ValueError("LeakyReLU activation is not supported in Conv2dNormAct")
        block = lambda params, kernel, n_in, n_out, **kw: ConvBlock(  # noqa: E731
            params, kernel, n_in, n_out, dtype=dtype, **kw
        )
        enc = p["encoder"]
        self.encoder_input = block(enc["input"], (1, K), 2, C, fstride=S, activation=act)
        self.encoder_layers = []
        for i in range(c["encoder_layers"]):
            if enc["layers"][i] is None:
                raise ValueError("Params should exist")
            la = c["lookahead"] if i < c["lookahead_layers"] else 0
            self.encoder_layers.append(
                block(enc["layers"][i], (1 + la, c["encoder_kernel"]), C, C, lookahead=la, activation=act)
            )
        rf = p["rnnformer"]
        self.linear_in, self.linear_out = Linear(rf["linear_in"], dtype), Linear(rf["linear_out"], dtype)
        self.conv_in = block(rf["conv_in"], (1, 1), C, D, activation=None)
        self.conv_out = block(rf["conv_out"], (1, 1), D, C, activation=None)
        self.blocks = []
        for i in range(c["rnnformer_blocks"]):
            if rf["blocks"][i] is None:
                raise ValueError("Item should exist")
            self.blocks.append(RnnFormerBlock(rf["blocks"][i], D, dtype))
        dec = p["decoder"]
        self.decoder_layers = []
        for j in range(c["decoder_layers"]):
            if dec["layers"][j] is None:
                raise ValueError("Item should exist")
            layer = dec["layers"][j]
            self.decoder_layers.append(
                (
                    block(layer["conv1"], (1, 1), 2 * C, C, activation=act),
                    block(layer["conv2"], (1, c["decoder_kernel"]), C, C, activation=act),
                )
            )
        self.merge = block(dec["merge"], (1, 1), 2 * C, C, activation=act)
        out = dec["output"]["conv"]
        self.output_weight = torch.as_tensor(out["weight"], dtype=dtype).reshape(2 * T * S, C, 1, K)
        self.output_bias = None if out["bias"] is None else torch.as_tensor(out["bias"], dtype=dtype).reshape(-1)
        self.output_padding = ((K - 1) // 2, K - 1 - (K - 1) // 2, 0, 0)
        self.window = LookBackWindow(self.bins, T)

    def reset(self) -> None:
        self.window.reset()
        for block in self.blocks:
            if block.state is not None:
                block.state.zero_()

    def forward(self, window: torch.Tensor) -> torch.Tensor:
        """One step over a [1, 2, F, T] window; the enhanced frame [1, 2, F, 1]."""
        c = self.config
        a, T, S = c["lookahead"], c["window_frames"], c["fstride"]
        X = window[:, :, :-1, :]
        x = X.permute(0, 1, 3, 2)[:, :, T - a - 1 :, :]
        outputs = [self.encoder_input(x)]
        for layer in self.encoder_layers:
            outputs.append(layer(outputs[-1]))
        outputs = [o[:, :, :1, :] for o in outputs]  # the frame a hops behind the newest

        x0 = outputs[-1]
        h = self.linear_in(x0.permute(0, 2, 1, 3)).permute(0, 2, 1, 3)
        h = self.conv_in(h).permute(2, 0, 3, 1)
        for block in self.blocks:
            h = block(h)
        h = self.conv_out(h.permute(1, 3, 0, 2)).permute(0, 2, 1, 3)
        z = self.linear_out(h).permute(0, 2, 1, 3) + x0

        skips = iter(reversed(outputs))
        for conv1, conv2 in self.decoder_layers:
            skip = next(skips, None)
            if skip is None:
                raise ValueError("Iterator should have enough items in it")
            z = conv2(conv1(torch.cat([z, skip], dim=1)))
        skip = next(skips, None)
        if skip is None:
            raise ValueError("Iterator should have enough items in it")
        z = self.merge(torch.cat([z, skip], dim=1))

        y = F.conv2d(F.pad(z, self.output_padding), self.output_weight, self.output_bias)  # [1, 2TS, 1, F']
        n, _, t, f = y.shape
        taps = 2 * T
        w = y.reshape(n, S, taps, t, f).permute(0, 2, 3, 4, 1).reshape(n, taps, t, f * S)  # sub-bin j from block j
        w = w.reshape(n, 2, T, f * S).permute(0, 1, 3, 2)  # [1, 2, F - 1, T]
        filtered = deep_filter(X, w)
        return F.pad(filtered, (0, 0, 0, 1))

    def process(self, hop: np.ndarray) -> np.ndarray:
        """One hop's F complex bins in, the enhanced F complex bins out."""
        self.window.push(np.asarray(hop))
        with torch.no_grad():
            out = self.forward(self.window.tensor(self.dtype))
        return torch.complex(out[0, 0, :, 0], out[0, 1, :, 0]).numpy()


def load_reference(model_path, dtype=torch.float64) -> FastEnhancerReference:
    """The reference of the model file's network, on one thread (see
    `dfn_reference.load_reference`)."""
    torch.set_num_threads(1)
    return FastEnhancerReference(read_model_file(model_path), dtype)


def run_reference(model_path, spectra, dtype=torch.float64) -> dict:
    """Runs the network over consecutive hops from a fresh runner: {"spectra":
    [hops, F] complex128}. Each hop is rounded to float32 on the way in."""
    reference = load_reference(model_path, dtype)
    hops = as_complex_hops(spectra)
    return {"spectra": np.stack([reference.process(h) for h in hops]).astype(np.complex128)}


def main(argv: list[str]) -> int:
    args = list(argv[1:])
    dtype = torch.float32 if "--float32" in args else torch.float64
    args = [a for a in args if a != "--float32"]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    out = run_reference(args[0], np.load(args[1]), dtype)
    np.savez(args[2], spectra=np.stack([out["spectra"].real, out["spectra"].imag], axis=-1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
