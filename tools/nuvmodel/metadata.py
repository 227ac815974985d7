"""The model metadata records, as written and as a reader must decode them.

Every record has `write(writer)` (file order) and `expected()` (the decoded
values as plain data: durations normalised, f32 values rounded, absent
optionals None), so a test can compare a reader's result against it.
"""

from __future__ import annotations

from dataclasses import dataclass, field

from .writer import Writer, f32_round

NANOS_PER_SECOND = 1_000_000_000

WINDOW_HANN = 0
SYMMETRY_PERIODIC = 0
SYMMETRY_SYMMETRIC = 1


@dataclass
class Duration:
    seconds: int = 0
    nanoseconds: int = 0  # may be 10**9 or more: it carries into the seconds

    def write(self, w: Writer) -> None:
        w.duration(self.seconds, self.nanoseconds)

    def expected(self) -> dict:
        carry, nanos = divmod(self.nanoseconds, NANOS_PER_SECOND)
        return {"seconds": self.seconds + carry, "nanoseconds": nanos}


def _write_f32(w: Writer, value: float) -> None:
    w.f32(value)


def _opt(value, convert=lambda v: v.expected()):
    return None if value is None else convert(value)


@dataclass
class StftConfig:
    sample_rate: int = 48000
    fft_size: int = 960
    window_size: int = 960
    hop_size: int = 480
    window_type: int = WINDOW_HANN
    symmetry: int = SYMMETRY_PERIODIC

    def write(self, w: Writer) -> None:
        w.varint32(self.sample_rate).size(self.fft_size).size(self.window_size)
        w.enum(self.window_type).enum(self.symmetry).size(self.hop_size)

    def expected(self) -> dict:
        return {
            "sample_rate": self.sample_rate,
            "fft_size": self.fft_size,
            "window_size": self.window_size,
            "window_type": self.window_type,
            "symmetric": self.symmetry == SYMMETRY_SYMMETRIC,
            "hop_size": self.hop_size,
        }


@dataclass
class VadConfig:
    sensitivity: float = 0.5
    min_speech_duration: Duration = field(default_factory=Duration)
    speech_hold_duration: Duration = field(default_factory=Duration)

    def write(self, w: Writer) -> None:
        w.f32(self.sensitivity)
        self.min_speech_duration.write(w)
        self.speech_hold_duration.write(w)

    def expected(self) -> dict:
        return {
            "sensitivity": f32_round(self.sensitivity),
            "min_speech_duration": self.min_speech_duration.expected(),
            "speech_hold_duration": self.speech_hold_duration.expected(),
        }


@dataclass
class DynamicOaConfig:
    smoothing_time: Duration = field(default_factory=Duration)
    min_speech_duration: Duration = field(default_factory=Duration)
    speech_hold_duration: Duration = field(default_factory=Duration)
    vad_threshold_low_clip: float = 0.0
    vad_threshold_max: float = 0.0
    max_dry_wet: float = 0.0
    routing_threshold: float = 0.0
    routing_duration: Duration = field(default_factory=Duration)

    def write(self, w: Writer) -> None:
        self.smoothing_time.write(w)
        self.min_speech_duration.write(w)
        self.speech_hold_duration.write(w)
        w.f32(self.vad_threshold_low_clip).f32(self.vad_threshold_max)
        w.f32(self.max_dry_wet).f32(self.routing_threshold)
        self.routing_duration.write(w)

    def expected(self) -> dict:
        return {
            "smoothing_time": self.smoothing_time.expected(),
            "min_speech_duration": self.min_speech_duration.expected(),
            "speech_hold_duration": self.speech_hold_duration.expected(),
            "vad_threshold_low_clip": f32_round(self.vad_threshold_low_clip),
            "vad_threshold_max": f32_round(self.vad_threshold_max),
            "max_dry_wet": f32_round(self.max_dry_wet),
            "routing_threshold": f32_round(self.routing_threshold),
            "routing_duration": self.routing_duration.expected(),
        }


@dataclass
class StreamingConfig:
    sizes: tuple[int, int] = (0, 0)

    def write(self, w: Writer) -> None:
        w.size(self.sizes[0]).size(self.sizes[1])

    def expected(self) -> dict:
        return {"sizes": list(self.sizes)}


def _write_record(w: Writer, record) -> None:
    record.write(w)


@dataclass
class Enhancement:
    INDEX = 0
    stft: StftConfig = field(default_factory=StftConfig)
    lookahead_frames: int = 0
    default_enhancement_level: float | None = None
    enhancement_level_scale: float | None = None
    vad_config: VadConfig | None = None
    dynamic_oa_config: DynamicOaConfig | None = None

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)
        self.stft.write(w)
        w.size(self.lookahead_frames)
        self._write_tail(w)

    def _write_tail(self, w: Writer) -> None:
        w.option(self.default_enhancement_level, _write_f32)
        w.option(self.enhancement_level_scale, _write_f32)
        w.option(self.vad_config, _write_record)
        w.option(self.dynamic_oa_config, _write_record)

    def _expected_tail(self) -> dict:
        return {
            "default_enhancement_level": _opt(self.default_enhancement_level, f32_round),
            "enhancement_level_scale": _opt(self.enhancement_level_scale, f32_round),
            "vad_config": _opt(self.vad_config),
            "dynamic_oa_config": _opt(self.dynamic_oa_config),
        }

    def expected(self) -> dict:
        return {
            "kind": "Enhancement",
            "stft": self.stft.expected(),
            "lookahead_frames": self.lookahead_frames,
            **self._expected_tail(),
        }


@dataclass
class TseEnhancement(Enhancement):
    INDEX = 1
    speaker_embedding_size: int = 0

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)
        self.stft.write(w)
        w.size(self.lookahead_frames).size(self.speaker_embedding_size)
        self._write_tail(w)

    def expected(self) -> dict:
        return {
            "kind": "TseEnhancement",
            "stft": self.stft.expected(),
            "lookahead_frames": self.lookahead_frames,
            "speaker_embedding_size": self.speaker_embedding_size,
            **self._expected_tail(),
        }


@dataclass
class Vad:
    INDEX = 2
    stft: StftConfig = field(default_factory=StftConfig)
    lookahead_frames: int = 0
    vad_config: VadConfig = field(default_factory=VadConfig)

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)
        self.stft.write(w)
        w.size(self.lookahead_frames)
        self.vad_config.write(w)

    def expected(self) -> dict:
        return {
            "kind": "Vad",
            "stft": self.stft.expected(),
            "lookahead_frames": self.lookahead_frames,
            "vad_config": self.vad_config.expected(),
        }


@dataclass
class Analysis:
    INDEX = 3
    stft: StftConfig = field(default_factory=StftConfig)
    window_frames: int = 0
    min_frames: int = 0
    risk_weights: tuple[float, float, float] = (0.0, 0.0, 0.0)
    streaming_config: StreamingConfig | None = None

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)
        self.stft.write(w)
        w.size(self.window_frames).size(self.min_frames)
        for weight in self.risk_weights:
            w.f32(weight)
        w.option(self.streaming_config, _write_record)

    def expected(self) -> dict:
        return {
            "kind": "Analysis",
            "stft": self.stft.expected(),
            "window_frames": self.window_frames,
            "min_frames": self.min_frames,
            "risk_weights": [f32_round(x) for x in self.risk_weights],
            "streaming_config": _opt(self.streaming_config),
        }


@dataclass
class DefaultEnhancement:
    INDEX = 4

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)

    def expected(self) -> dict:
        return {"kind": "DefaultEnhancement"}


@dataclass
class Enrollment:
    INDEX = 5
    stft: StftConfig = field(default_factory=StftConfig)
    input_frames: int = 0
    further_sizes: tuple[int, int, int] = (0, 0, 0)

    def write(self, w: Writer) -> None:
        w.enum(self.INDEX)
        self.stft.write(w)
        w.size(self.input_frames)
        for size in self.further_sizes:
            w.size(size)

    def expected(self) -> dict:
        return {
            "kind": "Enrollment",
            "stft": self.stft.expected(),
            "input_frames": self.input_frames,
            "further_sizes": list(self.further_sizes),
        }


def native_rate_and_hop(metadata) -> tuple[int, int]:
    """What a model's optimal rate and block sizes derive from."""
    if isinstance(metadata, DefaultEnhancement):
        return 48000, 480
    return metadata.stft.sample_rate, metadata.stft.hop_size
