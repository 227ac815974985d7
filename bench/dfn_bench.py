"""The realistic-size DeepFilterNet enhancer per hop: this library beside the PyTorch
reference and ONNX Runtime, all on one thread, in the same run.

Usage (from the repository root, after building with -DNUV_BUILD_BENCH=ON):

    python3 bench/dfn_bench.py [--hops 10000] [--reference-hops 10000] [--core N]

The model (48000 Hz, FFT 960, hop 480, E 32, K 96, C 64, H 256, L 5, G 8) is
generated into a temporary directory by the fixture tool and never committed. Every
engine takes a warm-up, then times each of `--hops` hops on its own; the figures are
the median, 99th percentile and maximum per hop in microseconds and the real-time
factor (median over the hop's 10 ms of audio). With --core, the whole run (this
process and the C++ program) is pinned to that core. The figures are noisy on a
shared machine: compare rows of one run.

- C++: build/dfn_bench (Google Benchmark; the enhancement runner's whole step).
- Weight-streaming floor: one pass of NumPy's single-thread mat-vec (x @ W into a kept
  output) over distinct [256, 768] float32 matrices holding as many bytes as the model's
  weights: what reading every weight once per hop costs on this machine.
- PyTorch: the reference of tools/reference/dfn_reference.py in float32, under
  torch.inference_mode, one thread (torch.set_num_threads(1)).
- ONNX Runtime: the same reference step exported to ONNX (GRU states as inputs and
  outputs), one intra-op and one inter-op thread, sequential execution. ONNX Runtime is
  not a dependency of the library or its tests; install it privately for this script:

      python3 -m pip install --target build/bench-site onnxruntime onnx onnxscript

  The script looks for it in build/bench-site after the system's packages and skips
  the column when it is missing.
"""

from __future__ import annotations

import argparse
import os

# NumPy's mat-vec (the weight-streaming floor) on one thread, as every engine here runs.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")
import pathlib
import sys
import tempfile
import time
import warnings

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.append(str(ROOT / "build" / "bench-site"))

from bench_program import run_bench_program  # noqa: E402

from tools.nuvmodel.dfn import write_preset  # noqa: E402
from tools.reference import dfn_reference as ref  # noqa: E402

HOP_MICROS = 1e6 * 480 / 48000
WARM_UP = 1000


def figures(micros: list[float], hop_micros: float = HOP_MICROS) -> dict:
    m = np.sort(np.asarray(micros))
    median = float(m[len(m) // 2])
    return {
        "median_us": median,
        "p99_us": float(m[len(m) * 99 // 100]),
        "max_us": float(m[-1]),
        "rtf": median / hop_micros,
        "hops": len(m),
    }


def time_hops(step, hops: int, warm_up: int, hop_micros: float = HOP_MICROS) -> dict:
    for _ in range(warm_up):
        step()
    micros = []
    for _ in range(hops):
        start = time.perf_counter_ns()
        step()
        micros.append((time.perf_counter_ns() - start) / 1e3)
    return figures(micros, hop_micros)


def hops_of_noise(bins: int, count: int = 64) -> np.ndarray:
    rng = np.random.default_rng(1)
    return (rng.normal(0, 4, (count, bins)) + 1j * rng.normal(0, 4, (count, bins))).astype(np.complex64)


def run_cpp(
    model: pathlib.Path, hops: int, core: int | None, program: str = "dfn_bench", variable: str = "NUV_DFN_BENCH_MODEL"
) -> dict:
    return run_bench_program(program, variable, model, core, ("median_us", "p99_us", "max_us", "rtf"), "hops")


def weight_bytes(reference) -> int:
    """Bytes of float32 weights the network reads per hop: every tensor the encoder and
    the two decoders hold (weights, biases, normalisation statistics), each counted once."""
    seen, total, stack = set(), 0, [reference.encoder, reference.erb_decoder, reference.df_decoder]
    while stack:
        item = stack.pop()
        if id(item) in seen:
            continue
        seen.add(id(item))
        if isinstance(item, torch.Tensor):
            total += item.numel() * 4 if item.is_floating_point() else 0
        elif isinstance(item, dict):
            stack.extend(item.values())
        elif isinstance(item, (list, tuple)):
            stack.extend(item)
        elif hasattr(item, "__dict__") and not isinstance(item, type):
            stack.extend(vars(item).values())
    return total


def run_floor(model: pathlib.Path, hops: int) -> dict:
    reference = ref.load_reference(model, dtype=torch.float32)
    total = weight_bytes(reference)
    rows, cols = 256, 768
    rng = np.random.default_rng(2)
    matrices = []
    left = total // 4
    while left > 0:
        take = min(rows, -(-left // cols))
        matrices.append(rng.standard_normal((take, cols), dtype=np.float32))
        left -= take * cols
    x = rng.standard_normal(rows, dtype=np.float32)
    y = np.empty(cols, np.float32)

    def step():
        for w in matrices:
            np.dot(x[: w.shape[0]], w, out=y)

    result = time_hops(step, hops, min(WARM_UP, hops))
    result["weight_mb"] = total / 1e6
    return result


def time_reference(reference, hops: int, hop_micros: float = HOP_MICROS) -> dict:
    """Per-hop times of a loaded PyTorch reference stepping through hops of noise."""
    spectra = hops_of_noise(reference.bins)
    position = [0]

    def step():
        reference.process(spectra[position[0] % len(spectra)])
        position[0] += 1

    with torch.inference_mode():
        return time_hops(step, hops, min(WARM_UP, hops), hop_micros)


def run_torch(model: pathlib.Path, hops: int) -> dict:
    return time_reference(ref.load_reference(model, dtype=torch.float32), hops)  # loading sets one thread


class ReferenceStep(torch.nn.Module):
    """The reference's Dfn step as a function of tensors: window [1, 2, F, L] and the
    three GRU states in; the enhanced frame [1, 2, F] and the new states out."""

    def __init__(self, reference: ref.DfnReference):
        super().__init__()
        self.r = reference

    def forward(self, window, encoder_state, erb_state, df_state):
        r = self.r
        r.encoder.gru.state, r.erb_decoder.gru.state, r.df_decoder.gru.state = encoder_state, erb_state, df_state
        k = r.config["filter_bins"]
        x = window * r.scale
        xw = x[..., r.features]
        e, embedding, c0 = r.encoder(ref.erb_features(xw, r.erb_filterbank), xw.permute(0, 1, 3, 2)[..., :k])
        m = r.erb_decoder(embedding, e).reshape(1, -1)
        coefs = r.df_decoder(embedding, c0)
        filtered = ref.deep_filter(x[:, :, :k, :], coefs)
        high = x[:, :, k:, r.output_frame : r.output_frame + 1]
        frame = torch.cat([filtered, high], dim=2)[..., 0]
        gains = torch.clamp(m, min=ref.GAIN_FLOOR) @ r.inverse_filterbank
        out = (frame * gains) / r.scale
        return out, r.encoder.gru.state, r.erb_decoder.gru.state, r.df_decoder.gru.state


def run_onnx(model: pathlib.Path, hops: int, scratch: pathlib.Path) -> dict:
    try:
        import onnxruntime as ort
    except ImportError:
        return {"error": "onnxruntime is not installed (see this script's instructions)"}
    reference = ref.load_reference(model, dtype=torch.float32)
    c = reference.config
    h = c["embedding_size"]
    inputs = (
        torch.zeros(1, 2, reference.bins, c["window_frames"]),
        torch.zeros(c["encoder_gru_layers"], 1, h),
        torch.zeros(c["erb_gru_layers"], 1, h),
        torch.zeros(c["df_gru_layers"], 1, h),
    )
    path = scratch / "dfn.onnx"
    names = ["window", "encoder_state", "erb_state", "df_state"]
    with torch.no_grad(), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        torch.onnx.export(
            ReferenceStep(reference),
            inputs,
            str(path),
            input_names=names,
            output_names=["frame", "encoder_out", "erb_out", "df_out"],
            opset_version=17,
            dynamo=False,
        )
    session = one_thread_session(ort, path)
    feed = {name: tensor.numpy() for name, tensor in zip(names, inputs, strict=True)}
    # The exported step must compute what the reference computes.
    probe = [torch.randn(t.shape) for t in inputs]
    with torch.no_grad():
        expected = ReferenceStep(reference)(*probe)[0].numpy()
    got = session.run(None, {name: t.numpy() for name, t in zip(names, probe, strict=True)})[0]
    if not np.allclose(got, expected, rtol=1e-4, atol=1e-4):
        return {"error": "the exported step does not match the reference"}
    spectra = hops_of_noise(reference.bins)
    window = np.zeros((1, 2, reference.bins, c["window_frames"]), np.float32)
    position = [0]

    def step():
        hop = spectra[position[0] % len(spectra)]
        position[0] += 1
        window[..., :-1] = window[..., 1:]
        window[0, 0, :, -1] = hop.real
        window[0, 1, :, -1] = hop.imag
        feed["window"] = window
        _, feed["encoder_state"], feed["erb_state"], feed["df_state"] = session.run(None, feed)

    result = time_hops(step, hops, min(WARM_UP, hops))
    result["onnxruntime"] = ort.__version__
    return result


def parse_arguments(doc: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--hops",
        type=int,
        default=10000,
        help="timed hops of the ONNX Runtime run and the floor (the C++ program times 10000)",
    )
    parser.add_argument("--reference-hops", type=int, default=10000, help="timed hops of the PyTorch reference")
    parser.add_argument("--core", type=int, default=None, help="pin the whole run to this core")
    return parser.parse_args()


def one_thread_session(ort, path: pathlib.Path):
    """An ONNX Runtime session on one intra-op and one inter-op thread, sequential."""
    options = ort.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    return ort.InferenceSession(str(path), options, providers=["CPUExecutionProvider"])


def print_rows(title: str, rows: dict) -> None:
    print(title)
    print(f"{'engine':<20}{'hops':>7}{'median us':>12}{'p99 us':>10}{'max us':>10}{'rtf':>9}")
    for name, row in rows.items():
        if "error" in row:
            print(f"{name:<20}  skipped: {row['error']}")
            continue
        print(
            f"{name:<20}{row['hops']:>7}{row['median_us']:>12.1f}{row['p99_us']:>10.1f}{row['max_us']:>10.1f}"
            f"{row['rtf']:>9.4f}"
        )


def main() -> int:
    args = parse_arguments(__doc__)
    if args.core is not None:
        os.sched_setaffinity(0, {args.core})
        torch.set_num_threads(1)

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        model = write_preset("realistic", scratch / "realistic.nuvmodel")
        rows = {
            "nuv (C++)": run_cpp(model, args.hops, args.core),
            "weight floor": run_floor(model, args.hops),
            "PyTorch reference": run_torch(model, args.reference_hops),
            "ONNX Runtime": run_onnx(model, args.hops, scratch),
        }
    print_rows(f"realistic Dfn, 48000 Hz, hop 480 ({HOP_MICROS:.0f} us of audio per hop), one thread", rows)
    ours, floor, onnx = rows["nuv (C++)"], rows["weight floor"], rows["ONNX Runtime"]
    if "error" not in floor:
        # The floor runs no code of ours: its spread is what the machine adds to any hop.
        print(
            f"weights: {floor['weight_mb']:.2f} MB read once per hop by the floor; "
            f"floor p99 / median {floor['p99_us'] / floor['median_us']:.2f}"
        )
    if "error" not in ours:
        print(f"ours: p99 / median {ours['p99_us'] / ours['median_us']:.2f}", end="")
        if "error" not in floor:
            print(f", median / floor median {ours['median_us'] / floor['median_us']:.2f}", end="")
        if "error" not in onnx:
            print(f", ONNX Runtime median / ours {onnx['median_us'] / ours['median_us']:.2f}", end="")
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
