"""PyTorch reference of the TitaNet speaker-embedding network and its enrollment
step: whole frames of complex spectra in, one unit-length embedding of 192
values out.

It reads its weights from the model file through its own reader
(`nuvmodel_reader`) and follows the network's stages with torch's own layers:
the normalised log-mel features, the five encoder blocks (depthwise and
pointwise convolutions, batch normalisation, squeeze-and-excite, residual
path), attentive statistics pooling, the pooling normalisation and the
projection, then the L2 normalisation. It computes in float64 by default
(float32 on request), from the same float32 weights and constants.

    from tools.reference.titanet_reference import run_reference
    embedding = run_reference("titanet.nuvmodel", spectra)   # spectra: [L, F] complex

    python3 -m tools.reference.titanet_reference MODEL SPECTRA.npy OUT.npy [--float32]

SPECTRA.npy holds [L, F] complex values or [L, F, 2] floats (real, imaginary);
OUT.npy gets the embedding [192]. A partial frame cannot be expressed in this
form: the caller passes whole frames.
"""

from __future__ import annotations

import sys

import numpy as np
import torch
import torch.nn.functional as F

from .nuvmodel_reader import read_model_file

F32 = np.float32
LOG_GUARD = float(F32(2.0**-24))
LN10 = float(F32(2.3025851))
FEATURE_FLOOR = float(F32(1e-5))
BLOCK_NORM_EPS = float(F32(1e-3))
NORM_EPS = float(F32(1e-5))
POOL_EPS = float(F32(1e-10))
# (repeat, kernel_size, residual) of the five encoder blocks; dilation 1 throughout.
BLOCKS = ((1, 3, False), (3, 7, True), (3, 11, True), (3, 15, True), (1, 1, False))


class Reference:
    def __init__(self, params: dict, dtype: torch.dtype = torch.float64) -> None:
        self.p = params
        self.dtype = dtype

    def t(self, array: np.ndarray) -> torch.Tensor:
        return torch.from_numpy(np.asarray(array, dtype=np.float32)).to(self.dtype)

    # ---- layers, from the records

    def batch_norm(self, x: torch.Tensor, record: dict, eps: float) -> torch.Tensor:
        return F.batch_norm(
            x,
            self.t(record["running_mean"]),
            self.t(record["running_var"]),
            self.t(record["weight"]),
            self.t(record["bias"]),
            training=False,
            eps=eps,
        )

    def conv(
        self, x: torch.Tensor, record: dict, kernel: int = 1, depthwise: bool = False, padding: int = 0
    ) -> torch.Tensor:
        """A convolution over [1, C, L] as sums over the unfolded taps (torch's own
        grouped convolution is very slow in float64): y[o, t] = Σ w[o, c, j] ·
        x[c, t + j] over every input channel c, or only c = o when depthwise."""
        weight = self.t(record["weight"])
        weight = weight.reshape(weight.shape[0], -1, kernel)  # [out, in / groups, k]
        taps = F.pad(x, (padding, padding)).unfold(2, kernel, 1)  # [1, C, L_out, k]
        if depthwise:
            y = torch.einsum("bctj,cj->bct", taps, weight[:, 0, :])
        else:
            y = torch.einsum("bctj,ocj->bot", taps, weight)
        if record["bias"] is not None:
            y = y + self.t(record["bias"])[None, :, None]
        return y

    def linear(self, x: torch.Tensor, record: dict) -> torch.Tensor:
        weight = self.t(record["weight"]).T  # stored [in, out]
        bias = None if record["bias"] is None else self.t(record["bias"])
        return F.linear(x, weight, bias)

    # ---- stages

    def mel_features(self, spectra: torch.Tensor) -> torch.Tensor:
        """[L, F] complex → [1, 80, L] normalised log-mel features."""
        power = spectra.abs().T ** 2  # [F, L]
        bank = self.t(self.p["mel_filterbank"])[0]  # [80, F]
        mel = torch.log10(bank @ power + LOG_GUARD) * LN10
        frames = mel.shape[1]
        mean = mel.mean(dim=1, keepdim=True)
        std = mel.std(dim=1, unbiased=True, keepdim=True) if frames >= 2 else torch.zeros_like(mean)
        return ((mel - mean) / (std + FEATURE_FLOOR))[None]

    def squeeze_excite(self, x: torch.Tensor, block: dict) -> torch.Tensor:
        mean = x.mean(dim=2)  # [1, C]
        gate = torch.sigmoid(self.linear(torch.relu(self.linear(mean, block["se_linear1"])), block["se_linear2"]))
        return x * gate[:, :, None]

    def jasper_block(self, x: torch.Tensor, block: dict, repeat: int, kernel: int, residual: bool) -> torch.Tensor:
        source = x
        for j in range(repeat):
            if j > 0:
                x = torch.relu(x)
            sub = block["conv_blocks"][j]
            x = self.conv(x, sub["depthwise"], kernel=kernel, depthwise=True, padding=(kernel - 1) // 2)
            x = self.conv(x, sub["pointwise"])
            x = self.batch_norm(x, sub["norm"], BLOCK_NORM_EPS)
        y = self.squeeze_excite(x, block)
        if residual:
            path = block["residual"]
            y = y + self.batch_norm(self.conv(source, path["conv"]), path["norm"], BLOCK_NORM_EPS)
        return torch.relu(y)

    def attentive_pool(self, x: torch.Tensor) -> torch.Tensor:
        """[1, C, L] → [1, 2C, 1]: attention-weighted mean and deviation per channel."""
        frames = x.shape[2]
        mean = x.mean(dim=2, keepdim=True)
        spread = torch.sqrt(torch.clamp(((x - mean) ** 2).mean(dim=2, keepdim=True), min=POOL_EPS))
        context = torch.cat([x, mean.expand(-1, -1, frames), spread.expand(-1, -1, frames)], dim=1)
        attention = torch.relu(self.conv(context, self.p["attention_conv1"]))
        attention = torch.tanh(self.batch_norm(attention, self.p["attention_norm"], NORM_EPS))
        attention = torch.softmax(self.conv(attention, self.p["attention_conv2"]), dim=2)
        mu = (x * attention).sum(dim=2)
        sigma = torch.sqrt(torch.clamp((attention * (x - mu[:, :, None]) ** 2).sum(dim=2), min=POOL_EPS))
        return torch.cat([mu, sigma], dim=1)[:, :, None]

    def embedding(self, spectra: torch.Tensor) -> torch.Tensor:
        x = self.mel_features(spectra)
        for index, (repeat, kernel, residual) in enumerate(BLOCKS):
            x = self.jasper_block(x, self.p["blocks"][index], repeat, kernel, residual)
        pooled = self.batch_norm(self.attentive_pool(x), self.p["pooling_norm"], NORM_EPS)
        e = self.conv(pooled, self.p["projection"])[0, :, 0]  # [192]
        norm = torch.linalg.vector_norm(e.double())
        if norm != 0 and torch.isfinite(norm):
            e = (e.double() / norm).to(e.dtype)
        return e


def run_reference(model_path, spectra: np.ndarray, *, float32: bool = False) -> np.ndarray:
    """The embedding [192] of [L, F] complex spectra (or [L, F, 2] floats)."""
    model = read_model_file(model_path)
    if model["network"]["kind"] != "TitaNet":
        raise ValueError("not a TitaNet model")
    spectra = np.asarray(spectra)
    if not np.iscomplexobj(spectra):
        spectra = spectra[..., 0] + 1j * spectra[..., 1]
    # The runner's inputs are float32 values.
    real = spectra.real.astype(np.float32).astype(np.float64)
    imag = spectra.imag.astype(np.float32).astype(np.float64)
    dtype = torch.float32 if float32 else torch.float64
    reference = Reference(model["network"]["params"], dtype)
    with torch.no_grad():
        x = torch.complex(torch.from_numpy(real), torch.from_numpy(imag))
        if float32:
            x = x.to(torch.complex64)
        return reference.embedding(x).double().numpy()


def main(argv: list[str]) -> int:
    args = [a for a in argv[1:] if a != "--float32"]
    if len(args) != 3:
        print(
            "usage: python3 -m tools.reference.titanet_reference MODEL SPECTRA.npy OUT.npy [--float32]", file=sys.stderr
        )
        return 2
    embedding = run_reference(args[0], np.load(args[1]), float32="--float32" in argv)
    np.save(args[2], embedding)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
