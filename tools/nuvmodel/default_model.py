"""Writes the repository's default model: no network (Passthrough) with the
fixed default enhancement settings (48000 Hz, hop 480).

    python3 -m tools.nuvmodel.default_model OUT
"""

from __future__ import annotations

import sys

from .container import model_file, write_model_file
from .metadata import DefaultEnhancement
from .network import Passthrough


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: python3 -m tools.nuvmodel.default_model OUT", file=sys.stderr)
        return 2
    write_model_file(argv[1], model_file("default", network=Passthrough(), metadata=DefaultEnhancement()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
