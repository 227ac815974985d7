"""One analysis of the tiny and realistic-size analysis networks (SorvantCrnn and
LumeqUnet): this library beside the PyTorch reference, both on one thread, in the
same run.

Usage (from the repository root, after building with -DNUV_BUILD_BENCH=ON):

    python3 bench/analysis_bench.py [--analyses 50] [--core N]

The models are generated into a temporary directory by the fixture tool and never
committed: tiny_sorvant and tiny_unet (17 bins, windows of 20 and 16 frames) and
realistic_sorvant and realistic_unet (16000 Hz, FFT 512, 257 bins, a window of 300
frames; SorvantCrnn: segments of 100 frames every 50, channels 16/32/64, GRU 2 × 128;
LumeqUnet: B 16, three stages). Each engine takes a warm-up, then times every
analysis of a full window of noise on its own; the figures are the median and 99th
percentile in microseconds. With --core, the whole run (this process and the C++ program)
is pinned to that core.

- C++: build/analysis_bench (Google Benchmark; the analyzer runner's whole step).
- PyTorch: tools/reference/analysis_reference.py in float32, weights loaded once,
  under torch.inference_mode, one thread (torch.set_num_threads(1)).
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

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from tools.nuvmodel.analysis import PRESETS, write  # noqa: E402
from tools.reference.analysis_reference import AnalysisReference  # noqa: E402

MODELS = ["tiny_sorvant", "tiny_unet", "realistic_sorvant", "realistic_unet"]
WARM_UP = 5


def figures(micros: list[float]) -> dict:
    m = np.sort(np.asarray(micros))
    return {"median_us": float(m[len(m) // 2]), "p99_us": float(m[len(m) * 99 // 100]), "analyses": len(m)}


def run_cpp(paths: dict, core: int | None) -> dict:
    program = ROOT / "build" / "analysis_bench"
    if not program.exists():
        return {
            name: {"error": f"{program} is missing: configure with -DNUV_BUILD_BENCH=ON and build"} for name in paths
        }
    command = [str(program), "--benchmark_format=json"]
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    models = ";".join(f"{name}={path}" for name, path in paths.items())
    done = subprocess.run(
        command, capture_output=True, text=True, env={**os.environ, "NUV_ANALYSIS_BENCH_MODELS": models}
    )
    if done.returncode != 0:
        return {name: {"error": done.stderr.strip()} for name in paths}
    rows = {}
    for run in json.loads(done.stdout)["benchmarks"]:
        name = run["name"].split("/")[1]
        if run.get("error_occurred"):
            rows[name] = {"error": run.get("error_message")}
        else:
            rows[name] = {"median_us": run["median_us"], "p99_us": run["p99_us"], "analyses": run["iterations"]}
    return rows


def run_torch(path: pathlib.Path, name: str, analyses: int) -> dict:
    torch.set_num_threads(1)
    reference = AnalysisReference(path, float32=True)
    model = PRESETS[name].sizes.model
    rng = np.random.default_rng(1)
    window = (
        rng.normal(0, 4, (model.window_frames, model.bins)) + 1j * rng.normal(0, 4, (model.window_frames, model.bins))
    ).astype(np.complex64)
    for _ in range(WARM_UP):
        reference(window)
    micros = []
    for _ in range(analyses):
        start = time.perf_counter_ns()
        reference(window)
        micros.append((time.perf_counter_ns() - start) / 1e3)
    return figures(micros)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--analyses", type=int, default=50, help="timed analyses of the realistic models (tiny: 40x)")
    parser.add_argument("--core", type=int, default=None, help="pin the whole run to this core")
    args = parser.parse_args()
    if args.core is not None:
        os.sched_setaffinity(0, {args.core})

    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = pathlib.Path(scratch_name)
        paths = {name: write(name, scratch / f"{name}.nuvmodel") for name in MODELS}
        ours = run_cpp(paths, args.core)
        theirs = {
            name: run_torch(path, name, args.analyses * (40 if name.startswith("tiny") else 1))
            for name, path in paths.items()
        }
    print("one analysis of a full window, one thread")
    print(
        f"{'model':<20}{'nuv median us':>15}{'nuv p99 us':>12}"
        f"{'torch median us':>17}{'torch p99 us':>14}{'speed-up':>10}"
    )
    for name in MODELS:
        a, b = ours.get(name, {"error": "not run"}), theirs[name]
        if "error" in a:
            print(f"{name:<20}  error: {a['error']}")
            continue
        print(
            f"{name:<20}{a['median_us']:>15.1f}{a['p99_us']:>12.1f}{b['median_us']:>17.1f}{b['p99_us']:>14.1f}"
            f"{b['median_us'] / a['median_us']:>9.2f}x"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
