"""NumPy's single-threaded matmul GFLOP/s on the shapes of gemm_bench and matmul_bench.

Usage: python3 bench/gemm_numpy.py [path/to/gemm_bench] [path/to/matmul_bench]
Given the paths of the C++ benchmarks it runs them too (the raw product's automatic route
and the tensor-level matmul), so all figures come from the same run on the same machine.
"""

import os

os.environ["OPENBLAS_NUM_THREADS"] = "1"  # before numpy loads its BLAS
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import subprocess  # noqa: E402
import sys  # noqa: E402
import timeit  # noqa: E402

import numpy as np  # noqa: E402

SHAPES = [(1, 256, 768), (1, 512, 1536), (64, 576, 96), (480, 64, 64)]  # (m, k, n)
MIN_SECONDS = 0.3
REPEATS = 7


def gflops(m: int, k: int, n: int) -> float:
    rng = np.random.default_rng(0)
    a = rng.standard_normal((m, k), dtype=np.float32)
    b = rng.standard_normal((k, n), dtype=np.float32)
    c = np.empty((m, n), dtype=np.float32)
    timer = timeit.Timer(lambda: np.matmul(a, b, out=c))
    number, _ = timer.autorange()
    number = max(number, int(number * MIN_SECONDS / 0.2))
    best = min(timer.repeat(repeat=REPEATS, number=number)) / number
    return 2.0 * m * k * n / best / 1e9


def main() -> None:
    print(f"numpy {np.__version__}, OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}")
    for m, k, n in SHAPES:
        print(f"numpy matmul {m}x{k} . {k}x{n}: {gflops(m, k, n):7.1f} GFLOP/s")
    for bench in sys.argv[1:]:
        sys.stdout.flush()
        subprocess.run([bench, "--benchmark_filter=^(automatic|matmul)/"], check=True)


if __name__ == "__main__":
    main()
