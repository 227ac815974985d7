"""The arena sizes a model file declares, the bytes an allocation takes in an
arena, and measuring the smallest arenas a model's C++ runner is made and runs in.

    measure_model_arenas(runner_check, names, model_file=..., bins=..., bound=...)

Each network module sizes its presets from marks measured this way (its
`CALIBRATED`) and any other sizes from an upper bound (its `arena_bound`).
"""

from __future__ import annotations

import dataclasses
import json
import pathlib
import subprocess
import tempfile
from dataclasses import dataclass

import numpy as np


@dataclass
class ArenaSizes:
    state: int
    stack: int
    heap: int

    def overridden(self, *, state: int | None = None, stack: int | None = None, heap: int | None = None) -> ArenaSizes:
        """A copy with each size given in place of this one's."""
        changes = {"state": state, "stack": stack, "heap": heap}
        return dataclasses.replace(self, **{name: value for name, value in changes.items() if value is not None})


def slot(elements: int) -> int:
    """Bytes an arena allocation of `elements` f32 can take: the data and at most
    one 64-byte alignment gap."""
    return 4 * elements + 64


def align64(size: int) -> int:
    """`size` rounded up to a 64-byte boundary, where each kept state starts."""
    return (size + 63) // 64 * 64


def measure_model_arenas(
    runner_check, names, *, model_file, bins, bound, extra=None, frames=None
) -> dict[str, ArenaSizes]:
    """The smallest arenas in which the C++ runner of each named model is made and
    runs: `model_file(name, arenas)` writes the model, `bins(name)` is its F,
    `bound(name)` arenas known to suffice, `extra(name, scratch)` more arguments of
    the check program, `frames(name)` the frames of spectra it gets (3 when not
    given).

    With generous arenas (the bound) the check program reports the state in use
    and the stack's high-water mark (a stack ends where its highest slot ended, so
    that mark is its need). The heap's high-water mark counts bytes in use, while a
    best-fit heap may need more room around the holes it leaves: its need is found
    by search from the mark up, the runner refusing any heap in which its trial
    step does not fit."""
    marks = {}
    with tempfile.TemporaryDirectory() as scratch:
        d = pathlib.Path(scratch)

        def run(name: str, arenas: ArenaSizes) -> dict | None:
            (d / "model.nuvmodel").write_bytes(model_file(name, arenas))
            count = frames(name) if frames is not None else 3
            np.random.default_rng(0).normal(size=(count, bins(name), 2)).astype(np.float32).tofile(d / "hops.f32")
            more = extra(name, d) if extra is not None else []
            done = subprocess.run(
                [str(runner_check), str(d / "model.nuvmodel"), str(d / "hops.f32"), str(d / "out.f32"), *more],
                capture_output=True,
                text=True,
            )
            return json.loads(done.stdout) if done.returncode == 0 else None

        for name in names:
            report = run(name, bound(name))
            if report is None:
                raise RuntimeError(f"{name} does not run in its bound arenas")
            state, stack, heap = report["state_used"], report["stack_high_water"], report["heap_high_water"]

            def fits(h, name=name, state=state, stack=stack):
                return run(name, ArenaSizes(state, stack, h)) is not None

            low, step = heap - 1, 64  # low never fits: the heap holds `heap` bytes at once
            while not fits(low + step):
                low, step = low + step, 2 * step
            high = low + step
            while high - low > 1:
                middle = (low + high) // 2
                low, high = (low, middle) if fits(middle) else (middle, high)
            marks[name] = ArenaSizes(state, stack, high)
    return marks
