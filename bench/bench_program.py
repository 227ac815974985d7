"""Runs one of the C++ benchmark programs of build/ on a model file and reads its
counters, for the scripts that print them beside PyTorch's figures."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_bench_program(
    name: str, model_variable: str, model: pathlib.Path, core: int | None, counters: tuple[str, ...], count_name: str
) -> dict:
    """The first benchmark's `counters` and its iteration count (as `count_name`), or
    {"error": why} when the program is missing or fails."""
    program = ROOT / "build" / name
    if not program.exists():
        return {"error": f"{program} is missing: configure with -DNUV_BUILD_BENCH=ON and build"}
    command = [str(program), "--benchmark_format=json"]
    if core is not None:
        command = ["taskset", "-c", str(core)] + command
    done = subprocess.run(command, capture_output=True, text=True, env={**os.environ, model_variable: str(model)})
    if done.returncode != 0:
        return {"error": done.stderr.strip()}
    run = json.loads(done.stdout)["benchmarks"][0]
    if run.get("error_occurred"):
        return {"error": run.get("error_message")}
    return {key: run[key] for key in counters} | {count_name: run["iterations"]}
