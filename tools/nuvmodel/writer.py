"""Byte-level encoder for the .nuvmodel encodings.

Every method writes one value in the container's encoding and returns the
writer, so records read as a chain of calls. Each method takes overrides that
let a test write what a correct writer never would: longer varint forms,
invalid markers, any tag or flag byte, a wrong string length.
"""

from __future__ import annotations

import struct

MARKER_U16 = 251
MARKER_U32 = 252
MARKER_U64 = 253
MARKER_U128 = 254
MARKER_RESERVED = 255

_MARKER_PAYLOAD = {MARKER_U16: "<H", MARKER_U32: "<I", MARKER_U64: "<Q"}


def shortest_marker(value: int) -> int | None:
    """The marker of the shortest varint form of `value` (None: one byte)."""
    if value < 251:
        return None
    if value < 1 << 16:
        return MARKER_U16
    if value < 1 << 32:
        return MARKER_U32
    return MARKER_U64


def encode_varint(value: int, marker: int | None = None) -> bytes:
    """A varint; `marker` forces the form (251, 252, 253). None: shortest."""
    if value < 0 or value >= 1 << 64:
        raise ValueError(f"varint value out of range: {value}")
    if marker is None:
        marker = shortest_marker(value)
    if marker is None:
        if value >= 251:
            raise ValueError("single-byte form holds values below 251 only")
        return bytes([value])
    if marker not in _MARKER_PAYLOAD:
        raise ValueError(f"not a value-carrying marker: {marker}; use Writer.invalid_varint")
    fmt = _MARKER_PAYLOAD[marker]
    if value >= 1 << (8 * struct.calcsize(fmt)):
        raise ValueError(f"{value} does not fit the form of marker {marker}")
    return bytes([marker]) + struct.pack(fmt, value)


def f32_round(value: float) -> float:
    """The value a reader sees after the f32 round trip."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Writer:
    """Appends encoded values to a growing byte buffer."""

    def __init__(self) -> None:
        self._buf = bytearray()

    def getvalue(self) -> bytes:
        return bytes(self._buf)

    def __len__(self) -> int:
        return len(self._buf)

    # -- raw bytes and fixed-width integers
    def raw(self, data: bytes) -> Writer:
        self._buf += data
        return self

    def u8(self, value: int) -> Writer:
        self._buf.append(value)
        return self

    def u16(self, value: int) -> Writer:
        self._buf += struct.pack("<H", value)
        return self

    def u32(self, value: int) -> Writer:
        self._buf += struct.pack("<I", value)
        return self

    def u64(self, value: int) -> Writer:
        self._buf += struct.pack("<Q", value)
        return self

    # -- the container's encodings
    def flag(self, value: bool, *, byte: int | None = None) -> Writer:
        """A flag byte: 0 or 1, or any `byte` given."""
        return self.u8(byte if byte is not None else int(bool(value)))

    def varint(self, value: int, *, marker: int | None = None) -> Writer:
        """A 64-bit varint, shortest form unless `marker` forces one."""
        self._buf += encode_varint(value, marker)
        return self

    def varint32(self, value: int, *, marker: int | None = None) -> Writer:
        """A 32-bit varint. `marker=253` writes the 8-byte form a reader refuses."""
        if value >= 1 << 32:
            raise ValueError(f"not a 32-bit value: {value}")
        self._buf += encode_varint(value, marker)
        return self

    def invalid_varint(self, marker: int, payload: bytes = b"") -> Writer:
        """A raw marker byte (254, 255, ...) followed by `payload`."""
        self._buf.append(marker)
        self._buf += payload
        return self

    def size(self, value: int, *, marker: int | None = None) -> Writer:
        """Sizes and counts are 64-bit varints."""
        return self.varint(value, marker=marker)

    def f32(self, value: float) -> Writer:
        self._buf += struct.pack("<f", value)
        return self

    def string(self, text: str | bytes, *, length: int | None = None, marker: int | None = None) -> Writer:
        """Length varint then the bytes; `length` overrides the stored length."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        self.varint(len(data) if length is None else length, marker=marker)
        self._buf += data
        return self

    def enum(self, index: int, *, marker: int | None = None) -> Writer:
        """An enumeration's variant index (32-bit varint); the fields follow."""
        return self.varint32(index, marker=marker)

    def option(self, value, write_value, *, tag: int | None = None) -> Writer:
        """Tag 0 when `value` is None, else tag 1 and write_value(self, value).

        `tag` overrides the tag byte; the value is still written when present.
        """
        present = value is not None
        self.u8(tag if tag is not None else int(present))
        if present:
            write_value(self, value)
        return self

    def duration(
        self, seconds: int, nanoseconds: int, *, seconds_marker: int | None = None, nanos_marker: int | None = None
    ) -> Writer:
        self.varint(seconds, marker=seconds_marker)
        return self.varint32(nanoseconds, marker=nanos_marker)
