"""Microseconds per real forward + inverse FFT: numpy.fft beside our FFT.

Runs numpy.fft.rfft + irfft on the lengths of bench/fft_bench.cpp and, when the
benchmark program is built (build/fft_bench, or the path given as the first
argument), runs it in the same process run and prints both side by side: our
kernel for this processor and the portable one. Every figure is the best of
several repetitions, which holds steadier than the median on a busy machine.

    python3 bench/fft_numpy.py [path/to/fft_bench]
"""

import json
import pathlib
import subprocess
import sys
import timeit

import numpy as np

LENGTHS = [441, 882, 960, 1009, 1764, 3833, 3840]
ROOT = pathlib.Path(__file__).resolve().parents[1]


def numpy_us(n):
    x = np.random.default_rng(n).standard_normal(n).astype(np.float32)

    def pair():
        np.fft.irfft(np.fft.rfft(x), n)

    timer = timeit.Timer(pair)
    loops, _ = timer.autorange()  # warm-up and loop count for >= 0.2 s
    return min(timer.repeat(5, loops)) / loops * 1e6


def ours_us(program):
    """{(benchmark name, n): best microseconds} of the real-FFT benchmarks."""
    out = subprocess.run(
        [str(program), "--benchmark_format=json", "--benchmark_repetitions=5", "--benchmark_filter=BM_RealFft"],
        capture_output=True,
        check=True,
        text=True,
    ).stdout
    result = {}
    for bench in json.loads(out)["benchmarks"]:
        if bench.get("run_type") != "iteration":
            continue
        name, n = bench["run_name"].split("/")[:2]
        scale = {"us": 1.0, "ns": 1e-3, "ms": 1e3}[bench["time_unit"]]
        us = bench["real_time"] * scale
        key = (name, int(n))
        result[key] = min(us, result.get(key, us))
    return result


def main():
    program = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "fft_bench"
    ours = ours_us(program) if program.exists() else {}
    print(f"numpy {np.__version__}; microseconds per forward + inverse real FFT")
    print(f"{'N':>6} {'numpy':>10} {'nuv':>10} {'numpy/nuv':>10} {'portable':>10}")
    for n in LENGTHS:
        theirs = numpy_us(n)
        mine = ours.get(("BM_RealFftForwardInverse", n))
        portable = ours.get(("BM_RealFftForwardInversePortable", n))
        if mine is None:
            print(f"{n:>6} {theirs:>10.2f} {'-':>10}")
        else:
            extra = f" {portable:>10.2f}" if portable is not None else ""
            print(f"{n:>6} {theirs:>10.2f} {mine:>10.2f} {theirs / mine:>10.2f}{extra}")
    if not ours:
        print(f"({program} not built: configure with -DNUV_BUILD_BENCH=ON)")


if __name__ == "__main__":
    main()
