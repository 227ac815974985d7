"""A catalogue of tensor, layer and block parameter records with what a reader must
make of each, decoded on their own (outside a container).

    python3 -m tools.nuvmodel.record_cases OUTFILE

writes OUTFILE, a JSON list of cases:
  {"name", "decoder": the record type to decode,
   "section": hex bytes of the record,
   "region": hex bytes of the tensor data region, or null for inline tensors,
   "section_base": the section's first byte's address modulo 64,
   "record": the decoded record, or "error": the decode error (kind and fields)}.
A decoded record must consume the whole section. Tensors are given as
{"form", "data_offset" (bytes from the region's start, or the section's start when
inline), "len", "rank", "dims", "strides", "values"}.
"""

from __future__ import annotations

import json
import sys
from collections.abc import Callable

from .decode_errors import end_of_data, other, unexpected_variant
from .records import (
    TENSOR_ALIGNMENT,
    TENSOR_BYTE_LENGTH,
    TENSOR_OFFSETS,
    TENSOR_RANK,
    TENSOR_REACH,
    TENSOR_STRIDE,
    UPSAMPLE_TRANSPOSED,
    AttentionPoolConfig,
    AttentionPoolParams,
    BadTag,
    BatchNorm1dParams,
    BatchNorm2dParams,
    Conv1dParams,
    Conv2dNormActParams,
    Conv2dParams,
    DataRegion,
    DfnEncoderParams,
    DfnVadConfig,
    GroupedLinearParams,
    GruLayerParams,
    GruParams,
    Inline,
    LayerNormParams,
    LinearParams,
    OptionalRecord,
    SpeakerFusionConfig,
    SqueezedGruParams,
    Tensor,
    UnetEncoderStageParams,
    UpsampleConv,
    VadDecoderParams,
    bad_tag_variants,
)
from .writer import MARKER_RESERVED, MARKER_U16, MARKER_U64, MARKER_U128, Writer

STRIDE_LIMIT = 1 << 63
INLINE_COUNT_LIMIT = 1 << 62


# ---- small parameter records with distinct values


class Values:
    """Successive distinct, exactly representable values."""

    def __init__(self) -> None:
        self._next = 0

    def take(self, count: int) -> list[float]:
        out = [(self._next + i) * 0.25 - 8.0 for i in range(count)]
        self._next += count
        return out


def _product(shape) -> int:
    n = 1
    for e in shape:
        n *= e
    return n


class Params:
    """Builders of filled records; `full` puts a record in every optional slot."""

    def __init__(self) -> None:
        self.values = Values()

    def tensor(self, *shape: int) -> Tensor:
        return Tensor(self.values.take(_product(shape)), list(shape))

    def linear(self, n_in: int = 2, n_out: int = 3, bias: bool = True, kind=LinearParams):
        return kind(self.tensor(n_in, n_out), self.tensor(n_out) if bias else None)

    def conv2d(self, bias: bool = True) -> Conv2dParams:
        return Conv2dParams(self.tensor(2, 1, 1, 3), self.tensor(2) if bias else None)

    def batch_norm(self, kind=BatchNorm2dParams, channels: int = 2):
        return kind(*(self.tensor(channels) for _ in range(4)))

    def conv_block(self, full: bool = True) -> Conv2dNormActParams:
        return Conv2dNormActParams(self.conv2d(), self.conv2d() if full else None, self.batch_norm() if full else None)

    def grouped(self, present: int = 8, groups: int | None = None) -> GroupedLinearParams:
        layers = [self.linear(1, 2) if g < present else None for g in range(8)]
        return GroupedLinearParams(present if groups is None else groups, layers)

    def gru_layer(self, bias: bool = True, hidden: int = 1) -> GruLayerParams:
        return GruLayerParams(
            self.tensor(2, 3 * hidden),
            self.tensor(hidden, 3 * hidden),
            self.tensor(3 * hidden) if bias else None,
            self.tensor(3 * hidden) if bias else None,
        )

    def gru(self, present: int = 4) -> GruParams:
        return GruParams(present, [self.gru_layer() if k < present else None for k in range(4)])

    def squeezed(self, full: bool = True) -> SqueezedGruParams:
        return SqueezedGruParams(
            self.grouped(8 if full else 2), self.gru(4 if full else 1), self.grouped(8 if full else 2) if full else None
        )

    def encoder(self, full: bool = True) -> DfnEncoderParams:
        return DfnEncoderParams(
            [self.conv_block(full) for _ in range(4)],
            [self.conv_block(full) for _ in range(2)],
            self.grouped(8 if full else 1),
            self.squeezed(full),
        )

    def vad_decoder(self, full: bool = True) -> VadDecoderParams:
        return VadDecoderParams(
            self.conv_block(full),
            self.linear(3, 1),
            self.linear(2, 1),
            4 if full else 0,
            [self.conv_block(full) if full else None for _ in range(4)],
        )

    def attention_pool(self, full: bool = True) -> AttentionPoolParams:
        return AttentionPoolParams(
            self.tensor(4) if full else None,
            self.tensor(4) if full else None,
            self.linear(4, 1),
            17,
            [self.linear(4, 4) if full else None for _ in range(3)],
            self.linear(4, 7),
        )

    def unet_stage(self) -> UnetEncoderStageParams:
        return UnetEncoderStageParams(self.conv2d(), self.batch_norm(), self.conv2d(bias=False), self.batch_norm())


# ---- the catalogue


class Catalogue:
    def __init__(self) -> None:
        self.cases: list[dict] = []

    def _add(self, name: str, decoder: str, section: bytes, region, base: int, outcome: dict) -> None:
        if any(c["name"] == name for c in self.cases):
            raise ValueError(f"duplicate case {name}")
        self.cases.append(
            {
                "name": name,
                "decoder": decoder,
                "section": section.hex(),
                "region": None if region is None else region.getvalue().hex(),
                "section_base": base,
                **outcome,
            }
        )

    def record(
        self,
        name: str,
        record,
        *,
        region: DataRegion | None = None,
        inline: Inline | None = None,
        decoder: str | None = None,
    ) -> None:
        """A record that decodes; by default its tensors go to a fresh data region."""
        where = inline if inline is not None else (region if region is not None else DataRegion())
        w = Writer()
        expected = record.encode(w, where)
        self._add(
            name,
            decoder or record.DECODER,
            w.getvalue(),
            where if inline is None else None,
            inline.base if inline else 0,
            {"record": expected},
        )

    def failure(
        self,
        name: str,
        record,
        error: dict,
        *,
        region: DataRegion | None = None,
        inline: Inline | None = None,
        decoder: str | None = None,
        edit: Callable[[bytes], bytes] | None = None,
    ) -> None:
        """A record that fails with `error`; `edit` changes the written bytes."""
        where = inline if inline is not None else (region if region is not None else DataRegion())
        w = Writer()
        record.encode(w, where)
        section = edit(w.getvalue()) if edit else w.getvalue()
        self._add(
            name,
            decoder or record.DECODER,
            section,
            where if inline is None else None,
            inline.base if inline else 0,
            {"error": error},
        )

    def raw(
        self, name: str, decoder: str, section: bytes, outcome: dict, *, region: DataRegion | None = None, base: int = 0
    ) -> None:
        self._add(name, decoder, section, region, base, outcome)


def _region_with(byte_count: int) -> DataRegion:
    region = DataRegion()
    region.add_bytes(bytes(range(byte_count)))
    return region


def tensor_cases(c: Catalogue) -> None:
    """The tensor record: both forms and every check, in the reader's order."""
    c.record("tensor_vector", Tensor([1.5, -2.0, 3.25]))
    c.record("tensor_matrix", Tensor([float(i) for i in range(6)], [2, 3]))
    c.record("tensor_transposed_view", Tensor([float(i) for i in range(6)], [3, 2], [1, 3]))
    c.record("tensor_rank_4", Tensor([float(i) for i in range(24)], [1, 2, 3, 4]))
    c.record("tensor_broadcast_stride_0", Tensor([7.0], [4], [0]))
    region = DataRegion()
    region.add([9.0] * 16)  # the tensor below starts after this block
    c.record("tensor_at_offset_64", Tensor([1.0, 2.0]), region=region)
    region = DataRegion(alignment=4)
    region.add([9.0])
    c.record("tensor_at_offset_4", Tensor([1.0, 2.0]), region=region)
    c.record("tensor_empty_in_empty_region", Tensor([], [0], start=0, end=0), region=DataRegion())
    c.record("tensor_empty_axis_with_huge_stride", Tensor([], [0, 5], [STRIDE_LIMIT - 1, 1]))
    c.record("tensor_stride_limit_minus_one_on_extent_1", Tensor([1.0, 2.0, 3.0], [1, 3], [STRIDE_LIMIT - 1, 1]))
    c.record("tensor_reach_one_below_len", Tensor([0.0] * 6, [2, 3], [3, 1]))
    c.record(
        "tensor_leading_entry_ignored", Tensor([1.0, 2.0, 3.0, 4.0], rank=2, dims4=[7, 1, 2, 2], strides4=[4, 4, 2, 1])
    )
    c.record(
        "tensor_leading_zero_within_reach",
        Tensor([1.0, 2.0, 3.0, 4.0], rank=2, dims4=[0, 1, 2, 2], strides4=[4, 4, 2, 1]),
    )

    # Offsets, byte length and alignment, checked in this order before the geometry.
    region16 = lambda: _region_with(16)  # noqa: E731
    c.failure("tensor_end_past_region", Tensor([], [1], start=0, end=17), other(TENSOR_OFFSETS), region=region16())
    c.failure("tensor_end_one_past_region", Tensor([], [1], start=12, end=20), other(TENSOR_OFFSETS), region=region16())
    c.failure("tensor_start_past_region", Tensor([], [0], start=20, end=20), other(TENSOR_OFFSETS), region=region16())
    c.failure("tensor_start_after_end", Tensor([], [1], start=8, end=4), other(TENSOR_OFFSETS), region=region16())
    c.failure(
        "tensor_start_6_end_5_offsets_first", Tensor([], [1], start=6, end=5), other(TENSOR_OFFSETS), region=region16()
    )
    c.failure(
        "tensor_offsets_beyond_u32",
        Tensor([], [1], start=1 << 40, end=(1 << 40) + 4),
        other(TENSOR_OFFSETS),
        region=region16(),
    )
    c.failure("tensor_byte_length_2", Tensor([], [1], start=4, end=6), other(TENSOR_BYTE_LENGTH), region=region16())
    c.failure("tensor_misaligned_start_2", Tensor([], [1], start=2, end=6), other(TENSOR_ALIGNMENT), region=region16())
    c.failure(
        "tensor_misaligned_start_1_before_rank_check",
        Tensor([], [1], start=1, end=5, rank=0),
        other(TENSOR_ALIGNMENT),
        region=region16(),
    )

    # The geometry.
    c.failure("tensor_rank_0", Tensor([1.0], rank=0), other(TENSOR_RANK))
    c.failure("tensor_rank_5", Tensor([1.0], rank=5), other(TENSOR_RANK))
    c.failure("tensor_rank_max", Tensor([1.0], rank=(1 << 64) - 1), other(TENSOR_RANK))
    c.failure("tensor_stride_2_63", Tensor([1.0], [1], [STRIDE_LIMIT]), other(TENSOR_STRIDE))
    c.failure(
        "tensor_leading_stride_2_63",
        Tensor([1.0], rank=1, dims4=[1, 1, 1, 1], strides4=[STRIDE_LIMIT, 1, 1, 1]),
        other(TENSOR_STRIDE),
    )
    c.failure("tensor_stride_max_on_empty_axis", Tensor([], [0], [(1 << 64) - 1]), other(TENSOR_STRIDE))
    c.failure("tensor_reach_equal_to_len", Tensor([0.0] * 5, [2, 3], [3, 1]), other(TENSOR_REACH))
    c.failure("tensor_shape_beyond_len", Tensor([0.0] * 3, [4]), other(TENSOR_REACH))
    c.failure("tensor_no_data_one_element", Tensor([], [1]), other(TENSOR_REACH))
    c.failure("tensor_transposed_beyond_len", Tensor([0.0] * 5, [3, 2], [1, 3]), other(TENSOR_REACH))
    # Wrapping arithmetic would see these reach element 0 or 1.
    c.failure("tensor_product_overflow", Tensor([0.0], [(1 << 32) + 1], [1 << 32]), other(TENSOR_REACH))
    c.failure(
        "tensor_sum_overflow",
        Tensor([0.0, 0.0], [2, 2, 2], [STRIDE_LIMIT - 1, STRIDE_LIMIT - 1, 3]),
        other(TENSOR_REACH),
    )
    c.failure(
        "tensor_extent_max",
        Tensor([0.0], rank=1, dims4=[1, 1, 1, (1 << 64) - 1], strides4=[1, 1, 1, 1]),
        other(TENSOR_REACH),
    )
    # A zero shape entry before the rank does not make the tensor empty.
    c.failure(
        "tensor_leading_zero_beyond_rank",
        Tensor([0.0] * 5, rank=2, dims4=[0, 1, 3, 4], strides4=[12, 12, 4, 1]),
        other(TENSOR_REACH),
    )
    c.failure(
        "tensor_leading_zeros_rank_1",
        Tensor([0.0], rank=1, dims4=[0, 0, 0, 9], strides4=[0, 0, 0, 1]),
        other(TENSOR_REACH),
    )

    # Running out of bytes and bad varints inside the record.
    c.failure("tensor_cut_in_strides", Tensor([1.0, 2.0]), end_of_data(1), edit=lambda b: b[:-1])
    c.failure("tensor_cut_after_end", Tensor([1.0, 2.0]), end_of_data(1), edit=lambda b: b[:2])
    c.failure(
        "tensor_cut_in_start_varint",
        Tensor([1.0], start=0, end=4),
        end_of_data(2),
        region=_region_with(4),
        edit=lambda b: bytes([MARKER_U16])[:1],
    )
    c.raw(
        "tensor_rank_marker_128_bits",
        "Tensor",
        Writer().varint(0).varint(4).invalid_varint(MARKER_U128, bytes(16)).getvalue(),
        {"error": {"kind": "InvalidInteger", "announced_width": "128 bits"}},
        region=_region_with(4),
    )
    c.raw(
        "tensor_start_marker_reserved",
        "Tensor",
        bytes([MARKER_RESERVED]) + bytes(8),
        {"error": {"kind": "InvalidInteger", "announced_width": "reserved"}},
        region=_region_with(4),
    )

    # Inline data, without a data region.
    c.record("inline_three_elements", Tensor([1.0, 2.0, 3.0]), inline=Inline(base=3))
    c.record("inline_longer_count_form_aligns", Tensor([1.0, 2.0, 3.0]), inline=Inline(base=1))
    c.record("inline_empty", Tensor([], [0]), inline=Inline(base=3))
    c.record(
        "inline_matrix_64_bit_count",
        Tensor([1.0, 2.0, 3.0, 4.0], [2, 2], count_marker=MARKER_U64),
        inline=Inline(base=3),
    )
    c.failure("inline_misaligned", Tensor([1.0, 2.0, 3.0]), other(TENSOR_ALIGNMENT), inline=Inline(base=0))
    c.failure("inline_misaligned_empty", Tensor([], [0]), other(TENSOR_ALIGNMENT), inline=Inline(base=2))
    c.failure(
        "inline_count_2_62", Tensor([], [1], count=INLINE_COUNT_LIMIT), {"kind": "TooLarge"}, inline=Inline(base=3)
    )
    c.failure("inline_count_max", Tensor([], [1], count=(1 << 64) - 1), {"kind": "TooLarge"}, inline=Inline(base=3))
    below = INLINE_COUNT_LIMIT - 1
    c.raw(
        "inline_count_below_limit_beyond_section",
        "Tensor",
        Writer().varint(below).getvalue() + bytes(7),
        {"error": end_of_data(4 * below - 7)},
        base=3,
    )
    c.failure("inline_data_cut", Tensor([1.0, 2.0]), end_of_data(5), inline=Inline(base=3), edit=lambda b: b[:4])
    c.failure("inline_geometry_checked", Tensor([1.0, 2.0], [3]), other(TENSOR_REACH), inline=Inline(base=3))


def layer_cases(c: Catalogue) -> None:
    p = Params()
    c.record("linear_with_bias", p.linear())
    c.record("linear_without_bias", p.linear(bias=False))
    c.record("linear_transposed_weight", LinearParams(Tensor(p.values.take(6), [2, 3], [1, 2]), p.tensor(3)))
    c.record("conv2d_with_bias", p.conv2d())
    c.record("conv1d_with_bias", p.linear(4, 3, kind=Conv1dParams))
    c.record("batch_norm_2d", p.batch_norm())
    c.record("batch_norm_1d", p.batch_norm(BatchNorm1dParams, 5))
    c.record("layer_norm_both", LayerNormParams(p.tensor(4), p.tensor(4)))
    c.record("layer_norm_neither", LayerNormParams())
    c.record("layer_norm_shift_only", LayerNormParams(None, p.tensor(4)))
    shared = DataRegion()
    start, end = shared.add([1.0, 2.0])
    same = lambda: Tensor([], [2], start=start, end=end)  # noqa: E731
    c.record("batch_norm_shares_one_range", BatchNorm2dParams(same(), same(), same(), same()), region=shared)

    c.failure("linear_bias_tag_2", LinearParams(p.tensor(2), BadTag(2)), unexpected_variant("Option<Tensor>", 0, 1, 2))
    c.failure(
        "linear_bias_tag_255", LinearParams(p.tensor(2), BadTag(255)), unexpected_variant("Option<Tensor>", 0, 1, 255)
    )
    c.failure(
        "linear_bias_outside_region",
        LinearParams(p.tensor(2), Tensor([], [1], start=0, end=1 << 20)),
        other(TENSOR_OFFSETS),
    )
    c.failure("linear_weight_rank_0", LinearParams(Tensor([1.0], rank=0)), other(TENSOR_RANK))
    bn = p.batch_norm()
    bn.running_mean = Tensor([1.0], [2])
    c.failure("batch_norm_third_tensor_fails", bn, other(TENSOR_REACH))
    c.failure("batch_norm_cut_in_fourth", p.batch_norm(), end_of_data(1), edit=lambda b: b[:-1])
    c.failure(
        "layer_norm_scale_tag_2", LayerNormParams(BadTag(2), p.tensor(4)), unexpected_variant("Option<Tensor>", 0, 1, 2)
    )
    c.failure(
        "layer_norm_shift_tag_2", LayerNormParams(p.tensor(4), BadTag(2)), unexpected_variant("Option<Tensor>", 0, 1, 2)
    )

    # Inline forms: tensors one after the other keep the parity of their counts'
    # addresses, so a quad aligns every tensor through its count's varint form.
    c.record("inline_batch_norm", p.batch_norm(BatchNorm1dParams, 3), inline=Inline(base=3))
    c.record("inline_linear_without_bias", p.linear(bias=False), inline=Inline(base=3))


def settings_cases(c: Catalogue) -> None:
    for index, _ in enumerate(("ReLU", "LeakyReLU", "GELU", "Sigmoid", "SiLU", "Tanh", "Linear")):
        c.raw(f"activation_{index}", "Activation", Writer().enum(index).getvalue(), {"record": index})
    c.raw("activation_long_form", "Activation", Writer().enum(5, marker=MARKER_U16).getvalue(), {"record": 5})
    c.raw(
        "activation_7", "Activation", Writer().enum(7).getvalue(), {"error": unexpected_variant("Activation", 0, 6, 7)}
    )
    c.raw(
        "activation_64_bit_marker",
        "Activation",
        Writer().enum(1, marker=MARKER_U64).getvalue(),
        {"error": {"kind": "InvalidInteger", "announced_width": "64 bits"}},
    )
    c.raw("optional_activation_absent", "Option<Activation>", b"\x00", {"record": None})
    c.raw("optional_activation_present", "Option<Activation>", b"\x01\x03", {"record": 3})
    c.raw(
        "optional_activation_tag_2",
        "Option<Activation>",
        b"\x02\x03",
        {"error": unexpected_variant("Option<Activation>", 0, 1, 2)},
    )
    c.raw(
        "optional_activation_index_9",
        "Option<Activation>",
        b"\x01\x09",
        {"error": unexpected_variant("Activation", 0, 6, 9)},
    )
    c.raw("optional_usize_absent", "Option<usize>", b"\x00", {"record": None})
    c.raw("optional_usize_present", "Option<usize>", Writer().u8(1).size(70000).getvalue(), {"record": 70000})
    c.raw("optional_usize_tag_2", "Option<usize>", b"\x02", {"error": unexpected_variant("Option<usize>", 0, 1, 2)})
    c.raw(
        "optional_usize_triple",
        "OptionalUsizeTriple",
        Writer().u8(1).size(3).u8(0).u8(1).size(300).getvalue(),
        {"record": [3, None, 300]},
    )
    c.raw(
        "optional_usize_triple_third_tag_2",
        "OptionalUsizeTriple",
        b"\x00\x00\x02",
        {"error": unexpected_variant("Option<usize>", 0, 1, 2)},
    )
    c.raw("usize_pair", "SizePair", Writer().size(3).size(1 << 40).getvalue(), {"record": [3, 1 << 40]})
    c.raw("usize_pair_cut", "SizePair", Writer().size(3).getvalue(), {"error": end_of_data(1)})
    c.record("attention_pool_config", AttentionPoolConfig([64, None, 16], 1, 3, 0.5))
    c.record("attention_pool_config_no_hidden", AttentionPoolConfig([None, None, None], 6, 6, 2.0))
    c.failure(
        "attention_pool_config_output_activation_7",
        AttentionPoolConfig([None, None, None], 0, 7),
        unexpected_variant("Activation", 0, 6, 7),
    )
    c.failure(
        "attention_pool_config_hidden_tag_2",
        AttentionPoolConfig([1, BadTag(2), None]),
        unexpected_variant("Option<usize>", 0, 1, 2),
    )
    c.failure("attention_pool_config_temperature_cut", AttentionPoolConfig(), end_of_data(2), edit=lambda b: b[:-2])


def block_cases(c: Catalogue) -> None:
    p = Params()
    full = {
        "conv_block": p.conv_block(),
        "grouped_linear": p.grouped(),
        "gru": p.gru(),
        "squeezed_gru": p.squeezed(),
        "dfn_encoder": p.encoder(),
        "vad_decoder": p.vad_decoder(),
        "attention_pool": p.attention_pool(),
        "unet_stage": p.unet_stage(),
    }
    sparse = {
        "conv_block": p.conv_block(full=False),
        "grouped_linear": p.grouped(present=0, groups=5),
        "gru": p.gru(present=0),
        "squeezed_gru": p.squeezed(full=False),
        "dfn_encoder": p.encoder(full=False),
        "vad_decoder": p.vad_decoder(full=False),
        "attention_pool": p.attention_pool(full=False),
    }
    for name, record in full.items():
        c.record(f"{name}_full", record)
        c.failure(f"{name}_full_one_byte_short", record, end_of_data(1), edit=lambda b: b[:-1])
        for path, variant, type_name in bad_tag_variants(record):
            c.failure(f"{name}_tag_2_at_{path}", variant, unexpected_variant(type_name, 0, 1, 2))
    for name, record in sparse.items():
        c.record(f"{name}_sparse", record)

    # The edge cases of the block records.
    c.record("grouped_linear_two_of_eight", p.grouped(present=2, groups=2))
    c.record("gru_layers_0_and_1", p.gru(present=2))
    c.record("gru_layer_without_biases", GruParams(1, [p.gru_layer(bias=False), None, None, None]))
    c.record("gru_only_layer_3", GruParams(9, [None, None, None, p.gru_layer()]))
    c.record("conv_block_norm_without_separable", Conv2dNormActParams(p.conv2d(bias=False), None, p.batch_norm()))
    c.failure(
        "conv_block_norm_tag_2_after_two_pairs",
        Conv2dNormActParams(p.conv2d(), p.conv2d(), BadTag(2)),
        unexpected_variant("Option<BatchNorm2dParams>", 0, 1, 2),
    )
    three = p.vad_decoder(full=False)
    three.block_count = 3
    three.extra_blocks[0] = p.conv_block()
    c.record("vad_decoder_count_3_one_block", three)
    c.record(
        "attention_pool_without_norm",
        AttentionPoolParams(None, None, p.linear(4, 1), 0, [p.linear(4, 8), None, None], p.linear(8, 2)),
    )
    fifth_fails = p.encoder()
    fifth_fails.spec_blocks[0].conv.weight = Tensor([], [1], start=1 << 30, end=(1 << 30) + 4)
    c.failure("dfn_encoder_fifth_block_fails", fifth_fails, other(TENSOR_OFFSETS))
    c.failure(
        "squeezed_gru_output_tag_3",
        SqueezedGruParams(p.grouped(1), p.gru(1), BadTag(3)),
        unexpected_variant("Option<GroupedLinearParams>", 0, 1, 3),
    )
    c.failure(
        "gru_layer_tag_255_after_two",
        GruParams(4, [p.gru_layer(), p.gru_layer(), BadTag(255), None]),
        unexpected_variant("Option<GruLayerParams>", 0, 1, 255),
    )

    # The settings records of the DeepFilterNet family.
    c.record("dfn_vad_config", DfnVadConfig(7, 16, (1, 3), 2, 300))
    c.failure("dfn_vad_config_cut", DfnVadConfig(7, 16, (1, 3), 2, 300), end_of_data(1), edit=lambda b: b[:-1])
    c.record("optional_dfn_vad_config_absent", OptionalRecord(None, "Option<deep_filter_net::VadConfig>"))
    c.record(
        "optional_dfn_vad_config_present",
        OptionalRecord(DfnVadConfig(0, 8, (2, 2), 4, 0), "Option<deep_filter_net::VadConfig>"),
    )
    c.failure(
        "optional_dfn_vad_config_tag_2",
        OptionalRecord(BadTag(2), "Option<deep_filter_net::VadConfig>"),
        unexpected_variant("Option<deep_filter_net::VadConfig>", 0, 1, 2),
    )
    speaker = "Option<SpeakerFusionConfig>"
    c.record("speaker_fusion_absent", OptionalRecord(None, speaker))
    c.record("speaker_fusion_without_hidden", OptionalRecord(SpeakerFusionConfig(64, 192), speaker))
    c.record("speaker_fusion_with_hidden", OptionalRecord(SpeakerFusionConfig(64, 192, 256), speaker))
    c.failure("speaker_fusion_tag_2", OptionalRecord(BadTag(2), speaker), unexpected_variant(speaker, 0, 1, 2))
    c.failure(
        "speaker_fusion_hidden_tag_2",
        OptionalRecord(SpeakerFusionConfig(64, 192, BadTag(2)), speaker),
        unexpected_variant("Option<usize>", 0, 1, 2),
    )
    c.record("upsample_pixel_shuffle", UpsampleConv())
    c.record("upsample_transposed", UpsampleConv(UPSAMPLE_TRANSPOSED))
    c.record("upsample_transposed_long_form", UpsampleConv(UPSAMPLE_TRANSPOSED, marker=MARKER_U16))
    c.failure("upsample_2", UpsampleConv(2), unexpected_variant("UpsampleConv", 0, 1, 2))
    c.failure(
        "upsample_64_bit_marker",
        UpsampleConv(0, marker=MARKER_U64),
        {"kind": "InvalidInteger", "announced_width": "64 bits"},
    )


def catalogue() -> list[dict]:
    c = Catalogue()
    tensor_cases(c)
    layer_cases(c)
    settings_cases(c)
    block_cases(c)
    return c.cases


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "w", encoding="utf-8") as out:
        json.dump(catalogue(), out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
