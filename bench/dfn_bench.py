"""The realistic-size DeepFilterNet enhancer per hop: this library beside the PyTorch
reference and ONNX Runtime, all on one thread, in the same run.

Usage (from the repository root, after building with -DNUV_BUILD_BENCH=ON):

    python3 bench/dfn_bench.py [--hops 10000] [--reference-hops 10000] [--core N]

The model (48000 Hz, FFT 960, hop 480, E 32, K 96, C 64, H 256, L 5, G 8) is
generated into a temporary directory by the fixture tool and never committed. Every
engine takes a warm-up, then times each of `--hops` hops on its own; the figures are
the median, 99th percentile and maximum per hop in microseconds and the real-time
factor (median over the hop's 10 ms of audio).

- C++: build/dfn_bench (Google Benchmark; the enhancement runner's whole step).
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
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.append(str(ROOT / "build" / "bench-site"))

from tools.nuvmodel.dfn import write_preset  # noqa: E402
from tools.reference import dfn_reference as ref  # noqa: E402

HOP_MICROS = 1e6 * 480 / 48000
WARM_UP = 1000


def figures(micros: list[float], hop_micros: float = HOP_MICROS) -> dict:
    m = np.sort(np.asarray(micros))
    median = float(m[len(m) // 2])
    return {"median_us": median, "p99_us": float(m[len(m) * 99 // 100]), "max_us": float(m[-1]),
            "rtf": median / hop_micros, "hops": len(m)}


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


def run_cpp(model: pathlib.Path, hops: int, core: int | None, program: str = "dfn_bench",
            variable: str = "NUV_DFN_BENCH_MODEL") -> dict:
    program = ROOT / "build" / program
    if not program.exists():
        return {"error": f"{program} is missing: configure with -DNUV_BUILD_BENCH=ON and build"}
    command = [str(program), "--benchmark_format=json"]
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    done = subprocess.run(command, capture_output=True, text=True,
                          env={**os.environ, variable: str(model)})
    if done.returncode != 0:
        return {"error": done.stderr.strip()}
    run = json.loads(done.stdout)["benchmarks"][0]
    if run.get("error_occurred"):
        return {"error": run.get("error_message")}
    return {key: run[key] for key in ("median_us", "p99_us", "max_us", "rtf")} | {"hops": run["iterations"]}


def run_torch(model: pathlib.Path, hops: int) -> dict:
    reference = ref.load_reference(model, dtype=torch.float32)  # also sets one thread
    spectra = hops_of_noise(reference.bins)
    position = [0]

    def step():
        reference.process(spectra[position[0] % len(spectra)])
        position[0] += 1

    with torch.inference_mode():
        return time_hops(step, hops, min(WARM_UP, hops))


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
        torch.onnx.export(ReferenceStep(reference), inputs, str(path), input_names=names,
                          output_names=["frame", "encoder_out", "erb_out", "df_out"], opset_version=17, dynamo=False)
    session = one_thread_session(ort, path)
    feed = {name: tensor.numpy() for name, tensor in zip(names, inputs)}
    # The exported step must compute what the reference computes.
    probe = [torch.randn(t.shape) for t in inputs]
    with torch.no_grad():
        expected = ReferenceStep(reference)(*probe)[0].numpy()
    got = session.run(None, {name: t.numpy() for name, t in zip(names, probe)})[0]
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
    parser.add_argument("--hops", type=int, default=10000, help="timed hops of the C++ and ONNX Runtime runs")
    parser.add_argument("--reference-hops", type=int, default=10000, help="timed hops of the PyTorch reference")
    parser.add_argument("--core", type=int, default=None, help="pin the C++ run to this core (taskset)")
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
        print(f"{name:<20}{row['hops']:>7}{row['median_us']:>12.1f}{row['p99_us']:>10.1f}{row['max_us']:>10.1f}"
              f"{row['rtf']:>9.4f}")


def main() -> int:
    args = parse_arguments(__doc__)

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        model = write_preset("realistic", scratch / "realistic.nuvmodel")
        rows = {
            "nuv (C++)": run_cpp(model, args.hops, args.core),
            "PyTorch reference": run_torch(model, args.reference_hops),
            "ONNX Runtime": run_onnx(model, args.hops, scratch),
        }
    print_rows(f"realistic Dfn, 48000 Hz, hop 480 ({HOP_MICROS:.0f} us of audio per hop), one thread", rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
