"""The command line the preset fixture tools share:
`list | write PRESET OUT [--seed N] | catalogue OUTDIR | measure RUNNER_CHECK`."""

from __future__ import annotations

import sys
from collections.abc import Callable, Mapping


def preset_main(
    argv: list[str],
    module: str,
    presets: Mapping[str, object],
    list_row: Callable[[str], str],
    write: Callable[..., object],
    catalogue: Callable[[str], object],
    measure_arenas: Callable[[str], Mapping[str, object]],
) -> int:
    usage = (
        f"usage: python3 -m tools.nuvmodel.{module} list | write PRESET OUT [--seed N] | catalogue OUTDIR"
        " | measure RUNNER_CHECK"
    )
    if len(argv) >= 2 and argv[1] == "list":
        for name in presets:
            print(f"{name}\t{list_row(name)}")
        return 0
    if len(argv) in (4, 6) and argv[1] == "write":
        seed = int(argv[5]) if len(argv) == 6 and argv[4] == "--seed" else 0
        if argv[2] not in presets:
            print(f"unknown preset {argv[2]!r}; see `list`", file=sys.stderr)
            return 2
        write(argv[2], argv[3], seed)
        return 0
    if len(argv) == 3 and argv[1] == "catalogue":
        catalogue(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "measure":
        for name, marks in measure_arenas(argv[2]).items():
            print(f'    "{name}": {marks!r},')
        return 0
    print(usage, file=sys.stderr)
    return 2
