"""TitaNet speaker-embedding models (`ModelNetwork` variant 6 with `Enrollment`
metadata) with seeded random weights, generated on demand and never committed.

    python3 -m tools.nuvmodel.titanet write OUT [--frames N] [--fft N] [--seed N]
        [--omit FIELD]... [--tag FIELD=T]... [--small-tensors] [--stack BYTES] [--heap BYTES]

The network's layer sizes are its own (80 mel bands, five encoder blocks of
1024 and 3072 channels, attention 9216 -> 128 -> 3072, projection 6144 -> 192),
so every working model is full size: about 21 million weights, 84 MB. What a
test may vary is the transform (`--fft`, F = fft / 2 + 1 bins), the longest
enrollment (`--frames`, the metadata's input_frames) and the arena sizes, which
are derived from both (`arena_sizes`).

Weights, in the layouts the network reads:
- mel filterbank [1, 80, F]: triangular filters on the mel scale;
- convolutions [out, (in / groups) * k] (PyTorch's [out, in / groups, k]),
  biases [out];
- linear layers [in, out] (the transpose of nn.Linear's), biases [out];
- batch normalisations: weight, bias, running mean, running variance [C].

Invalid trees for the failure tests: `--omit` leaves an optional slot absent
(`block2`, `block1.conv1`, `block1.residual`), `--tag` writes another tag byte
into it, and `--small-tensors` makes every tensor a single value (the tree
decodes; building or running the network then fails on the shapes); `--stack`
and `--heap` replace the arena sizes.
"""

from __future__ import annotations

import math
import sys
from dataclasses import dataclass, field

import numpy as np

from .arenas import ArenaSizes, slot
from .container import network_model_file, write_model_file
from .dfn import ArrayTensor
from .metadata import Enrollment, StftConfig
from .network import TITANET
from .records import DataRegion
from .writer import Writer

MELS = 80
EMBEDDING = 192
ATTENTION = 128
SE_REDUCTION = 8
# (in_channels, out_channels, repeat, kernel_size, residual) of the five blocks.
BLOCKS = (
    (80, 1024, 1, 3, False),
    (1024, 1024, 3, 7, True),
    (1024, 1024, 3, 11, True),
    (1024, 1024, 3, 15, True),
    (1024, 3072, 1, 1, False),
)
ENCODER_CHANNELS = BLOCKS[-1][1]


@dataclass
class TitaNetSizes:
    """The model's transform and the longest enrollment its runner takes."""

    sample_rate: int = 16000
    fft_size: int = 512
    window_size: int = 400
    hop_size: int = 160
    input_frames: int = 300
    further_sizes: tuple[int, int, int] = (0, 0, 0)

    @property
    def bins(self) -> int:
        return self.fft_size // 2 + 1


@dataclass
class TreeOptions:
    """Deviations from a valid tree: slots left absent, slots with another tag byte,
    and single-value tensors throughout."""

    omit: set[str] = field(default_factory=set)
    tags: dict[str, int] = field(default_factory=dict)
    small_tensors: bool = False


# ---- mel filterbank


def mel_filterbank(bins: int, sample_rate: int, mels: int = MELS) -> np.ndarray:
    """[1, mels, bins]: triangles between mel-spaced centres from 0 Hz to Nyquist
    (HTK mel scale), each peaking at 1."""
    to_mel = lambda f: 2595.0 * np.log10(1.0 + f / 700.0)  # noqa: E731
    to_hz = lambda m: 700.0 * (10.0 ** (m / 2595.0) - 1.0)  # noqa: E731
    edges = to_hz(np.linspace(0.0, to_mel(sample_rate / 2), mels + 2))
    freqs = np.linspace(0.0, sample_rate / 2, bins)
    bank = np.zeros((mels, bins))
    for m in range(mels):
        low, centre, high = edges[m], edges[m + 1], edges[m + 2]
        rising = (freqs - low) / max(centre - low, 1e-9)
        falling = (high - freqs) / max(high - centre, 1e-9)
        bank[m] = np.clip(np.minimum(rising, falling), 0.0, None)
    return bank.astype(np.float32)[None]


# ---- the tree


class _Tree:
    """Writes the tree field by field into a Writer, its tensors into a data region."""

    def __init__(self, w: Writer, region: DataRegion, rng: np.random.Generator, options: TreeOptions) -> None:
        self.w, self.region, self.rng, self.options = w, region, rng, options

    def tensor(self, array: np.ndarray) -> None:
        if self.options.small_tensors:
            array = np.ones((1,), np.float32)
        ArrayTensor(array=array).write(self.w, self.region)

    def uniform(self, shape, bound: float) -> np.ndarray:
        if self.options.small_tensors:
            return np.ones((1,), np.float32)
        return self.rng.uniform(-bound, bound, size=shape).astype(np.float32)

    def pair(self, n_out: int, row: int, fan_in: int, transpose: bool = False) -> None:
        """A weight and bias pair: [out, row], or [row, out] for a linear layer."""
        bound = 1.0 / math.sqrt(max(fan_in, 1))
        self.tensor(self.uniform((row, n_out) if transpose else (n_out, row), bound))
        self.w.u8(1)
        self.tensor(self.uniform((n_out,), bound))

    def batch_norm(self, n: int) -> None:
        # weight, bias, running mean, running variance
        for low, high in ((0.5, 1.5), (-0.2, 0.2), (-0.2, 0.2), (0.5, 1.5)):
            self.tensor(self.rng.uniform(low, high, size=(n,)).astype(np.float32))

    def slot(self, name: str) -> bool:
        """Writes the tag of an optional slot; True when its record follows."""
        if name in self.options.tags:
            self.w.u8(self.options.tags[name])
            return False
        present = name not in self.options.omit
        self.w.u8(1 if present else 0)
        return present

    def block(self, index: int) -> None:
        n_in, n_out, repeat, kernel, residual = BLOCKS[index]
        self.w.size(0)  # spare size
        for j in range(3):
            # Slots beyond the repeat count stay absent, as a trained model leaves them.
            if j >= repeat:
                self.w.u8(0)
                continue
            if not self.slot(f"block{index}.conv{j}"):
                continue
            width = n_in if j == 0 else n_out
            self.pair(width, kernel, kernel)  # depthwise [I, k]
            self.pair(n_out, width, width)  # pointwise [C, I]
            self.batch_norm(n_out)
        hidden = n_out // SE_REDUCTION
        self.pair(hidden, n_out, n_out, transpose=True)
        self.pair(n_out, hidden, hidden, transpose=True)
        if residual and self.slot(f"block{index}.residual"):
            self.pair(n_out, n_in, n_in)
            self.batch_norm(n_out)
        elif not residual:
            self.w.u8(0)

    def write(self, bins: int, sample_rate: int) -> None:
        self.w.enum(TITANET)
        bank = mel_filterbank(bins, sample_rate)
        self.tensor(bank)
        self.w.size(0)  # spare size
        for index in range(len(BLOCKS)):
            if self.slot(f"block{index}"):
                self.block(index)
        self.pair(ATTENTION, 3 * ENCODER_CHANNELS, 3 * ENCODER_CHANNELS)
        self.batch_norm(ATTENTION)
        self.pair(ENCODER_CHANNELS, ATTENTION, ATTENTION)
        self.batch_norm(2 * ENCODER_CHANNELS)
        self.pair(EMBEDDING, 2 * ENCODER_CHANNELS, 2 * ENCODER_CHANNELS)


@dataclass
class TitaNetNetwork:
    """The network field for `section`: writes the tree and fills `region`."""

    sizes: TitaNetSizes
    seed: int = 0
    options: TreeOptions = field(default_factory=TreeOptions)
    region: DataRegion = field(default_factory=DataRegion)
    INDEX = TITANET

    def write(self, w: Writer) -> None:
        self.region = DataRegion()
        _Tree(w, self.region, np.random.default_rng(self.seed), self.options).write(
            self.sizes.bins, self.sizes.sample_rate
        )


# ---- arenas


def arena_sizes(sizes: TitaNetSizes) -> ArenaSizes:
    """Arenas that hold one embedding of input_frames frames, with room to spare.

    Stack: the mel stage's power and mel matrices, or the attention's input
    [9216, L] above a block's residual copy. Heap: at most three [3072, L]
    sequences live at once (the encoder's output, the attention weights, a
    normalisation's output), plus the small tensors, each in a block of its own
    with an alignment gap."""
    frames, bins = sizes.input_frames, sizes.bins
    stack = max(slot(bins * frames) + slot(MELS * frames), slot(3 * ENCODER_CHANNELS * frames) + slot(1024 * frames))
    heap = 3 * slot(ENCODER_CHANNELS * frames) + 16 * slot(2 * ENCODER_CHANNELS)
    return ArenaSizes(state=0, stack=stack + 4096, heap=heap + 4096)


# ---- whole model files


def titanet_model_file(
    sizes: TitaNetSizes | None = None,
    *,
    seed: int = 0,
    options: TreeOptions | None = None,
    arenas: ArenaSizes | None = None,
    model_id: str = "titanet",
) -> bytes:
    sizes = sizes or TitaNetSizes()
    network = TitaNetNetwork(sizes, seed, options or TreeOptions())
    arenas = arenas or arena_sizes(sizes)
    metadata = Enrollment(
        stft=StftConfig(
            sample_rate=sizes.sample_rate,
            fft_size=sizes.fft_size,
            window_size=sizes.window_size,
            hop_size=sizes.hop_size,
        ),
        input_frames=sizes.input_frames,
        further_sizes=sizes.further_sizes,
    )
    return network_model_file(model_id, network, metadata, arenas)


def main(argv: list[str]) -> int:
    usage = (
        "usage: python3 -m tools.nuvmodel.titanet write OUT [--frames N] [--fft N] [--seed N]"
        " [--omit FIELD]... [--tag FIELD=T]... [--small-tensors] [--stack BYTES] [--heap BYTES]"
    )
    if len(argv) < 3 or argv[1] != "write":
        print(usage, file=sys.stderr)
        return 2
    sizes, options, seed = TitaNetSizes(), TreeOptions(), 0
    arena_override: dict[str, int] = {}
    args = iter(argv[3:])
    for arg in args:
        if arg == "--small-tensors":
            options.small_tensors = True
            continue
        value = next(args, None)
        if value is None:
            print(usage, file=sys.stderr)
            return 2
        if arg == "--frames":
            sizes.input_frames = int(value)
        elif arg == "--fft":
            sizes.fft_size = int(value)
            sizes.window_size = min(sizes.window_size, sizes.fft_size)
            sizes.hop_size = min(sizes.hop_size, sizes.window_size)
        elif arg == "--seed":
            seed = int(value)
        elif arg == "--omit":
            options.omit.add(value)
        elif arg == "--tag":
            name, tag = value.split("=")
            options.tags[name] = int(tag)
        elif arg in ("--stack", "--heap"):
            arena_override[arg[2:]] = int(value)
        else:
            print(usage, file=sys.stderr)
            return 2
    arenas = arena_sizes(sizes)
    for name, value in arena_override.items():
        setattr(arenas, name, value)
    write_model_file(argv[2], titanet_model_file(sizes, seed=seed, options=options, arenas=arenas))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
