"""Writer of .nuvmodel files for tests: encodings, records, containers and
deliberate corruptions, written from the format description alone."""

from .container import (
    MAGIC,
    assemble,
    corrupt,
    crc32,
    data_region_offset,
    fix_crcs,
    model_file,
    parse_layout,
    section,
    section_offset,
)
from .metadata import (
    Analysis,
    DefaultEnhancement,
    Duration,
    DynamicOaConfig,
    Enhancement,
    Enrollment,
    StftConfig,
    StreamingConfig,
    TseEnhancement,
    Vad,
    VadConfig,
)
from .network import Passthrough, RawNetwork
from .records import BadTag, DataRegion, Inline, Tensor, bad_tag_variants, encode_record
from .writer import Writer, encode_varint, f32_round
