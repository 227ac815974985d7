"""Assembles .nuvmodel containers and corrupts them on purpose.

File layout: header_len (u16 LE, H), then H header bytes: magic, version,
payload_len, payload_crc, header_crc (varints), free bytes; then the payload:
section_len (u32 LE, S), the metadata section, zero padding up to a multiple of
64 from the file start, and the tensor data region. header_crc is the CRC-32
of the header bytes from the magic up to itself; payload_crc covers the whole
payload.
"""

from __future__ import annotations

import pathlib
import zlib
from dataclasses import dataclass

from .metadata import DefaultEnhancement
from .network import Passthrough
from .writer import Writer, encode_varint, shortest_marker

MAGIC = bytes([0x5B, 0xE2, 0x19, 0x8D, 0x64])
FORMAT_VERSION = 7
ALIGNMENT = 64


def crc32(data: bytes) -> int:
    return zlib.crc32(data) & 0xFFFFFFFF


def section(
    model_id: str | bytes = "m",
    *,
    network=None,
    metadata=None,
    state_arena_size: int = 0,
    stack_arena_size: int = 0,
    heap_arena_size: int = 0,
    id_length: int | None = None,
    arena_markers: tuple = (None, None, None),
    trailing: bytes = b"",
) -> bytes:
    """The metadata section: id, the three arena sizes, network, metadata."""
    w = Writer()
    w.string(model_id, length=id_length)
    w.size(state_arena_size, marker=arena_markers[0])
    w.size(stack_arena_size, marker=arena_markers[1])
    w.size(heap_arena_size, marker=arena_markers[2])
    (network if network is not None else Passthrough()).write(w)
    (metadata if metadata is not None else DefaultEnhancement()).write(w)
    w.raw(trailing)
    return w.getvalue()


def padding_length(header_len: int, section_len: int) -> int:
    return (ALIGNMENT - (header_len + 6 + section_len) % ALIGNMENT) % ALIGNMENT


def assemble(
    section_bytes: bytes,
    data: bytes = b"",
    *,
    magic: bytes = MAGIC,
    version: int = FORMAT_VERSION,
    version_marker: int | None = None,
    payload_len: int | None = None,
    payload_len_marker: int | None = None,
    payload_crc: int | None = None,
    payload_crc_marker: int | None = None,
    header_crc: int | None = None,
    header_crc_marker: int | None = None,
    header_fields: bytes | None = None,
    extra_header: bytes = b"",
    header_len: int | None = None,
    section_len: int | None = None,
    padding: bytes | None = None,
) -> bytes:
    """A container around `section_bytes` and the data region `data`.

    Every field may be overridden; the checksums are computed over what is
    actually written unless given. `header_fields` replaces everything after
    the magic up to the free bytes (for invalid varints). `padding` replaces
    the computed zero padding; `header_len` only changes the stored value.
    """
    varint32 = lambda v, m: encode_varint(v, m)  # noqa: E731 (markers may be invalid for 32 bits on purpose)

    # The header's length does not depend on the CRC values' size except
    # through their encodings, so lay the header out twice: first to learn H
    # for the padding, then with the final payload checksum.
    def header_bytes(payload: bytes, first_guess: bool = False) -> bytes:
        if header_fields is not None:
            return magic + header_fields + extra_header
        # A first guess takes checksums of the most likely width (5 bytes),
        # or 0 where a marker fixes the width anyway.
        guess = lambda marker: 0 if marker is not None else 0xFFFFFFFF  # noqa: E731
        computed_payload_crc = guess(payload_crc_marker) if first_guess else crc32(payload)
        before_crc = (
            magic
            + varint32(version, version_marker)
            + encode_varint(len(payload) if payload_len is None else payload_len, payload_len_marker)
            + varint32(computed_payload_crc if payload_crc is None else payload_crc, payload_crc_marker)
        )
        computed_header_crc = guess(header_crc_marker) if first_guess else crc32(before_crc)
        crc = computed_header_crc if header_crc is None else header_crc
        return before_crc + varint32(crc, header_crc_marker) + extra_header

    def payload_bytes(h: int) -> bytes:
        pad = bytes(padding_length(h, len(section_bytes))) if padding is None else padding
        stored_len = len(section_bytes) if section_len is None else section_len
        return stored_len.to_bytes(4, "little") + section_bytes + pad + data

    # Padding depends on the header's length, which depends on the checksums'
    # varint widths, which depend on the padding. Start from the likely
    # length and grow it until the fields fit; fill a shortfall with free
    # header bytes (never covered by a checksum).
    h = len(header_bytes(payload_bytes(0), first_guess=True))
    while True:
        payload = payload_bytes(h)
        header = header_bytes(payload)
        if len(header) <= h:
            header += bytes(h - len(header))
            break
        h = len(header)
    stored_header_len = len(header) if header_len is None else header_len
    return stored_header_len.to_bytes(2, "little") + header + payload


def model_file(
    model_id: str | bytes = "m", *, network=None, metadata=None, data: bytes = b"", **section_options
) -> bytes:
    """A valid container holding one model."""
    return assemble(section(model_id, network=network, metadata=metadata, **section_options), data)


def network_model_file(model_id: str, network, metadata, arenas) -> bytes:
    """A valid container around a network tree whose tensors go to its data region:
    writing the section fills `network.region`, which then follows the section.
    `arenas` gives the state, stack and heap sizes."""
    section_bytes = section(
        model_id,
        network=network,
        metadata=metadata,
        state_arena_size=arenas.state,
        stack_arena_size=arenas.stack,
        heap_arena_size=arenas.heap,
    )
    return assemble(section_bytes, network.region.getvalue())


def write_model_file(path: str | pathlib.Path, data: bytes) -> pathlib.Path:
    """Writes a model file's bytes to `path`, making its folders as needed."""
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


# ---- taking a container apart again (for fixing checksums after corruption)


def _read_varint(buf: bytes, pos: int) -> tuple[int, int, int]:
    """(value, position after, encoded length) of the varint at `pos`."""
    marker = buf[pos]
    if marker < 251:
        return marker, pos + 1, 1
    width = {251: 2, 252: 4, 253: 8}.get(marker)
    if width is None:
        raise ValueError(f"invalid varint marker {marker} at {pos}")
    value = int.from_bytes(buf[pos + 1 : pos + 1 + width], "little")
    return value, pos + 1 + width, 1 + width


@dataclass
class Layout:
    header_len: int
    payload_len: int
    payload_crc_offset: int
    payload_crc_width: int
    header_crc_offset: int
    header_crc_width: int

    @property
    def payload_offset(self) -> int:
        return 2 + self.header_len


def parse_layout(buf: bytes) -> Layout:
    h = int.from_bytes(buf[0:2], "little")
    pos = 2 + len(MAGIC)
    _, pos, _ = _read_varint(buf, pos)  # version
    payload_len, pos, _ = _read_varint(buf, pos)
    payload_crc_offset = pos
    _, pos, payload_crc_width = _read_varint(buf, pos)
    header_crc_offset = pos
    _, pos, header_crc_width = _read_varint(buf, pos)
    return Layout(h, payload_len, payload_crc_offset, payload_crc_width, header_crc_offset, header_crc_width)


def _patch_varint(buf: bytearray, offset: int, width: int, value: int) -> None:
    marker = {1: None, 3: 251, 5: 252, 9: 253}[width]
    buf[offset : offset + width] = encode_varint(value, marker)


def fix_crcs(data: bytes) -> bytes:
    """Recomputes both checksums in place, keeping every field's width.

    The payload checksum covers payload_len bytes from the payload start (as
    many as the file has); the header checksum covers the bytes before its
    field. Raises ValueError when the new header checksum's shortest form has
    another width than the stored field (then a reader would cover other
    bytes); choose another corruption in that rare case.
    """
    buf = bytearray(data)
    layout = parse_layout(buf)
    payload = bytes(buf[layout.payload_offset : layout.payload_offset + layout.payload_len])
    _patch_varint(buf, layout.payload_crc_offset, layout.payload_crc_width, crc32(payload))
    header_crc = crc32(bytes(buf[2 : layout.header_crc_offset]))
    if len(encode_varint(header_crc, shortest_marker(header_crc))) != layout.header_crc_width:
        raise ValueError("the new header checksum needs a varint of another width")
    _patch_varint(buf, layout.header_crc_offset, layout.header_crc_width, header_crc)
    return bytes(buf)


def corrupt(
    data: bytes,
    *,
    flip_bits: list[tuple[int, int]] = (),
    set_bytes: dict[int, bytes] | None = None,
    truncate: int = 0,
    append: bytes = b"",
    recompute_crcs: bool = False,
) -> bytes:
    """Applies the corruptions in this order: bit flips (offset, bit), byte
    overwrites {offset: bytes}, dropping `truncate` bytes at the end,
    appending; then, when asked, recomputes both checksums so that the checks
    behind them are reached."""
    buf = bytearray(data)
    for offset, bit in flip_bits:
        buf[offset] ^= 1 << bit
    for offset, replacement in (set_bytes or {}).items():
        buf[offset : offset + len(replacement)] = replacement
    if truncate:
        del buf[len(buf) - truncate :]
    buf += append
    return fix_crcs(bytes(buf)) if recompute_crcs else bytes(buf)


def section_offset(data: bytes) -> int:
    """File offset of the metadata section's first byte."""
    return 2 + int.from_bytes(data[0:2], "little") + 4


def data_region_offset(data: bytes) -> int:
    """File offset of the tensor data region: after the section and its padding,
    a multiple of 64 (the file is loaded 64-byte aligned)."""
    h = int.from_bytes(data[0:2], "little")
    s = int.from_bytes(data[2 + h : 6 + h], "little")
    return 6 + h + s + padding_length(h, s)
