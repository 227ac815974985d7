"""One TitaNet speaker embedding of 3 s of speech: this library beside the PyTorch
reference, both on one thread, in the same run.

Usage (from the repository root, after building with -DNUV_BUILD_BENCH=ON):

    python3 bench/titanet_bench.py [--embeddings 20] [--core N]

The full-size model (16 kHz, FFT 512, hop 160, 300 frames: 3 s) is generated into a
temporary directory by the fixture tool and never committed. Each engine takes two
warm-up embeddings, then times `--embeddings` embeddings one by one; the figures are
the median and minimum in milliseconds and the real-time factor (median over 3 s).

- C++: build/titanet_bench (Google Benchmark; the enrollment runner's whole call).
- PyTorch: the reference of tools/reference/titanet_reference.py in float32, under
  torch.inference_mode, one thread (torch.set_num_threads(1)).
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys
import tempfile
import time

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from bench_program import run_bench_program  # noqa: E402

from tools.nuvmodel.titanet import TitaNetSizes, titanet_model_file  # noqa: E402
from tools.reference import titanet_reference as ref  # noqa: E402
from tools.reference.nuvmodel_reader import read_model_file  # noqa: E402

FRAMES = 300
WARM_UP = 2


def figures(millis: list[float], audio_ms: float) -> dict:
    m = np.sort(np.asarray(millis))
    median = float(m[len(m) // 2])
    return {"median_ms": median, "min_ms": float(m[0]), "rtf": median / audio_ms, "embeddings": len(m)}


def run_cpp(model: pathlib.Path, core: int | None) -> dict:
    return run_bench_program(
        "titanet_bench", "NUV_TITANET_BENCH_MODEL", model, core, ("median_ms", "min_ms", "rtf"), "embeddings"
    )


def run_torch(model: pathlib.Path, embeddings: int, sizes: TitaNetSizes, audio_ms: float) -> dict:
    torch.set_num_threads(1)
    reference = ref.Reference(read_model_file(model)["network"]["params"], torch.float32)
    rng = np.random.default_rng(1)
    spectra = torch.from_numpy(
        (rng.normal(0, 4, (FRAMES, sizes.bins)) + 1j * rng.normal(0, 4, (FRAMES, sizes.bins))).astype(np.complex64)
    )
    millis = []
    with torch.inference_mode():
        for i in range(WARM_UP + embeddings):
            start = time.perf_counter_ns()
            reference.embedding(spectra)
            if i >= WARM_UP:
                millis.append((time.perf_counter_ns() - start) / 1e6)
    return figures(millis, audio_ms)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--embeddings", type=int, default=20)
    parser.add_argument("--core", type=int, default=None, help="pin both engines to this core")
    args = parser.parse_args()
    if args.core is not None:
        os.sched_setaffinity(0, {args.core})
    sizes = TitaNetSizes(input_frames=FRAMES)
    audio_ms = 1e3 * FRAMES * sizes.hop_size / sizes.sample_rate
    with tempfile.TemporaryDirectory() as scratch:
        model = pathlib.Path(scratch) / "titanet.nuvmodel"
        model.write_bytes(titanet_model_file(sizes))
        results = {
            "nuv (C++)": run_cpp(model, args.core),
            "PyTorch": run_torch(model, args.embeddings, sizes, audio_ms),
        }
    print(f"TitaNet embedding of {audio_ms / 1e3:.0f} s ({FRAMES} frames of {sizes.bins} bins), one thread")
    print(f"{'engine':<12} {'median ms':>10} {'min ms':>10} {'RTF':>8}")
    for name, r in results.items():
        if "error" in r:
            print(f"{name:<12} {r['error']}")
        else:
            print(f"{name:<12} {r['median_ms']:>10.1f} {r['min_ms']:>10.1f} {r['rtf']:>8.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
