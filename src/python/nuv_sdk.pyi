"""Type stubs for the extension module nuv_sdk."""

import asyncio
import os
import pathlib
from typing import Any, Final, Self, final

import numpy as np
import numpy.typing as npt

__all__ = [
    "get_sdk_version",
    "get_compatible_model_version",
    "set_sdk_id",
    "analyzer_pair",
    "Model",
    "OtelConfig",
    "ProcessorContext",
    "ProcessorConfig",
    "ProcessorParameter",
    "Processor",
    "ProcessorAsync",
    "VadParameter",
    "VadContext",
    "Vad",
    "VadAsync",
    "AnalysisResult",
    "Collector",
    "Analyzer",
    "FileAnalyzer",
    "ParameterOutOfRangeError",
    "NotInitializedError",
    "AudioConfigUnsupportedError",
    "AudioConfigMismatchError",
    "InternalError",
    "ParameterFixedError",
    "ModelInvalidError",
    "ModelVersionUnsupportedError",
    "ModelTypeUnsupportedError",
    "FilePathInvalidError",
    "FileSystemError",
    "ModelDataUnalignedError",
    "ModelDownloadError",
    "UnknownError",
]

_Audio = npt.NDArray[np.float32]
_Path = str | os.PathLike[str] | pathlib.Path

def get_sdk_version() -> str:
    """Returns the version of the Velmirr core SDK library used by this package as a string."""

def get_compatible_model_version() -> int:
    """Returns the model version number compatible with this SDK build."""

def set_sdk_id(id: int) -> None: ...
def analyzer_pair(model: Model) -> tuple[Collector, Analyzer]:
    """Creates a Collector/Analyzer pair for non-real-time analysis."""

@final
class Model:
    """High-level wrapper for an Velmirr model."""

    @staticmethod
    def from_file(path: _Path) -> Model:
        """Creates a new model instance from a file."""
    @staticmethod
    def download(model_id: str, download_dir: _Path) -> str:
        """Downloads a model file from the Velmirr artifact CDN.

        Fetches the manifest (never cached), downloads the file for this SDK's
        model-format version, checks its SHA-256 and places it atomically in
        `download_dir`, returning its full path. An existing file with a matching
        checksum is not downloaded again; one with a mismatching checksum is
        replaced. Blocking network I/O; raises ModelDownloadError on any failure.
        """
    @staticmethod
    def download_async(model_id: str, download_dir: _Path) -> Any:
        """Downloads a model file asynchronously from the Velmirr artifact CDN.

        As download(), with the network I/O on a background blocking task that does
        not block the caller's event loop: returns an awaitable (call it inside a
        running loop) resolving to the placed file's path. Cancelling it stops only
        the waiting; a transfer under way still places the file.
        """
    def get_id(self) -> str:
        """Returns the model identifier string."""
    def get_optimal_sample_rate(self) -> int:
        """Retrieves the native sample rate of the model."""
    def get_optimal_block_size(self, sample_rate: int) -> int:
        """Retrieves the optimal block size for the model at a given sample rate."""

@final
class OtelConfig:
    """OpenTelemetry configuration for a Processor or Vad."""

    enable: bool
    session_id: str | None
    export_interval_ms: int
    def __new__(cls, enable: bool, session_id: str | None = None, export_interval_ms: int = 0) -> OtelConfig: ...

@final
class ProcessorConfig:
    """Audio configuration passed to Processor.initialize(), Vad.initialize(),
    and Collector.initialize()."""

    sample_rate: int
    block_size: int
    variable_block_size: bool
    def __new__(cls, sample_rate: int, block_size: int, variable_block_size: bool = False) -> ProcessorConfig: ...
    @staticmethod
    def optimal(
        model: Model,
        sample_rate: int | None = None,
        block_size: int | None = None,
        variable_block_size: bool = False,
    ) -> ProcessorConfig:
        """Returns a ProcessorConfig pre-filled with the model's optimal settings."""

@final
class ProcessorParameter:
    """Configurable parameters for audio enhancement."""

    Bypass: Final[ProcessorParameter]
    EnhancementLevel: Final[ProcessorParameter]
    VoiceGain: Final[ProcessorParameter]
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class ProcessorContext:
    """Context for managing processor state and parameters."""

    def reset(self) -> None:
        """Clears all internal enhancement state and buffers."""
    def get_parameter(self, parameter: ProcessorParameter) -> float:
        """Retrieves the current value of a parameter."""
    def parameter(self, parameter: ProcessorParameter) -> float:
        """Deprecated: Use get_parameter instead"""
    def set_parameter(self, parameter: ProcessorParameter, value: float) -> None:
        """Modifies a processor parameter."""
    def get_audio_delay(self) -> int:
        """Returns the delay applied to the audio in samples for the current audio configuration."""

@final
class Processor:
    """High-level wrapper for the Velmirr audio enhancement processor."""

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> Processor: ...
    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the processor for specific audio settings."""
    def process(self, audio: _Audio) -> _Audio:
        """Enhances one block: a 1-D float32 array in, a new 1-D float32 array of
        the same length out (the input delayed by get_context().get_audio_delay()
        samples, enhanced). The input array is never changed. Runs without the
        interpreter lock."""
    def get_context(self) -> ProcessorContext:
        """Creates a ProcessorContext instance."""
    def terminate_session(self) -> None:
        """Terminates the processor's telemetry session."""

@final
class ProcessorAsync:
    """Async wrapper for Processor that offloads work to background threads.

    Its methods do not block the event loop; the number of processing threads
    comes from NUV_NUM_THREADS. Call the awaitable methods inside a running
    event loop (RuntimeError otherwise); their errors are raised when awaited.

    Dropping the last reference with telemetry on ends the telemetry session;
    when that is the process's last live session, the drop waits for the final
    export (up to twice the export time-out with a stalled collector) on the
    thread that drops it, which may be the event loop's. Await
    terminate_session_async() first to keep the loop free."""

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> ProcessorAsync: ...
    def initialize_async(self, config: ProcessorConfig) -> asyncio.Future[None]:
        """Configures the processor for specific audio settings, off the event loop."""
    def process_async(self, audio: _Audio) -> asyncio.Future[_Audio]:
        """Enhances one block on a processing thread. The samples are copied when
        called; the future resolves to a new float32 array of the same length.

        Cancelling it while it waits for the processor's turn stops the waiting
        and the block is not processed. If the turn has already come when the
        cancellation is seen, the block is still processed and the processor's
        state moves on by it; only the result is dropped."""
    def terminate_session_async(self) -> asyncio.Future[None]:
        """Terminates the processor's telemetry session; processing goes on."""
    def get_context(self) -> ProcessorContext:
        """Creates a ProcessorContext instance, once the call working on the
        processor has finished."""

@final
class VadParameter:
    """Configurable parameters for voice activity detection."""

    SpeechHoldDuration: Final[VadParameter]
    Sensitivity: Final[VadParameter]
    MinimumSpeechDuration: Final[VadParameter]
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class VadContext:
    """Thread-safe context for a Vad."""

    def is_speech_detected(self) -> bool:
        """Returns the post-processed VAD prediction."""
    def raw_vad_probability(self) -> float:
        """Returns the VAD model's raw speech probability without SDK post-processing."""
    def get_parameter(self, parameter: VadParameter) -> float:
        """Retrieves the current value of a VAD parameter."""
    def parameter(self, parameter: VadParameter) -> float:
        """Deprecated: Use get_parameter instead."""
    def set_parameter(self, parameter: VadParameter, value: float) -> None:
        """Modifies a VAD parameter."""
    def get_prediction_delay(self) -> int:
        """Returns the total VAD prediction delay in samples."""
    def reset(self) -> None:
        """Clears the VAD's internal state and published predictions."""

@final
class Vad:
    """Voice activity detector backed by a dedicated VAD model."""

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> Vad: ...
    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the VAD for a sample rate and block size."""
    def process(self, audio: _Audio) -> None:
        """Runs one block (a 1-D float32 array, only read) through the detector.
        Runs without the interpreter lock."""
    def get_context(self) -> VadContext:
        """Returns a context for reading predictions and controlling the VAD."""
    def terminate_session(self) -> None:
        """Terminates the VAD's telemetry session."""

@final
class VadAsync:
    """Async voice activity detector backed by a dedicated VAD model.

    Its methods do not block the event loop. Beside a processor, feed it the
    unprocessed input audio, not the processor's enhanced output.

    Dropping the last reference with telemetry on ends the telemetry session;
    when that is the process's last live session, the drop waits for the final
    export (up to twice the export time-out with a stalled collector) on the
    thread that drops it, which may be the event loop's. Await
    terminate_session_async() first to keep the loop free."""

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> VadAsync: ...
    def initialize_async(self, config: ProcessorConfig) -> asyncio.Future[None]:
        """Configures the VAD for a sample rate and block size, off the event loop."""
    def process_async(self, audio: _Audio) -> asyncio.Future[None]:
        """Runs one block through the detector on a processing thread; read the
        decision through get_context().

        Cancelling it while it waits for the detector's turn stops the waiting
        and the block is not processed. If the turn has already come when the
        cancellation is seen, the block is still processed and the detector's
        state moves on by it."""
    def terminate_session_async(self) -> asyncio.Future[None]:
        """Terminates the VAD's telemetry session; detection goes on."""
    def get_context(self) -> VadContext:
        """Returns a context, once the call working on the detector has finished."""

@final
class AnalysisResult:
    """The result of analyzing an audio signal with an Analyzer.

    Scores lie in 0.0 to 1.0; for all fields except speaker_loudness, lower
    values mean less problematic audio."""

    @property
    def risk_score(self) -> float:
        """Headline audio score. Lower indicates less problematic audio."""
    @property
    def speaker_loudness(self) -> float:
        """Measure of speaker loudness."""
    @property
    def interfering_speech(self) -> float:
        """Measure of interference from additional speakers present in audio."""
    @property
    def noise(self) -> float:
        """Measure of ambient or environmental noise."""
    @property
    def codec_degradation(self) -> float:
        """Measure of artifacts introduced by lossy speech codecs."""
    @property
    def packet_loss(self) -> float:
        """Measure of audio dropouts or discontinuities in the stream."""
    @property
    def speaker_reverb(self) -> float:
        """Measure of speaker distance and reverberance."""

@final
class Collector:
    """Buffers audio for later analysis. Made by analyzer_pair()."""

    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the collector for specific audio settings."""
    def buffer(self, buffer: _Audio) -> None:
        """Buffers one block (a 1-D float32 array, only read) for the Analyzer.
        Runs without the interpreter lock."""

@final
class Analyzer:
    """Runs an analysis model over the audio buffered by a Collector. Made by analyzer_pair()."""

    def reset(self) -> None:
        """Clears all internal state and buffers."""
    def analyze_buffered(self) -> AnalysisResult:
        """Analyzes the buffered signal. Runs without the interpreter lock."""
    def terminate_session(self) -> None:
        """Terminates the analyzer's telemetry session."""

@final
class FileAnalyzer:
    """Analyzes complete mono audio buffers.

    Each analyze() call configures the collector for mono input with the
    model's optimal block size and analyses independent five-second windows,
    advancing each window's start by step_samples.

    Each window is fed to the collector in whole blocks (the last may reach up
    to one block past the window's end), and the model then scores the newest
    frames of it that fit its own analysis window, a property of the model file
    (for example 3 s). With a model window shorter than five seconds the start
    of every window is never scored (about the first 2 s with a 3 s model
    window), and a recording shorter than that difference scores as silence; a
    longer model window scores the five seconds followed by zeros.

    Args:
        model: the analysis Model to run; the FileAnalyzer keeps it alive.

    Raises:
        ModelTypeUnsupportedError: the model is not an analysis model.
    """

    def __new__(cls, model: Model) -> FileAnalyzer: ...
    def analyze(self, audio: _Audio, sample_rate: int, step_samples: int | None = None) -> list[AnalysisResult]:
        """Analyzes a whole mono recording as independent five-second windows.

        Args:
            audio: a one-dimensional float32 NumPy array; it is only read.
            sample_rate: the recording's sample rate in Hz (8000 - 192000).
            step_samples: samples between the starts of successive windows; None
                gives one window length (5 x sample_rate), so windows do not overlap.

        Returns:
            A list with one AnalysisResult per window, in order. A recording no longer
            than one window gives one result (the window padded with zeros); longer ones
            give one per whole step, and samples after the last whole window are not
            analysed. Each result scores only the newest part of its window that
            fits the model's own analysis window (see FileAnalyzer).

        Runs without the interpreter lock.

        Raises:
            AudioConfigUnsupportedError: sample_rate or step_samples is 0, or the
                sample rate is not supported. Any error discards every result.

        Example:
            results = FileAnalyzer(model).analyze(audio, 16000, step_samples=16000)
        """

@final
class ParameterOutOfRangeError(Exception):
    """Parameter value is outside the acceptable range. Check documentation for valid values."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class NotInitializedError(Exception):
    """Handle must be initialized before this operation."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class AudioConfigUnsupportedError(Exception):
    """Audio configuration (sample_rate, block_size) is not supported by the model."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class AudioConfigMismatchError(Exception):
    """Audio configuration differs from the one provided during initialization."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class InternalError(Exception):
    """Internal error occurred. Contact support."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ParameterFixedError(Exception):
    """Deprecated: this error is no longer raised by the SDK."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ModelInvalidError(Exception):
    """The model file is invalid or corrupted. Verify the file is correct."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ModelVersionUnsupportedError(Exception):
    """The model file version is not compatible with this SDK version."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ModelTypeUnsupportedError(Exception):
    """The model type is not supported by this operation."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class FilePathInvalidError(Exception):
    """The file path is invalid."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class FileSystemError(Exception):
    """The model file cannot be opened due to a filesystem error. Verify that the file exists."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ModelDataUnalignedError(Exception):
    """The model data is not aligned to 64 bytes."""

    def __new__(cls, message: str) -> Self: ...
    def __init__(self, message: str, /) -> None: ...
    @property
    def message(self) -> str: ...

@final
class ModelDownloadError(Exception):
    """Model download error occurred."""

    def __new__(cls, message: str, details: str) -> Self: ...
    def __init__(self, message: str, details: str, /) -> None: ...
    @property
    def message(self) -> str: ...
    @property
    def details(self) -> str: ...

@final
class UnknownError(Exception):
    """Unknown error code encountered."""

    def __new__(cls, message: str, error_code: int) -> Self: ...
    def __init__(self, message: str, error_code: int, /) -> None: ...
    @property
    def message(self) -> str: ...
    @property
    def error_code(self) -> int: ...
