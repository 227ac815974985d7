"""PyTorch single-threaded on the Conv2dNormAct shapes of bench/conv_bench.cpp.

Usage: python3 bench/conv_torch.py [path/to/conv_bench]
Prints microseconds per step for the same blocks composed in PyTorch (pad, conv2d, the
1x1 conv2d of a separable block, batch_norm in eval mode, ReLU) under torch.no_grad() with
torch.set_num_threads(1); given the path of the C++ benchmark it runs it too, so all
figures come from the same run on the same machine.
"""

import subprocess
import sys
import timeit

import torch
import torch.nn.functional as F

torch.set_num_threads(1)
CHANNELS = 64
KF = 3
# (bins, kt, separable, lookback), in the order of conv_bench.
CASES = [(b, kt, s, 0) for s in (0, 1) for kt in (1, 2) for b in (32, 96)]
CASES += [(b, 2, s, 1) for s in (0, 1) for b in (32, 96)]


def step_us(bins, kt, separable, lookback):
    c = CHANNELS
    groups = c if separable else 1
    w = torch.randn(c, c // groups, kt, KF) * 0.05
    b = torch.randn(c) * 0.05
    pw = torch.randn(c, c, 1, 1) * 0.05
    pb = torch.randn(c) * 0.05
    mean, var = torch.zeros(c), torch.ones(c)
    gamma, beta = torch.ones(c), torch.zeros(c)
    frames = kt if lookback else 1
    x = torch.randn(1, c, frames, bins)
    top = 0 if lookback else kt - 1

    def step():
        y = F.pad(x, (0, 0, top, 0)) if top else x
        y = F.conv2d(y, w, b, padding=(0, 1), groups=groups)
        if separable:
            y = F.conv2d(y, pw, pb)
        y = F.batch_norm(y, mean, var, gamma, beta, training=False, eps=1e-5)
        return F.relu(y)

    with torch.no_grad():
        timer = timeit.Timer(step)
        loops, _ = timer.autorange()
        return min(timer.repeat(7, loops)) / loops * 1e6


def main():
    print(f"torch {torch.__version__}, threads {torch.get_num_threads()}")
    for bins, kt, separable, lookback in CASES:
        us = step_us(bins, kt, separable, lookback)
        print(f"torch conv2d_norm_act bins={bins:3d} kt={kt} separable={separable} lookback={lookback}: {us:7.1f} us")
    for bench in sys.argv[1:]:
        sys.stdout.flush()
        subprocess.run([bench, "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"], check=True)


if __name__ == "__main__":
    main()
