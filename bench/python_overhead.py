"""Python overhead of Processor.process: ns per call of the module against the
same processing core called from C++.

    python3 bench/python_overhead.py [--build-dir build] [--calls 200000]

The C++ figure is bench/processor_bench's BM_ProcessorHop at 48000 Hz with
480-sample blocks, once enhancing and once bypassed (a smaller base to
measure the difference against) (the default Passthrough model; one copy of the block and one
nuv_processor_process call per iteration), read from build/processor_bench
(configure with -DNUV_BUILD_BENCH=ON). The Python figure is a loop of
Processor.process on a 480-sample float32 array with the same model and
configuration: argument binding, the borrow guard, one copy into a new array,
releasing and retaking the interpreter lock, the initialised-flag check and the
same library call. The overhead is the difference. Each figure is the best of
several runs (the least disturbed one).
"""

from __future__ import annotations

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import nuv_sdk  # noqa: E402

from tools.nuvmodel.default_model import main as write_default_model  # noqa: E402


def cpp_ns_per_call(build_dir: pathlib.Path, bypass: bool, repetitions: int) -> float:
    program = build_dir / "processor_bench"
    if not program.exists():
        sys.exit(f"{program} is missing: configure with -DNUV_BUILD_BENCH=ON and build it")
    result = subprocess.run(
        [
            str(program),
            f"--benchmark_filter=BM_ProcessorHop/rate:48000/block:480/bypass:{int(bypass)}/",
            f"--benchmark_repetitions={repetitions}",
            "--benchmark_format=json",
        ],
        check=True,
        capture_output=True,
        text=True,
    )
    runs = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["real_time"] for b in runs)  # time_unit is ns


def python_ns_per_call(bypass: bool, calls: int, repetitions: int) -> tuple[float, float]:
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "default.nuvmodel"
        write_default_model(["default_model", str(path)])
        model = nuv_sdk.Model.from_file(path)
    processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))
    processor.get_context().set_parameter(nuv_sdk.ProcessorParameter.Bypass, 1.0 if bypass else 0.0)
    block = np.random.default_rng(1).normal(0.0, 0.1, 480).astype(np.float32)
    process = processor.process
    for _ in range(2000):
        process(block)
    best = float("inf")
    loop = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter_ns()
        for _ in range(calls):
            process(block)
        best = min(best, (time.perf_counter_ns() - start) / calls)
        start = time.perf_counter_ns()
        for _ in range(calls):
            pass
        loop = min(loop, (time.perf_counter_ns() - start) / calls)
    return best, loop


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build"))
    parser.add_argument("--calls", type=int, default=200_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args(argv)

    for bypass in (False, True):
        cpp = cpp_ns_per_call(pathlib.Path(args.build_dir), bypass, args.repetitions)
        python, loop = python_ns_per_call(bypass, args.calls, args.repetitions)
        print(f"48000 Hz, 480 samples, {'bypass (delay line only)' if bypass else 'Passthrough model'}:")
        print(f"  C++ nuv_processor_process:  {cpp:8.1f} ns per call")
        print(f"  Python Processor.process:   {python:8.1f} ns per call")
        print(
            f"  Python overhead:            {python - cpp:8.1f} ns per call (the bare Python loop alone: {loop:.1f} ns)"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
