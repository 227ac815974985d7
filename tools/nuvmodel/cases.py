"""A catalogue of container files with what a reader must make of them.

    python3 -m tools.nuvmodel.cases OUTDIR

writes OUTDIR/<name>.nuvmodel for every case and OUTDIR/cases.json, a list of
{"name", "file", "status", and "error" or "model"}: the exact container error
(kind and fields) or the decoded model, and the library status of opening it.
The failure cases come in the order of the reader's checks.
"""

from __future__ import annotations

import json
import pathlib
import sys
import zlib

from . import metadata as md
from .container import MAGIC, assemble, corrupt, crc32, model_file, section, section_offset
from .network import Passthrough, RawNetwork
from .writer import MARKER_RESERVED, MARKER_U16, MARKER_U32, MARKER_U64, MARKER_U128, Writer, encode_varint

U64_MAX = (1 << 64) - 1
ARENA_BOUND = 256 << 20  # bytes: the largest arena a model may declare
TRAILING = "Trailing bytes in model container section"

STATUS_OK = 0
STATUS_MODEL_INVALID = 100
STATUS_VERSION_UNSUPPORTED = 101


# ---- expected errors, in the shape the reader's tests compare against
def decode(kind: str, **fields) -> dict:
    return {"kind": "Decode", "decode": {"kind": kind, **fields}}


def end_of_data(missing: int) -> dict:
    return decode("EndOfData", missing_bytes=missing)


def invalid_integer(width: str) -> dict:
    return decode("InvalidInteger", announced_width=width)


def unexpected_variant(type_name: str, low: int, high: int, found: int) -> dict:
    return decode("UnexpectedVariant", type_name=type_name, allowed_min=low, allowed_max=high, found=found)


def other(message: str) -> dict:
    return decode("Other", message=message)


def plain(kind: str, **fields) -> dict:
    return {"kind": kind, **fields}


def model_expectation(model_id, metadata=None, *, network=None, state=0, stack=0, heap=0) -> dict:
    metadata = metadata if metadata is not None else md.DefaultEnhancement()
    return {
        "id": model_id if isinstance(model_id, str) else model_id.decode("utf-8"),
        "state_arena_size": state,
        "stack_arena_size": stack,
        "heap_arena_size": heap,
        "network": (network or Passthrough()).expected(),
        "metadata": metadata.expected(),
    }


def _stft(**overrides) -> md.StftConfig:
    return md.StftConfig(**{"sample_rate": 16000, "fft_size": 320, "window_size": 320, "hop_size": 160, **overrides})


def _with_metadata_bytes(metadata_bytes: bytes, model_id: str = "m") -> bytes:
    w = Writer().string(model_id).size(0).size(0).size(0)
    Passthrough().write(w)
    return model_file_from_section(w.raw(metadata_bytes).getvalue())


def model_file_from_section(section_bytes: bytes, data: bytes = b"") -> bytes:
    return assemble(section_bytes, data)


def _find_data_for_small_header_crc(header_crc_width: int) -> bytes:
    """A 4-byte data region that makes the header checksum of model "m" fall
    below 65536 when its field takes `header_crc_width` bytes (5: longer than
    needed; 3: the shortest form)."""
    sec = section("m")
    pad = bytes((64 - (12 + header_crc_width + 6 + len(sec)) % 64) % 64)
    payload_prefix = len(sec).to_bytes(4, "little") + sec + pad
    prefix_crc = zlib.crc32(payload_prefix)
    header_prefix = MAGIC + encode_varint(7) + encode_varint(len(payload_prefix) + 4)
    header_prefix_crc = zlib.crc32(header_prefix)
    for counter in range(1 << 32):
        data = counter.to_bytes(4, "little")
        payload_crc = zlib.crc32(data, prefix_crc)
        if payload_crc < 1 << 16:
            continue  # keep the payload checksum's 5-byte form, so the header stays 17 bytes
        header_crc = zlib.crc32(encode_varint(payload_crc), header_prefix_crc)
        if header_crc < 1 << 16:
            return data
    raise RuntimeError("no data region found")


def failure_cases() -> list[tuple[str, bytes, dict]]:
    """(name, file, expected error) in the order of the reader's checks."""
    valid = model_file("m")
    n = len(valid)
    h = int.from_bytes(valid[:2], "little")
    sec = section("m")
    cases: list[tuple[str, bytes, dict]] = []
    add = lambda name, data, error: cases.append((name, data, error))  # noqa: E731

    # The buffer must hold header_len, then the header it announces.
    add("empty_file", b"", end_of_data(2))
    add("one_byte", b"\x11", end_of_data(1))
    add("header_len_beyond_buffer", assemble(sec, header_len=0xFFFF), end_of_data(0xFFFF - (n - 2)))
    add("file_ends_inside_header", valid[: 2 + 10], end_of_data(h - 10))

    # The header's fields, decoded from a reader limited to header_len bytes.
    for short in range(5):
        add(f"header_len_{short}", assemble(sec, header_len=short), end_of_data(5 - short))
    add("header_ends_before_version", assemble(sec, header_len=5), end_of_data(1))
    add("header_ends_before_payload_len", assemble(sec, header_len=6), end_of_data(1))
    add("header_ends_inside_payload_crc", assemble(sec, header_len=8), end_of_data(4))
    add(
        "version_marker_reserved",
        assemble(sec, header_fields=bytes([MARKER_RESERVED]) + bytes(20)),
        invalid_integer("reserved"),
    )
    add(
        "version_marker_128_bits",
        assemble(sec, header_fields=bytes([MARKER_U128]) + bytes(20)),
        invalid_integer("128 bits"),
    )
    add("version_marker_64_bits", assemble(sec, version_marker=MARKER_U64), invalid_integer("64 bits"))
    add(
        "payload_len_marker_128_bits",
        assemble(sec, header_fields=b"\x07" + bytes([MARKER_U128]) + bytes(20)),
        invalid_integer("128 bits"),
    )
    add("payload_crc_marker_64_bits", assemble(sec, payload_crc_marker=MARKER_U64), invalid_integer("64 bits"))
    add(
        "header_crc_marker_reserved",
        assemble(sec, header_fields=b"\x07\x2d\x00" + bytes([MARKER_RESERVED]) + bytes(8)),
        invalid_integer("reserved"),
    )
    add(
        "bad_magic_and_bad_version_marker",
        assemble(sec, magic=b"NUVMD", header_fields=bytes([MARKER_RESERVED]) + bytes(20)),
        invalid_integer("reserved"),
    )

    # Then the magic, the version and the header checksum.
    add("bad_magic", assemble(sec, magic=bytes([0x5B, 0xE2, 0x19, 0x8D, 0x65])), plain("BadMagic"))
    add("version_6", assemble(sec, version=6), plain("UnsupportedVersion", version=6))
    add("version_8", assemble(sec, version=8), plain("UnsupportedVersion", version=8))
    add("version_max", assemble(sec, version=0xFFFFFFFF), plain("UnsupportedVersion", version=0xFFFFFFFF))
    add("header_crc_wrong", assemble(sec, header_crc=crc32(b"x")), plain("HeaderCrcMismatch"))
    add("header_crc_covers_payload_crc", corrupt(valid, flip_bits=[(2 + 8, 0)]), plain("HeaderCrcMismatch"))
    add(
        "header_crc_in_longer_form",
        assemble(sec, _find_data_for_small_header_crc(5), header_crc_marker=MARKER_U32),
        plain("HeaderCrcMismatch"),
    )

    # The total size.
    add(
        "one_byte_too_many",
        corrupt(valid, append=b"\x00"),
        plain("SizeMismatch", expected_total=n, buffer_length=n + 1),
    )
    add("one_byte_too_few", corrupt(valid, truncate=1), plain("SizeMismatch", expected_total=n, buffer_length=n - 1))
    add(
        "payload_len_max",
        assemble(sec, payload_len=U64_MAX),
        plain("SizeMismatch", expected_total=U64_MAX, buffer_length=len(assemble(sec, payload_len=U64_MAX))),
    )

    # The section length, the payload checksum and the padding.
    for stored in (0, 2):
        add(f"payload_len_{stored}", assemble(sec, payload_len=stored)[: 2 + h + stored], end_of_data(4 - stored))
    payload_len = n - 2 - h
    add(
        "section_len_beyond_payload",
        assemble(sec, section_len=len(sec) + 100),
        end_of_data(len(sec) + 100 - (payload_len - 4)),
    )
    add("payload_crc_wrong", assemble(sec, payload_crc=crc32(b"x")), plain("PayloadCrcMismatch"))
    with_data = model_file("m", data=bytes(range(64)))
    add("data_bit_flipped", corrupt(with_data, flip_bits=[(len(with_data) - 5, 3)]), plain("PayloadCrcMismatch"))
    add("section_bit_flipped", corrupt(valid, flip_bits=[(section_offset(valid) + 1, 0)]), plain("PayloadCrcMismatch"))
    add("padding_bit_flipped", corrupt(valid, flip_bits=[(n - 1, 7)]), plain("PayloadCrcMismatch"))
    pad = (64 - (h + 6 + len(sec)) % 64) % 64
    add("padding_missing", assemble(sec, padding=b""), end_of_data(pad))
    add("padding_one_short", assemble(sec, padding=bytes(pad - 1)), end_of_data(1))

    # The section, decoded from a reader limited to section_len bytes.
    long_id = section("m", id_length=1000)
    add("id_longer_than_section", assemble(long_id), end_of_data(1000 - (len(long_id) - 3)))
    add("id_invalid_byte", assemble(section(b"a\xff")), decode("InvalidUtf8", valid_up_to=1, invalid_length=1))
    add("id_cut_sequence", assemble(section(b"ab\xe2\x82")), decode("InvalidUtf8", valid_up_to=2, invalid_length=0))
    add("id_overlong_nul", assemble(section(b"\xc0\x80")), decode("InvalidUtf8", valid_up_to=0, invalid_length=1))
    add("id_surrogate", assemble(section(b"x\xed\xa0\x80")), decode("InvalidUtf8", valid_up_to=1, invalid_length=1))
    add("id_bad_third_byte", assemble(section(b"\xe2\x82A")), decode("InvalidUtf8", valid_up_to=0, invalid_length=2))
    add(
        "arena_size_marker_128_bits",
        assemble(Writer().string("m").invalid_varint(MARKER_U128, bytes(16)).getvalue()),
        invalid_integer("128 bits"),
    )
    for field in ("state_arena_size", "stack_arena_size", "heap_arena_size"):
        add(f"{field}_above_bound", model_file("m", **{field: ARENA_BOUND + 1}), other("arena size above 256 MiB"))
    add("arena_size_max", model_file("m", heap_arena_size=U64_MAX), other("arena size above 256 MiB"))
    add("network_index_7", assemble(section(network=RawNetwork(7))), unexpected_variant("ModelNetwork", 0, 6, 7))
    add(
        "network_index_marker_64_bits",
        assemble(section(network=RawNetwork(1, marker=MARKER_U64))),
        invalid_integer("64 bits"),
    )
    add(
        "metadata_index_6",
        _with_metadata_bytes(Writer().enum(6).getvalue()),
        unexpected_variant("ModelMetadata", 0, 5, 6),
    )
    add("metadata_missing", assemble(Writer().string("m").size(0).size(0).size(0).enum(1).getvalue()), end_of_data(1))

    def enhancement_bytes(stft_bytes: bytes, tail: bytes = b"\x00\x00\x00\x00") -> bytes:
        return Writer().enum(0).raw(stft_bytes).size(0).raw(tail).getvalue()

    def stft_bytes(window_type: int = 0, symmetry: int = 0) -> bytes:
        return Writer().varint32(16000).size(320).size(320).enum(window_type).enum(symmetry).size(160).getvalue()

    add(
        "window_type_1",
        _with_metadata_bytes(enhancement_bytes(stft_bytes(window_type=1))),
        unexpected_variant("WindowType", 0, 0, 1),
    )
    add(
        "symmetry_2",
        _with_metadata_bytes(enhancement_bytes(stft_bytes(symmetry=2))),
        unexpected_variant("WindowSymmetry", 0, 1, 2),
    )
    # The optional fields after the look-ahead, in order: the earlier ones absent,
    # then one whose tag is neither 0 nor 1.
    for name, tail, type_name in (
        ("level_tag_2", b"\x02", "Option<f32>"),
        ("scale_tag_2", b"\x00\x02", "Option<f32>"),
        ("vad_config_tag_2", b"\x00\x00\x02", "Option<VadConfig>"),
        ("dynamic_oa_config_tag_255", b"\x00\x00\x00\xff", "Option<DynamicOaConfig>"),
    ):
        error = unexpected_variant(type_name, 0, 1, tail[-1])
        add(name, _with_metadata_bytes(enhancement_bytes(stft_bytes(), tail)), error)
    analysis = md.Analysis(stft=_stft(), window_frames=10, min_frames=1)
    w = Writer()
    analysis.write(w)
    add(
        "streaming_config_tag_2",
        _with_metadata_bytes(w.getvalue()[:-1] + b"\x02"),
        unexpected_variant("Option<StreamingConfig>", 0, 1, 2),
    )
    overflow = md.Vad(stft=_stft(), vad_config=md.VadConfig(0.5, md.Duration(U64_MAX, 1_000_000_000)))
    add(
        "duration_carry_overflows",
        assemble(section(metadata=overflow)),
        decode("InvalidDuration", seconds=U64_MAX, nanoseconds=1_000_000_000),
    )
    for name, stft, message in (
        ("stft_sample_rate_0", _stft(sample_rate=0), "STFT sample rate of 0 in model metadata"),
        ("stft_fft_size_0", _stft(fft_size=0, window_size=0, hop_size=0), "STFT FFT size of 0 in model metadata"),
        ("stft_hop_size_0", _stft(hop_size=0), "STFT hop size of 0 in model metadata"),
        ("stft_window_size_0", _stft(window_size=0), "STFT window size outside 1 to FFT size in model metadata"),
        ("stft_window_above_fft", _stft(window_size=321), "STFT window size outside 1 to FFT size in model metadata"),
        ("stft_hop_above_fft", _stft(hop_size=321), "STFT hop size above FFT size in model metadata"),
        ("stft_rate_above_bound", _stft(sample_rate=192001), "STFT sample rate above 192000 Hz in model metadata"),
        (
            "stft_longer_than_a_second",
            _stft(fft_size=16001, window_size=16001),
            "STFT longer than one second in model metadata",
        ),
        (
            "stft_2_28",
            _stft(sample_rate=48000, fft_size=1 << 28, window_size=1 << 28),
            "STFT longer than one second in model metadata",
        ),
    ):
        add(name, assemble(section(metadata=md.Enhancement(stft=stft))), other(message))
    # Frame counts times the FFT size (320) may span one minute at 16000 Hz: 3000 frames.
    frames = "frame count above one minute of frames in model metadata"
    add(
        "lookahead_above_bound",
        assemble(section(metadata=md.Enhancement(stft=_stft(), lookahead_frames=3001))),
        other(frames),
    )
    add(
        "analysis_window_above_bound",
        assemble(section(metadata=md.Analysis(stft=_stft(), window_frames=U64_MAX))),
        other(frames),
    )
    full = section(metadata=md.Enhancement(stft=_stft()))
    add("section_one_byte_short", assemble(full[:-1]), end_of_data(1))
    add("section_trailing_byte", assemble(section(trailing=b"\x00")), other(TRAILING))
    return cases


def metadata_variants() -> list[tuple[str, object]]:
    """Every metadata variant, with optional records both present and absent."""
    stft = _stft(symmetry=md.SYMMETRY_SYMMETRIC, window_size=300)
    vad = md.VadConfig(0.5, md.Duration(0, 200_000_000), md.Duration(0, 100_000_000))
    oa = md.DynamicOaConfig(
        smoothing_time=md.Duration(0, 50_000_000),
        min_speech_duration=md.Duration(1, 1_500_000_000),  # carries: 2.5 s
        speech_hold_duration=md.Duration(3, 0),
        vad_threshold_low_clip=0.1,
        vad_threshold_max=0.9,
        max_dry_wet=0.75,
        routing_threshold=0.3,
        routing_duration=md.Duration(U64_MAX - 4, 0xFFFFFFFF),  # carries 4 s, to the largest value
    )
    return [
        ("metadata_enhancement_bare", md.Enhancement(stft=_stft(), lookahead_frames=2)),
        (
            "metadata_enhancement_full",
            md.Enhancement(
                stft=stft,
                lookahead_frames=3000,
                default_enhancement_level=0.8,
                enhancement_level_scale=0.5,
                vad_config=vad,
                dynamic_oa_config=oa,
            ),
        ),
        (
            "metadata_tse_enhancement",
            md.TseEnhancement(
                stft=_stft(sample_rate=8000),
                lookahead_frames=1,
                speaker_embedding_size=192,
                enhancement_level_scale=0.25,
                dynamic_oa_config=oa,
            ),
        ),
        (
            "metadata_vad",
            md.Vad(
                stft=_stft(),
                lookahead_frames=3,
                vad_config=md.VadConfig(0.5, md.Duration(1, 1_500_000_000), md.Duration(0, 100_000_000)),
            ),
        ),
        (
            "metadata_analysis",
            md.Analysis(
                stft=_stft(),
                window_frames=500,
                min_frames=100,
                risk_weights=(0.2, -1.5, 3.0),
                streaming_config=md.StreamingConfig((7, 9)),
            ),
        ),
        (
            "metadata_analysis_no_streaming",
            md.Analysis(stft=_stft(), window_frames=500, min_frames=100, risk_weights=(0.2, -1.5, 3.0)),
        ),
        ("metadata_default_enhancement", md.DefaultEnhancement()),
        (
            "metadata_enrollment",
            md.Enrollment(
                stft=_stft(sample_rate=44100, fft_size=1024, window_size=1024, hop_size=441),
                input_frames=300,
                further_sizes=(1, 2, 3),
            ),
        ),
    ]


def accepted_cases() -> list[tuple[str, bytes, dict]]:
    """(name, file, expected model) of files a reader must accept."""
    cases = [("smallest", model_file("m"), model_expectation("m"))]
    # Every varint in a longer form than needed, through the header and the section.
    w = Writer().string("long-forms", marker=MARKER_U64)
    w.size(1, marker=MARKER_U16).size(2, marker=MARKER_U32).size(3, marker=MARKER_U64)
    w.enum(1, marker=MARKER_U32)
    w.enum(2, marker=MARKER_U16).varint32(16000, marker=MARKER_U32).size(320, marker=MARKER_U64)
    w.size(320, marker=MARKER_U16).enum(0, marker=MARKER_U32).enum(1, marker=MARKER_U16).size(160, marker=MARKER_U64)
    w.size(4, marker=MARKER_U32).f32(0.5).duration(0, 1_200_000_000, seconds_marker=MARKER_U64, nanos_marker=MARKER_U32)
    w.duration(2, 0, seconds_marker=MARKER_U16, nanos_marker=MARKER_U16)
    long_forms = assemble(
        w.getvalue(), version_marker=MARKER_U32, payload_len_marker=MARKER_U64, payload_crc_marker=MARKER_U32
    )
    vad = md.Vad(
        stft=_stft(symmetry=md.SYMMETRY_SYMMETRIC),
        lookahead_frames=4,
        vad_config=md.VadConfig(0.5, md.Duration(0, 1_200_000_000), md.Duration(2, 0)),
    )
    cases.append(("non_shortest_varints", long_forms, model_expectation("long-forms", vad, state=1, stack=2, heap=3)))
    cases.append(("extra_header_bytes", assemble(section("x"), extra_header=b"\xaa" * 9), model_expectation("x")))
    cases.append(("other_extra_header_bytes", assemble(section("x"), extra_header=b"\x55" * 9), model_expectation("x")))
    sec = section("p")
    pad = (64 - (17 + 6 + len(sec)) % 64) % 64
    cases.append(("nonzero_padding", assemble(sec, padding=b"\x5a" * pad), model_expectation("p")))
    cases.append(("data_region", model_file("d", data=bytes(range(256)) * 4), model_expectation("d")))
    cases.append(
        (
            "arena_sizes",
            model_file("a", state_arena_size=1 << 20, stack_arena_size=ARENA_BOUND, heap_arena_size=250),
            model_expectation("a", state=1 << 20, stack=ARENA_BOUND, heap=250),
        )
    )
    cases.append(("unicode_id", model_file("dénoise-✓"), model_expectation("dénoise-✓")))
    cases.append(
        (
            "header_crc_shortest_form",
            assemble(section("m"), _find_data_for_small_header_crc(3), header_crc_marker=MARKER_U16),
            model_expectation("m"),
        )
    )
    one_second = md.Enhancement(stft=_stft(fft_size=16000, window_size=16000))
    cases.append(("stft_one_second", model_file("s", metadata=one_second), model_expectation("s", one_second)))
    for name, metadata in metadata_variants():
        cases.append((name, model_file(name, metadata=metadata), model_expectation(name, metadata)))
    return cases


def write_catalogue(out: pathlib.Path) -> list[dict]:
    out.mkdir(parents=True, exist_ok=True)
    entries = []
    for name, data, error in failure_cases():
        status = STATUS_VERSION_UNSUPPORTED if error["kind"] == "UnsupportedVersion" else STATUS_MODEL_INVALID
        entries.append({"name": name, "file": f"{name}.nuvmodel", "status": status, "error": error})
        (out / f"{name}.nuvmodel").write_bytes(data)
    for name, data, model in accepted_cases():
        entries.append({"name": name, "file": f"{name}.nuvmodel", "status": STATUS_OK, "model": model})
        (out / f"{name}.nuvmodel").write_bytes(data)
    (out / "cases.json").write_text(json.dumps(entries, indent=1))
    return entries


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: python3 -m tools.nuvmodel.cases OUTDIR", file=sys.stderr)
        return 2
    write_catalogue(pathlib.Path(argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
