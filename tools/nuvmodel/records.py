"""Tensor records and the layer and block parameter records, as written and as a
reader must decode them.

A tensor record names its elements in one of two places:
- `DataRegion`: the container's tensor data region. The record holds `start` and
  `end`, byte offsets into the region, and the region is assembled here with each
  tensor's bytes aligned.
- `Inline`: no data region (a section decoded outside a container read). The record
  holds `count` and the count·4 bytes of f32 in the section itself.

Every record has `encode(writer, where) -> expected`: it writes the record in file
order, placing tensor data in `where`, and returns what a reader must decode, as
plain data (tensors as their geometry, where their data start and their values).
Optional fields hold None (tag 0), a record (tag 1) or `BadTag(n)` (tag n, nothing
after it). `bad_tag_variants(record)` yields a copy of the record for every
optional slot it holds, nested records included, with tag 2 in that slot.
"""

from __future__ import annotations

import dataclasses
import struct
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field

from .writer import MARKER_U16, MARKER_U32, MARKER_U64, Writer, encode_varint

F32 = struct.Struct("<f")
MAX_RANK = 4

TENSOR_OFFSETS = "Tensor offsets outside of data region"
TENSOR_BYTE_LENGTH = "Tensor byte length is not a multiple of element size"
TENSOR_ALIGNMENT = "Tensor data is not properly aligned"
TENSOR_RANK = "Tensor rank is not between 1 and 4"
TENSOR_STRIDE = "Tensor stride is too large"
TENSOR_REACH = "Tensor shape and strides reach outside of its data"

ACTIVATIONS = ("ReLU", "LeakyReLU", "GELU", "Sigmoid", "SiLU", "Tanh", "Linear")
UPSAMPLE_PIXEL_SHUFFLE = 0
UPSAMPLE_TRANSPOSED = 1


def f32_bytes(values: Sequence[float]) -> bytes:
    return b"".join(F32.pack(v) for v in values)


def f32_values(data: bytes) -> list[float]:
    return [F32.unpack_from(data, i)[0] for i in range(0, len(data) - len(data) % 4, 4)]


def contiguous_strides(dims: Sequence[int]) -> list[int]:
    """Row-major strides over the given entries: the last is 1."""
    strides = [1] * len(dims)
    for k in range(len(dims) - 2, -1, -1):
        strides[k] = strides[k + 1] * dims[k + 1]
    return strides


# ---- where tensor data go


class DataRegion:
    """The tensor data region of a container, assembled tensor by tensor.

    The region itself starts 64-byte aligned in a loaded file; `add` pads to
    `alignment` bytes (or the `align` given) before each tensor's bytes.
    """

    def __init__(self, alignment: int = 64) -> None:
        self.alignment = alignment
        self._buf = bytearray()

    def add_bytes(self, data: bytes, *, align: int | None = None) -> tuple[int, int]:
        """Places `data` and returns its (start, end) byte offsets."""
        step = self.alignment if align is None else align
        self._buf += bytes((-len(self._buf)) % step)
        start = len(self._buf)
        self._buf += data
        return start, len(self._buf)

    def add(self, values: Sequence[float], *, align: int | None = None) -> tuple[int, int]:
        return self.add_bytes(f32_bytes(values), align=align)

    def pad_to(self, length: int) -> None:
        """Grows the region with zero bytes to `length` bytes."""
        self._buf += bytes(max(0, length - len(self._buf)))

    def getvalue(self) -> bytes:
        return bytes(self._buf)

    def __len__(self) -> int:
        return len(self._buf)


@dataclass
class Inline:
    """Tensor data inside the section. `base` is the section's first byte's address
    modulo 4 as the reader will see it; each count is written in the varint form
    that puts the data on a 4-byte boundary when one does (forms take 1, 3, 5 or 9
    bytes, so data after a count at an even address can never be aligned)."""

    base: int = 0


@dataclass
class BadTag:
    """An optional slot whose tag byte is `tag` (neither 0 nor 1)."""

    tag: int = 2


# ---- the tensor record


@dataclass
class Tensor:
    """A tensor record. `shape` and `strides` are the tensor's own axes (default: one
    axis over all values, contiguous). The remaining fields override what is
    written: `rank`, the four `dims4` and `strides4` entries, `start`/`end` (region:
    then no values are placed and the expected values are the region's bytes in
    that range), `count` and `count_marker` (inline)."""

    DECODER = "Tensor"
    values: Sequence[float] = ()
    shape: Sequence[int] | None = None
    strides: Sequence[int] | None = None
    rank: int | None = None
    dims4: Sequence[int] | None = None
    strides4: Sequence[int] | None = None
    start: int | None = None
    end: int | None = None
    count: int | None = None
    count_marker: int | None = None

    def geometry(self) -> tuple[int, list[int], list[int]]:
        """(rank, four shape entries, four stride entries) as written."""
        shape = list(self.shape) if self.shape is not None else [len(self.values)]
        rank = len(shape) if self.rank is None else self.rank
        if self.dims4 is not None:
            dims = list(self.dims4)
        else:
            dims = [1] * (MAX_RANK - len(shape)) + shape
        if self.strides4 is not None:
            strides = list(self.strides4)
        else:
            own = list(self.strides) if self.strides is not None else contiguous_strides(shape)
            lead = contiguous_strides(dims)[: MAX_RANK - len(own)]
            strides = lead + own
        return rank, dims, strides

    def encode(self, w: Writer, where) -> dict:
        if isinstance(where, DataRegion):
            form, offset, data = "region", *self._place_in_region(w, where)
        else:
            form, offset, data = "inline", *self._place_inline(w, where)
        rank, dims, strides = self.geometry()
        w.size(rank)
        for d in dims:
            w.size(d)
        for s in strides:
            w.size(s)
        own_rank = min(max(rank, 0), MAX_RANK)
        return {
            "form": form,
            "data_offset": offset,
            "len": len(data) // 4,
            "rank": rank,
            # Entries before the rank read as 1, whatever the file holds.
            "dims": [1] * (MAX_RANK - own_rank) + dims[MAX_RANK - own_rank :],
            "strides": strides,
            "values": f32_values(data),
        }

    def _place_in_region(self, w: Writer, region: DataRegion) -> tuple[int, bytes]:
        if self.start is None and self.end is None:
            start, end = region.add(self.values)
        else:
            start = self.start if self.start is not None else 0
            end = self.end if self.end is not None else start + 4 * len(self.values)
        w.varint(start).varint(end)
        return start, region.getvalue()[start:end]

    def _place_inline(self, w: Writer, inline: Inline) -> tuple[int, bytes]:
        count = len(self.values) if self.count is None else self.count
        marker = self.count_marker
        if marker is None:
            for candidate in (None, MARKER_U16, MARKER_U32, MARKER_U64):
                try:
                    width = len(encode_varint(count, candidate))
                except ValueError:
                    continue
                if (inline.base + len(w) + width) % 4 == 0:
                    marker = candidate
                    break
        w.varint(count, marker=marker)
        offset = len(w)
        data = f32_bytes(self.values)
        w.raw(data)
        return offset, data


def encode_optional(w: Writer, value, encode) -> object:
    """Tag and value of an optional field; `encode(value)` writes a present value."""
    if value is None:
        w.u8(0)
        return None
    if isinstance(value, BadTag):
        w.u8(value.tag)
        return None
    w.u8(1)
    return encode(value)


def _optional_record(w: Writer, where, value) -> object:
    return encode_optional(w, value, lambda v: v.encode(w, where))


def _optional_size(w: Writer, value) -> object:
    def write(v: int) -> int:
        w.size(v)
        return v

    return encode_optional(w, value, write)


def option(type_name: str, default=None, **kwargs):
    """A dataclass field of an optional record, naming its optional type."""
    return field(default=default, metadata={"option": type_name}, **kwargs)


def option_run(type_name: str, slots: int):
    """A fixed run of `slots` optional records, each naming its optional type."""
    return field(default_factory=lambda: [None] * slots, metadata={"option": type_name, "run": slots})


def encode_fields(record, w: Writer, where) -> dict:
    """Writes a record's fields in their order, each as its kind says: a run of
    optional records (`option_run`), an optional record (`option`), a size (an
    int) or a record; returns the expected value of each by name."""
    expected = {}
    for f in dataclasses.fields(record):
        value = getattr(record, f.name)
        if "run" in f.metadata:
            expected[f.name] = [_optional_record(w, where, item) for item in value]
        elif "option" in f.metadata:
            expected[f.name] = _optional_record(w, where, value)
        elif isinstance(value, int):
            w.size(value)
            expected[f.name] = value
        else:
            expected[f.name] = value.encode(w, where)
    return expected


def encode_sizes(w: Writer, source, names: Sequence[str]) -> dict:
    """Writes the named attributes of `source` as sizes, in order; returns them by
    name (a settings record's run of sizes)."""
    expected = {}
    for name in names:
        value = getattr(source, name)
        w.size(value)
        expected[name] = value
    return expected


def encode_size_pair(w: Writer, pair: Sequence[int]) -> list[int]:
    """A pair of sizes (a kernel, a pooling window), as a list."""
    w.size(pair[0]).size(pair[1])
    return list(pair)


class FieldRecord:
    """A record written field by field in declaration order, by `encode_fields`."""

    def encode(self, w: Writer, where) -> dict:
        return encode_fields(self, w, where)


# ---- records of tensors


@dataclass
class LinearParams(FieldRecord):
    """The weight and bias pair; Conv2dParams and Conv1dParams share its layout."""

    DECODER = "LinearParams"
    weight: Tensor = field(default_factory=Tensor)
    bias: Tensor | BadTag | None = option("Option<Tensor>")


@dataclass
class Conv2dParams(LinearParams):
    DECODER = "Conv2dParams"


@dataclass
class Conv1dParams(LinearParams):
    DECODER = "Conv1dParams"


@dataclass
class BatchNorm2dParams(FieldRecord):
    DECODER = "BatchNorm2dParams"
    weight: Tensor = field(default_factory=Tensor)
    bias: Tensor = field(default_factory=Tensor)
    running_mean: Tensor = field(default_factory=Tensor)
    running_var: Tensor = field(default_factory=Tensor)


@dataclass
class BatchNorm1dParams(BatchNorm2dParams):
    DECODER = "BatchNorm1dParams"


@dataclass
class LayerNormParams(FieldRecord):
    """The scale and shift of a layer normalisation: two optional tensors."""

    DECODER = "LayerNormParams"
    weight: Tensor | BadTag | None = option("Option<Tensor>")
    bias: Tensor | BadTag | None = option("Option<Tensor>")


# ---- settings records


@dataclass
class AttentionPoolConfig:
    DECODER = "AttentionPoolConfig"
    hidden_sizes: list = field(default_factory=lambda: [None, None, None])  # three optional sizes
    hidden_activation: int = 0
    output_activation: int = 6
    temperature: float = 1.0
    activation_markers: tuple = (None, None)

    def encode(self, w: Writer, where=None) -> dict:
        sizes = [_optional_size(w, size) for size in self.hidden_sizes]
        w.enum(self.hidden_activation, marker=self.activation_markers[0])
        w.enum(self.output_activation, marker=self.activation_markers[1])
        w.f32(self.temperature)
        return {
            "hidden_sizes": sizes,
            "hidden_activation": self.hidden_activation,
            "output_activation": self.output_activation,
            "temperature": F32.unpack(F32.pack(self.temperature))[0],
        }


# ---- block records


@dataclass
class Conv2dNormActParams(FieldRecord):
    DECODER = "Conv2dNormActParams"
    conv: Conv2dParams = field(default_factory=Conv2dParams)
    separable: Conv2dParams | BadTag | None = option("Option<Conv2dParams>")
    norm: BatchNorm2dParams | BadTag | None = option("Option<BatchNorm2dParams>")


@dataclass
class GroupedLinearParams(FieldRecord):
    DECODER = "GroupedLinearParams"
    groups: int = 0
    layers: list = option_run("Option<LinearParams>", 8)


@dataclass
class GruLayerParams(FieldRecord):
    DECODER = "GruLayerParams"
    weight_ih: Tensor = field(default_factory=Tensor)
    weight_hh: Tensor = field(default_factory=Tensor)
    bias_ih: Tensor | BadTag | None = option("Option<Tensor>")
    bias_hh: Tensor | BadTag | None = option("Option<Tensor>")


@dataclass
class GruParams(FieldRecord):
    DECODER = "GruParams"
    num_layers: int = 0
    layers: list = option_run("Option<GruLayerParams>", 4)


@dataclass
class SqueezedGruParams(FieldRecord):
    DECODER = "SqueezedGruParams"
    input_layer: GroupedLinearParams = field(default_factory=GroupedLinearParams)
    gru: GruParams = field(default_factory=GruParams)
    output_layer: GroupedLinearParams | BadTag | None = option("Option<GroupedLinearParams>")


@dataclass
class DfnEncoderParams:
    DECODER = "DfnEncoderParams"
    erb_blocks: list = field(default_factory=lambda: [Conv2dNormActParams() for _ in range(4)])
    spec_blocks: list = field(default_factory=lambda: [Conv2dNormActParams() for _ in range(2)])
    spec_embedding: GroupedLinearParams = field(default_factory=GroupedLinearParams)
    gru: SqueezedGruParams = field(default_factory=SqueezedGruParams)

    def encode(self, w: Writer, where) -> dict:
        if len(self.erb_blocks) != 4 or len(self.spec_blocks) != 2:
            raise ValueError("the encoder has four ERB blocks and two spectrum blocks")
        return {
            "erb_blocks": [block.encode(w, where) for block in self.erb_blocks],
            "spec_blocks": [block.encode(w, where) for block in self.spec_blocks],
            "spec_embedding": self.spec_embedding.encode(w, where),
            "gru": self.gru.encode(w, where),
        }


@dataclass
class VadDecoderParams(FieldRecord):
    DECODER = "VadDecoderParams"
    input_block: Conv2dNormActParams = field(default_factory=Conv2dNormActParams)
    feature_layer: LinearParams = field(default_factory=LinearParams)
    channel_layer: LinearParams = field(default_factory=LinearParams)
    block_count: int = 0
    extra_blocks: list = option_run("Option<Conv2dNormActParams>", 4)


@dataclass
class DfnVadConfig:
    """deep_filter_net::VadConfig, the settings of the voice-activity head."""

    DECODER = "deep_filter_net::VadConfig"
    spare_size: int = 0
    channels: int = 0
    kernel: tuple[int, int] = (1, 1)
    extra_blocks: int = 0
    lookahead: int = 0

    def encode(self, w: Writer, where=None) -> dict:
        w.size(self.spare_size).size(self.channels).size(self.kernel[0]).size(self.kernel[1])
        w.size(self.extra_blocks).size(self.lookahead)
        return {
            "spare_size": self.spare_size,
            "channels": self.channels,
            "kernel": list(self.kernel),
            "extra_blocks": self.extra_blocks,
            "lookahead": self.lookahead,
        }


@dataclass
class SpeakerFusionConfig:
    DECODER = "SpeakerFusionConfig"
    feature_size: int = 0
    embedding_size: int = 0
    hidden_size: int | BadTag | None = option("Option<usize>")

    def encode(self, w: Writer, where=None) -> dict:
        w.size(self.feature_size).size(self.embedding_size)
        return {
            "feature_size": self.feature_size,
            "embedding_size": self.embedding_size,
            "hidden_size": _optional_size(w, self.hidden_size),
        }


@dataclass
class OptionalRecord:
    """A record on its own in its optional form: a tag, then the record. `DECODER`
    names the optional decoder, e.g. "Option<SpeakerFusionConfig>"."""

    value: object = None
    DECODER: str = ""

    def encode(self, w: Writer, where) -> object:
        return _optional_record(w, where, self.value)


@dataclass
class UpsampleConv:
    DECODER = "UpsampleConv"
    index: int = UPSAMPLE_PIXEL_SHUFFLE
    marker: int | None = None

    def encode(self, w: Writer, where=None) -> int:
        w.enum(self.index, marker=self.marker)
        return self.index


@dataclass
class AttentionPoolParams(FieldRecord):
    DECODER = "AttentionPoolParams"
    norm_weight: Tensor | BadTag | None = option("Option<Tensor>")
    norm_bias: Tensor | BadTag | None = option("Option<Tensor>")
    score_projection: LinearParams = field(default_factory=LinearParams)
    spare_size: int = 0
    hidden_layers: list = option_run("Option<LinearParams>", 3)
    output_projection: LinearParams = field(default_factory=LinearParams)


@dataclass
class UnetEncoderStageParams(FieldRecord):
    DECODER = "UnetEncoderStageParams"
    conv1: Conv2dParams = field(default_factory=Conv2dParams)
    norm1: BatchNorm2dParams = field(default_factory=BatchNorm2dParams)
    conv2: Conv2dParams = field(default_factory=Conv2dParams)
    norm2: BatchNorm2dParams = field(default_factory=BatchNorm2dParams)


# ---- encoding whole records and walking their optional slots


def encode_record(record, where) -> tuple[bytes, object]:
    """(section bytes, expected value) of one record on its own."""
    w = Writer()
    expected = record.encode(w, where)
    return w.getvalue(), expected


def _is_record(value) -> bool:
    return dataclasses.is_dataclass(value) and not isinstance(value, (type, Tensor, BadTag))


def bad_tag_variants(record, tag: int = 2) -> Iterator[tuple[str, object, str]]:
    """(slot path, copy of `record` with `tag` in that slot, optional type named)
    for every optional slot in `record`, present or absent, nested ones included,
    in file order."""
    for f in dataclasses.fields(record):
        value = getattr(record, f.name)
        type_name = f.metadata.get("option")
        if type_name is not None and f.metadata.get("run"):
            for i, slot in enumerate(value):
                run = list(value)
                run[i] = BadTag(tag)
                yield f"{f.name}[{i}]", dataclasses.replace(record, **{f.name: run}), type_name
                if _is_record(slot):
                    for path, inner, inner_type in bad_tag_variants(slot, tag):
                        run = list(value)
                        run[i] = inner
                        yield f"{f.name}[{i}].{path}", dataclasses.replace(record, **{f.name: run}), inner_type
        elif type_name is not None:
            yield f.name, dataclasses.replace(record, **{f.name: BadTag(tag)}), type_name
            if _is_record(value):
                for path, inner, inner_type in bad_tag_variants(value, tag):
                    yield f"{f.name}.{path}", dataclasses.replace(record, **{f.name: inner}), inner_type
        elif isinstance(value, list):
            for i, item in enumerate(value):
                if _is_record(item):
                    for path, inner, inner_type in bad_tag_variants(item, tag):
                        items = list(value)
                        items[i] = inner
                        yield f"{f.name}[{i}].{path}", dataclasses.replace(record, **{f.name: items}), inner_type
        elif _is_record(value):
            for path, inner, inner_type in bad_tag_variants(value, tag):
                yield f"{f.name}.{path}", dataclasses.replace(record, **{f.name: inner}), inner_type
