"""The fixture tool itself: its encodings and corruptions do what the format
description says, checked against independent arithmetic (zlib, struct)."""

import struct
import zlib

import pytest

from tools.nuvmodel import MAGIC, Writer, assemble, corrupt, encode_varint, fix_crcs, model_file, parse_layout, section
from tools.nuvmodel.container import padding_length


@pytest.mark.parametrize(
    "value, marker, encoded",
    [
        (0, None, b"\x00"),
        (250, None, b"\xfa"),
        (251, None, b"\xfb\xfb\x00"),
        (65535, None, b"\xfb\xff\xff"),
        (65536, None, b"\xfc\x00\x00\x01\x00"),
        ((1 << 32) - 1, None, b"\xfc\xff\xff\xff\xff"),
        (1 << 32, None, b"\xfd" + struct.pack("<Q", 1 << 32)),
        (7, 251, b"\xfb\x07\x00"),
        (7, 252, b"\xfc\x07\x00\x00\x00"),
        (7, 253, b"\xfd" + struct.pack("<Q", 7)),
    ],
)
def test_varint_forms(value, marker, encoded):
    assert encode_varint(value, marker) == encoded


def test_varint_refuses_values_that_do_not_fit_the_form():
    with pytest.raises(ValueError):
        encode_varint(65536, 251)
    with pytest.raises(ValueError):
        Writer().varint32(1 << 32)


def test_writer_overrides():
    w = Writer().flag(True).flag(False, byte=7).option(None, None).option(1.5, lambda w, v: w.f32(v), tag=9)
    w.string("ab", length=10).invalid_varint(254, b"\x01")
    assert w.getvalue() == b"\x01\x07\x00\x09" + struct.pack("<f", 1.5) + b"\x0aab\xfe\x01"


def test_container_layout_and_checksums():
    data = bytes(range(100))
    sec = section("layout")
    buf = assemble(sec, data)
    h = int.from_bytes(buf[:2], "little")
    assert buf[2:7] == MAGIC
    layout = parse_layout(buf)
    assert layout.header_len == h
    assert len(buf) == 2 + h + layout.payload_len
    payload = buf[2 + h :]
    assert int.from_bytes(payload[:4], "little") == len(sec)
    assert payload[4 : 4 + len(sec)] == sec
    pad = padding_length(h, len(sec))
    assert (2 + h + 4 + len(sec) + pad) % 64 == 0
    assert payload[4 + len(sec) : 4 + len(sec) + pad] == bytes(pad)
    assert payload[4 + len(sec) + pad :] == data
    crc_field = buf[layout.payload_crc_offset : layout.payload_crc_offset + layout.payload_crc_width]
    assert crc_field == encode_varint(zlib.crc32(payload))
    header_crc_field = buf[layout.header_crc_offset : layout.header_crc_offset + layout.header_crc_width]
    assert header_crc_field == encode_varint(zlib.crc32(buf[2 : layout.header_crc_offset]))


def test_extra_header_bytes_change_neither_checksum():
    a = assemble(section("x"), extra_header=b"\xaa" * 5)
    b = assemble(section("x"), extra_header=b"\x55" * 5)
    layout = parse_layout(a)
    assert (
        a[: layout.header_crc_offset + layout.header_crc_width]
        == b[: layout.header_crc_offset + layout.header_crc_width]
    )
    assert a[2 + layout.header_len :] == b[2 + layout.header_len :]


def test_recomputing_checksums_after_a_corruption():
    valid = model_file("m", data=bytes(64))
    flipped = corrupt(valid, flip_bits=[(len(valid) - 1, 0)])
    fixed = corrupt(valid, flip_bits=[(len(valid) - 1, 0)], recompute_crcs=True)
    assert flipped[-1] == fixed[-1] == 1
    assert fixed != flipped
    assert fix_crcs(fixed) == fixed
    assert fix_crcs(flipped) == fixed
    assert fix_crcs(valid) == valid
