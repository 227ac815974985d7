"""The fixture tool's tensor and parameter records: their bytes follow the format
description, checked against independent arithmetic (struct)."""

import struct

from tools.nuvmodel import (
    BadTag,
    DataRegion,
    Inline,
    Tensor,
    bad_tag_variants,
    data_region_offset,
    encode_record,
    model_file,
)
from tools.nuvmodel.records import Conv2dNormActParams, Conv2dParams, GroupedLinearParams, LinearParams


def test_region_tensor_record_bytes():
    region = DataRegion()
    region.add([9.0])
    section, expected = encode_record(Tensor([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], [2, 3]), region)
    # start 64 (the region aligns each tensor to 64 bytes), end 88, rank 2,
    # shape [1, 1, 2, 3], strides [6, 6, 3, 1]
    assert section == bytes([64, 88, 2, 1, 1, 2, 3, 6, 6, 3, 1])
    assert region.getvalue()[64:88] == struct.pack("<6f", 1, 2, 3, 4, 5, 6)
    assert expected["data_offset"] == 64 and expected["len"] == 6
    assert expected["dims"] == [1, 1, 2, 3] and expected["strides"] == [6, 6, 3, 1]


def test_inline_tensor_record_bytes_and_alignment():
    section, expected = encode_record(Tensor([1.0, 2.0, 3.0]), Inline(base=3))
    assert section == b"\x03" + struct.pack("<3f", 1, 2, 3) + bytes([1, 1, 1, 1, 3, 3, 3, 3, 1])
    assert expected["data_offset"] == 1
    # From an address of 1 modulo 4 only the three-byte count form aligns the data.
    section, expected = encode_record(Tensor([1.0]), Inline(base=1))
    assert section[:3] == b"\xfb\x01\x00" and expected["data_offset"] == 3


def test_optional_tags_and_bad_tags():
    section, expected = encode_record(LinearParams(Tensor([1.0]), BadTag(7)), DataRegion())
    assert section[-1] == 7 and expected["bias"] is None
    section, _ = encode_record(GroupedLinearParams(5), DataRegion())
    assert section == b"\x05" + bytes(8)  # nine bytes: groups and eight absent slots


def test_bad_tag_variants_reach_every_nested_slot_in_file_order():
    block = Conv2dNormActParams(Conv2dParams(Tensor([1.0]), Tensor([2.0])), None, None)
    paths = [(path, type_name) for path, _, type_name in bad_tag_variants(block)]
    assert paths == [
        ("conv.bias", "Option<Tensor>"),
        ("separable", "Option<Conv2dParams>"),
        ("norm", "Option<BatchNorm2dParams>"),
    ]
    assert block.conv.bias is not None  # the variants are copies


def test_data_region_lies_on_a_64_byte_boundary_of_the_file():
    region = DataRegion()
    region.add([1.5, 2.5])
    data = region.getvalue()
    for model_id in ("m", "a-longer-identifier"):
        buf = model_file(model_id, data=data)
        offset = data_region_offset(buf)
        assert offset % 64 == 0
        assert buf[offset:] == data
