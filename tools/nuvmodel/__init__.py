"""Writer of .nuvmodel files for tests: encodings, records, containers and
deliberate corruptions, written from the format description alone."""

from .container import MAGIC, assemble, corrupt, crc32, fix_crcs, model_file, parse_layout, section, section_offset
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
from .writer import Writer, encode_varint, f32_round
