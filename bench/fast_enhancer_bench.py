"""The realistic-size FastEnhancer per hop: this library beside the PyTorch reference
and ONNX Runtime, all on one thread, in the same run.

Usage (from the repository root, after building with -DNUV_BUILD_BENCH=ON):

    python3 bench/fast_enhancer_bench.py [--hops 10000] [--reference-hops 10000] [--core N]

The model (16000 Hz, FFT 512, hop 256, C 32, io kernel 8, S 4, T 3, one frame of
look-ahead, three encoder and three decoder layers, three RnnFormer blocks with D 32,
E 32, G 64) is generated into a temporary directory by the fixture tool and never
committed. Every engine takes a warm-up, then times each of `--hops` hops on its own;
the figures are the median, 99th percentile and maximum per hop in microseconds and
the real-time factor (median over the hop's 16 ms of audio). With --core, the whole run
(this process and the C++ program) is pinned to that core.

- C++: build/fast_enhancer_bench (Google Benchmark; the enhancement runner's whole step).
- PyTorch: the reference of tools/reference/fast_enhancer_reference.py in float32, under
  torch.inference_mode, one thread.
- ONNX Runtime: the same reference step exported to ONNX (the blocks' GRU states as an
  input and an output), one intra-op and one inter-op thread, sequential execution.
  Installed privately as for bench/dfn_bench.py; the column is skipped without it.
"""

from __future__ import annotations

import os
import pathlib
import sys
import tempfile
import warnings

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT))

from dfn_bench import (
    WARM_UP,
    hops_of_noise,
    one_thread_session,
    parse_arguments,
    print_rows,
    run_cpp,
    time_hops,
    time_reference,
)  # noqa: E402

from tools.nuvmodel.fast_enhancer import PRESETS, write_preset  # noqa: E402
from tools.reference import fast_enhancer_reference as ref  # noqa: E402

SIZES = PRESETS["realistic"].sizes
HOP_MICROS = 1e6 * SIZES.hop_size / SIZES.sample_rate


def run_torch(model: pathlib.Path, hops: int) -> dict:
    return time_reference(ref.load_reference(model, dtype=torch.float32), hops, HOP_MICROS)  # loading sets one thread


class ReferenceStep(torch.nn.Module):
    """The reference's step as a function of tensors: window [1, 2, F, T] and the
    blocks' GRU states [N_b, 1, E, D] in; the enhanced frame [1, 2, F, 1] and the new
    states out."""

    def __init__(self, reference: ref.FastEnhancerReference):
        super().__init__()
        self.r = reference
        self.grus = torch.nn.ModuleList([block.gru for block in reference.blocks])

    def forward(self, window, states):
        for i, block in enumerate(self.r.blocks):
            block.state = states[i]
        out = self.r.forward(window)
        return out, torch.stack([block.state for block in self.r.blocks])


def run_onnx(model: pathlib.Path, hops: int, scratch: pathlib.Path) -> dict:
    try:
        import onnxruntime as ort
    except ImportError:
        return {"error": "onnxruntime is not installed (see bench/dfn_bench.py's instructions)"}
    reference = ref.load_reference(model, dtype=torch.float32)
    c = reference.config
    T = c["window_frames"]
    inputs = (
        torch.zeros(1, 2, reference.bins, T),
        torch.zeros(c["rnnformer_blocks"], 1, c["rnnformer_bins"], c["rnnformer_channels"]),
    )
    path = scratch / "fast_enhancer.onnx"
    names = ["window", "states"]
    step_module = ReferenceStep(reference)
    with torch.no_grad(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        torch.onnx.export(
            step_module,
            inputs,
            str(path),
            input_names=names,
            output_names=["frame", "states_out"],
            opset_version=17,
            dynamo=False,
        )
    session = one_thread_session(ort, path)
    # The exported step must compute what the reference computes.
    probe = [torch.randn(t.shape) for t in inputs]
    with torch.no_grad():
        expected = step_module(*probe)[0].numpy()
    got = session.run(None, {name: t.numpy() for name, t in zip(names, probe, strict=True)})[0]
    if not np.allclose(got, expected, rtol=1e-4, atol=1e-4):
        return {"error": "the exported step does not match the reference"}
    spectra = hops_of_noise(reference.bins)
    feed = {name: t.numpy() for name, t in zip(names, inputs, strict=True)}
    window = feed["window"]
    position = [0]

    def step():
        hop = spectra[position[0] % len(spectra)]
        position[0] += 1
        window[..., :-1] = window[..., 1:]
        window[0, 0, :, -1] = hop.real
        window[0, 1, :, -1] = hop.imag
        _, feed["states"] = session.run(None, feed)

    result = time_hops(step, hops, min(WARM_UP, hops), HOP_MICROS)
    result["onnxruntime"] = ort.__version__
    return result


def main() -> int:
    args = parse_arguments(__doc__)
    if args.core is not None:
        os.sched_setaffinity(0, {args.core})
        torch.set_num_threads(1)

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        model = write_preset("realistic", scratch / "realistic.nuvmodel")
        rows = {
            "nuv (C++)": run_cpp(model, args.hops, args.core, "fast_enhancer_bench", "NUV_FAST_ENHANCER_BENCH_MODEL"),
            "PyTorch reference": run_torch(model, args.reference_hops),
            "ONNX Runtime": run_onnx(model, args.hops, scratch),
        }
    print_rows(
        f"realistic FastEnhancer, {SIZES.sample_rate} Hz, hop {SIZES.hop_size} ({HOP_MICROS:.0f} us of audio"
        " per hop), one thread",
        rows,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
