"""PyTorch's nn.GRU, one thread, on the shapes of gru_bench: one step at batch 1.

Usage: python3 bench/gru_torch.py [path/to/gru_bench]
Input [1, 1, H] batch first, one layer, input size = hidden size = H, the state carried
from step to step, under torch.inference_mode(). Given the path of the C++ benchmark it
runs it afterwards, so both sets of figures come from the same run on the same machine.
"""

import subprocess
import sys
import timeit

import torch

HIDDEN_SIZES = [64, 256, 512]
MIN_SECONDS = 0.5
REPEATS = 7


def step_seconds(hidden: int) -> float:
    torch.manual_seed(0)
    gru = torch.nn.GRU(hidden, hidden, num_layers=1, batch_first=True).eval()
    x = torch.randn(1, 1, hidden)
    state = [torch.zeros(1, 1, hidden)]

    def step() -> None:
        _, state[0] = gru(x, state[0])

    with torch.inference_mode():
        timer = timeit.Timer(step)
        number, _ = timer.autorange()
        number = max(number, int(number * MIN_SECONDS / 0.2))
        return min(timer.repeat(repeat=REPEATS, number=number)) / number


def main() -> None:
    torch.set_num_threads(1)
    print(f"torch {torch.__version__}, threads={torch.get_num_threads()}")
    for hidden in HIDDEN_SIZES:
        seconds = step_seconds(hidden)
        flops = 2.0 * 2 * hidden * 3 * hidden
        print(f"torch nn.GRU step H={hidden:4d}: {seconds * 1e6:8.2f} us/step {flops / seconds / 1e9:7.2f} GFLOP/s")
    for bench in sys.argv[1:]:
        sys.stdout.flush()
        subprocess.run([bench], check=True)


if __name__ == "__main__":
    main()
