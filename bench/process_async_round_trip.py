"""Round trip of one awaited ProcessorAsync.process_async, beside the same block
through the synchronous Processor.process, called directly and through
loop.run_in_executor.

    python3 bench/process_async_round_trip.py [--awaits 20000] [--repetitions 5]

Each figure is microseconds per call for a 480-sample float32 block at
48000 Hz with the default Passthrough model, awaited one after the other on one
asyncio event loop (the latency of a single await, not throughput). The
awaitable path copies the block on the loop's thread, hops to the module
runtime, takes the object's mutex, runs the library call as a job on the worker
pool, and completes the future through the loop's call_soon_threadsafe. Each
wall-clock figure is the best of several runs (the least disturbed one); on a
loaded machine the processor time per call shows the cost of the hand-offs
apart from the time spent waiting for a free core.
"""

from __future__ import annotations

import argparse
import asyncio
import concurrent.futures
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import nuv_sdk  # noqa: E402

from tools.nuvmodel.default_model import main as write_default_model  # noqa: E402

CONFIG = (48000, 480)


def load_model() -> nuv_sdk.Model:
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "default.nuvmodel"
        write_default_model(["default_model", str(path)])
        return nuv_sdk.Model.from_file(path)


def best_us(run, calls: int, repetitions: int) -> tuple[float, float, float]:
    """(best, median) wall-clock microseconds per call over the repetitions of
    `run(calls)`, and the best processor time per call summed over all the
    process's threads (what the hand-offs cost apart from waiting for a core)."""
    run(calls // 10)  # warm up: pool, runtime, caches
    wall, cpu = [], []
    for _ in range(repetitions):
        start, start_cpu = time.perf_counter_ns(), time.process_time_ns()
        run(calls)
        wall.append((time.perf_counter_ns() - start) / calls / 1000)
        cpu.append((time.process_time_ns() - start_cpu) / calls / 1000)
    return min(wall), statistics.median(wall), min(cpu)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--awaits", type=int, default=20_000)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args(argv)

    model = load_model()
    config = nuv_sdk.ProcessorConfig(*CONFIG)
    block = np.random.default_rng(1).normal(0.0, 0.1, CONFIG[1]).astype(np.float32)
    # Without metrics: the figures are of the transport, not of telemetry.
    processor = nuv_sdk.Processor(model, config, nuv_sdk.OtelConfig(False))
    awaitable = nuv_sdk.ProcessorAsync(model, config, nuv_sdk.OtelConfig(False))
    executor = concurrent.futures.ThreadPoolExecutor(max_workers=1)

    def synchronous(calls: int) -> None:
        process = processor.process
        for _ in range(calls):
            process(block)

    def awaited(calls: int) -> None:
        async def body() -> None:
            process_async = awaitable.process_async
            for _ in range(calls):
                await process_async(block)

        asyncio.run(body())

    def bare_loop(calls: int) -> None:
        # The floor of any thread hand-off back to the loop: a future completed
        # through call_soon_threadsafe, with no work and no other thread.
        async def body() -> None:
            loop = asyncio.get_running_loop()
            for _ in range(calls):
                future = loop.create_future()
                loop.call_soon_threadsafe(future.set_result, None)
                await future

        asyncio.run(body())

    def in_executor(calls: int) -> None:
        async def body() -> None:
            loop = asyncio.get_running_loop()
            process = processor.process
            for _ in range(calls):
                await loop.run_in_executor(executor, process, block)

        asyncio.run(body())

    print(
        f"nuv_sdk {nuv_sdk.get_sdk_version()}, 480 samples at 48000 Hz, Passthrough, "
        f"{args.repetitions} runs: best and median wall clock, best processor time (all threads)"
    )
    rows = [
        ("Processor.process", synchronous, args.awaits * 10),
        ("await ProcessorAsync.process_async", awaited, args.awaits),
        ("await loop.run_in_executor(Processor.process)", in_executor, args.awaits),
        ("await a call_soon_threadsafe future (no work)", bare_loop, args.awaits),
    ]
    for name, run, calls in rows:
        best, median, cpu = best_us(run, calls, args.repetitions)
        print(f"{name:48s} {best:8.2f} us  {median:8.2f} us  cpu {cpu:8.2f} us")
    executor.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
