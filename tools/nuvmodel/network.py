"""Network parameter trees (the ModelNetwork enumeration).

Each network is a record with `INDEX` and `write(writer)`; architectures with
tensors and sub-records join here as their encoders are written.
"""

from __future__ import annotations

from dataclasses import dataclass

from .writer import Writer

SORVANT_CRNN = 0
PASSTHROUGH = 1
DFN = 2
DFN_VAD = 3
FAST_ENHANCER = 4
LUMEQ_UNET = 5
TITANET = 6


@dataclass
class Passthrough:
    INDEX = PASSTHROUGH

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)

    def expected(self) -> dict:
        return {"kind": "Passthrough"}


@dataclass
class RawNetwork:
    """Any variant index followed by arbitrary bytes (for invalid trees)."""

    index: int
    body: bytes = b""
    marker: int | None = None

    def write(self, w: Writer) -> None:
        w.enum(self.index, marker=self.marker).raw(self.body)
