"""Real-time speech enhancement, voice activity detection and speech-quality
analysis of mono float32 audio.

Load a model with Model.from_file(path) (Model.download fetches one), then
run it with the class for its kind:

    Processor, ProcessorAsync: enhance blocks of audio; a ProcessorContext
        sets the level and bypass and reads the delay from any thread.
    Vad, VadAsync: detect speech; a VadContext reads the decision.
    analyzer_pair(model): a Collector, which buffers a stream on the audio
        thread, and an Analyzer, which scores it on another thread.
    FileAnalyzer: scores a whole recording, five seconds at a time.

Audio is a one-dimensional float32 NumPy array: one block per call, of the
block size of the object's ProcessorConfig, or a whole recording for
FileAnalyzer. The *Async classes return awaitables and keep the work off
the event loop. Errors of the library are raised as this module's exception
classes, all derived from Exception; arguments of a wrong type as TypeError.

Example:
    model = Model.from_file("enhancer.nuvmodel")
    processor = Processor(model, ProcessorConfig.optimal(model))
    enhanced = processor.process(block)
"""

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
    """Returns the version of the Velmirr core SDK library used by this package as a string.

    This is the version of the native library, which is not necessarily the package's own version.
    """

def get_compatible_model_version() -> int:
    """Returns the model version number compatible with this SDK build."""

def set_sdk_id(id: int) -> None:
    """Records which wrapper of the library this process uses, for the usage metrics.

    The wrapper's name follows the SDK version in the metrics' sdk.version
    attribute ("<version>-python" for 3). The first identifier recorded in
    the process is kept, and the constructors of Processor, ProcessorAsync,
    Vad, VadAsync and FileAnalyzer, and analyzer_pair(), record 3 (python):
    call this before the first of them, or it has no effect.

    Args:
        id: the wrapper identifier, 0 to 9 (0 c, 1 rust, 2 cpp, 3 python, 4 node,
            5 wasm, 6 pipecat, 7 livekit, 8 plugin, 9 server); a larger one is
            ignored.

    Raises:
        OverflowError: id is negative or above 4294967295.

    Example:
        nuv_sdk.set_sdk_id(7)
    """

def analyzer_pair(model: Model) -> tuple[Collector, Analyzer]:
    """Creates a Collector/Analyzer pair for non-real-time analysis.

    Args:
        model: the analysis Model to run.

    Returns:
        (collector, analyzer): the Collector buffers the stream (on the audio
        thread), the Analyzer scores the newest buffered window (on any
        other thread). Either may be released first.

    Raises:
        ModelTypeUnsupportedError: the model is not an analysis model.
    """

@final
class Model:
    """High-level wrapper for an Velmirr model.

    Load one with Model.from_file(path); processors, detectors and analyzers
    take it. Each of them keeps its own share of the loaded model, so the Model
    object may be released before them.
    """

    @staticmethod
    def from_file(path: _Path) -> Model:
        """Creates a new model instance from a file.

        Args:
            path: path of a .nuvmodel file (str or os.PathLike).

        Returns:
            The loaded Model. The file is mapped read-only; it must not be changed
            while the model or anything made from it is alive.

        Raises:
            FileSystemError: the file cannot be opened, measured or mapped.
            FilePathInvalidError: the path cannot name a file (it holds a NUL character).
            ModelInvalidError: the file is not a valid model container.
            ModelVersionUnsupportedError: the container version is not the one this SDK accepts.
            ModelDataUnalignedError: the model data is not aligned to 64 bytes.

        Example:
            model = Model.from_file("models/enhancer.nuvmodel")
        """
    @staticmethod
    def download(model_id: str, download_dir: _Path) -> str:
        """Downloads a model file from the Velmirr artifact CDN.

        Looks the model up in the artifact server's manifest (fetched on every
        call, never cached), downloads the file for this SDK's model-format
        version, checks its SHA-256 and moves it into place atomically. An
        existing file with a matching checksum is not downloaded again; one with
        a mismatching checksum is replaced. The model is not loaded: pass the
        returned path to Model.from_file.

        This is a blocking operation that performs network I/O; other Python
        threads keep running while it waits. On the main thread, a signal handler
        that raises, such as Ctrl-C's KeyboardInterrupt, ends it with that
        exception and removes the partial file. Python runs signal handlers on the
        main thread only: on any other thread the download runs until it ends, and
        one on a daemon thread does not hold up the interpreter's exit.

        Args:
            model_id: the model identifier in the manifest.
            download_dir: the directory to place the file in (str or os.PathLike);
                created with its parents when missing.

        Returns:
            The full path of the placed model file.

        Raises:
            ModelDownloadError: any failure, from the network to the file system;
                `details` holds the downloader's text.

        Example:
            path = Model.download("enhancer", "models")
            model = Model.from_file(path)
        """
    @staticmethod
    def download_async(model_id: str, download_dir: _Path) -> Any:
        """Downloads a model file asynchronously from the Velmirr artifact CDN.

        Does what Model.download does: the manifest is fetched on every call and
        never cached, an existing file with a matching checksum is not downloaded
        again, and one with a mismatching checksum is replaced. The network I/O
        runs on a background blocking task and does not block the caller's event
        loop. Cancelling the awaitable stops only the waiting: a transfer under way
        runs to its end and may still place the file. A download still running when
        the interpreter exits is stopped there and leaves no partial file.

        Args:
            model_id: the model identifier in the manifest.
            download_dir: the directory to place the file in (str or os.PathLike).

        Returns:
            An awaitable (call it inside a running event loop) that resolves to the
            full path of the placed model file.

        Raises (when awaited):
            ModelDownloadError: any failure, from the network to the file system.

        Example:
            path = await Model.download_async("enhancer", "models")
            model = Model.from_file(path)
        """
    def get_id(self) -> str:
        """Returns the model identifier string.

        Returns:
            The identifier stored in the model file, or "unknown" when it has none
            that is valid UTF-8.

        Example:
            print(model.get_id())
        """
    def get_optimal_sample_rate(self) -> int:
        """Retrieves the native sample rate of the model.

        Returns:
            The sample rate in Hz at which the model runs without resampling.

        Example:
            rate = model.get_optimal_sample_rate()
        """
    def get_optimal_block_size(self, sample_rate: int) -> int:
        """Retrieves the optimal block size for the model at a given sample rate.

        Args:
            sample_rate: the sample rate in Hz the audio will be given at.

        Returns:
            The number of samples of one model hop at that rate (rounded down):
            blocks of this size are processed without added latency.

        Example:
            block = model.get_optimal_block_size(48000)
        """

@final
class OtelConfig:
    """OpenTelemetry configuration for a Processor or Vad.

    Pass to Processor, ProcessorAsync, Vad, or VadAsync to control telemetry per instance.

    Args:
        enable: whether the instance exports usage metrics.
        session_id: the telemetry session identifier; None generates a random one.
        export_interval_ms: the export interval in milliseconds; 0 keeps the default of 60,000 ms.

    When no OtelConfig is provided, telemetry is configured according to the runtime
    environment, for example the NUV_SDK_OTEL_ENABLE environment variable.
    """

    enable: bool
    session_id: str | None
    export_interval_ms: int
    def __new__(cls, enable: bool, session_id: str | None = None, export_interval_ms: int = 0) -> OtelConfig: ...

@final
class ProcessorConfig:
    """Audio configuration passed to Processor.initialize(), Vad.initialize(),
    and Collector.initialize().

    Args:
        sample_rate: sample rate in Hz (8000 - 192000).
        block_size: number of samples passed to each processing call.
        variable_block_size: allow calls shorter than block_size, at the cost of added latency.

    The values are checked when a processor, detector or collector is initialised.
    ProcessorConfig.optimal(model) gives the model's optimal settings.

    Example:
        config = ProcessorConfig(48000, 480)
    """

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
        """Returns a ProcessorConfig pre-filled with the model's optimal settings.

        Args:
            model: the Model the configuration is for.
            sample_rate: the sample rate in Hz; None takes the model's native rate.
            block_size: samples per processing call; None takes the model's optimal
                block size at the chosen sample rate.
            variable_block_size: allow calls shorter than block_size, at the cost of added latency.

        Example:
            config = ProcessorConfig.optimal(model, sample_rate=44100)
            processor = Processor(model, config)
        """

@final
class ProcessorParameter:
    """Configurable parameters for audio enhancement.

    Members:
        Bypass: switches processing to a latency-compensated pass-through.
            Range 0.0 to 1.0; 0.0 (enhancement active) by default.
        EnhancementLevel: how strongly the model enhances. For Wexel models how
            aggressively noise (and, with Wexel Keenline, competing speech) is
            suppressed; for Tarsel models the mixback. Range 0.0 to 1.0.
        VoiceGain: deprecated; has no effect.

    Example:
        context.set_parameter(ProcessorParameter.EnhancementLevel, 0.8)
    """

    Bypass: Final[ProcessorParameter]
    EnhancementLevel: Final[ProcessorParameter]
    VoiceGain: Final[ProcessorParameter]
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class ProcessorContext:
    """Context for managing processor state and parameters.

    Created via Processor.get_context().

    A context may be used from any thread, also while the processor runs
    process(); parameter changes and reset requests act from the processor's
    next call. It stays usable after its processor is gone.
    """

    def reset(self) -> None:
        """Clears all internal enhancement state and buffers.

        The processor performs the reset at the start of its next process() call,
        as a fresh initialisation would; several requests before it make one reset.
        """
    def get_parameter(self, parameter: ProcessorParameter) -> float:
        """Retrieves the current value of a parameter.

        Args:
            parameter: a ProcessorParameter.

        Returns:
            The value as a float; Bypass reads 1.0 while bypassed, else 0.0.

        Example:
            level = context.get_parameter(ProcessorParameter.EnhancementLevel)
        """
    def parameter(self, parameter: ProcessorParameter) -> float:
        """Deprecated: Use get_parameter instead"""
    def set_parameter(self, parameter: ProcessorParameter, value: float) -> None:
        """Modifies a processor parameter.

        Args:
            parameter: a ProcessorParameter.
            value: the new value, 0.0 to 1.0 (Bypass is on for any value above 0.0).
                It acts from the processor's next process() call.

        Raises:
            ParameterOutOfRangeError: the value lies outside the parameter's range.

        Example:
            context.set_parameter(ProcessorParameter.EnhancementLevel, 0.7)
        """
    def get_audio_delay(self) -> int:
        """Returns the delay applied to the audio in samples for the current audio configuration.

        The output of process() is the enhanced input delayed by this many samples
        at the configured sample rate.
        """

@final
class Processor:
    """High-level wrapper for the Velmirr audio enhancement processor.

    Enhances blocks of mono float32 audio. Pass a ProcessorConfig to the
    constructor or call initialize() before process().

    Args:
        model: the enhancement Model to run.
        config: when given, the processor is initialised with it at once.
        otel_config: the OtelConfig of this processor's telemetry; None follows
            the environment.

    process(audio) takes a one-dimensional float32 NumPy array of one block
    and returns a new array of the same length: the enhanced audio, delayed by
    get_context().get_audio_delay() samples. The input array is never changed.

    Raises:
        ModelTypeUnsupportedError: the model is not an enhancement model.
        NotInitializedError: process() before a successful initialisation.
        AudioConfigMismatchError: a block whose length breaks the configured block size.

    Example:
        model = Model.from_file("enhancer.nuvmodel")
        processor = Processor(model, ProcessorConfig.optimal(model))
        enhanced = processor.process(block)
    """

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> Processor: ...
    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the processor for specific audio settings.

        Args:
            config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,
                variable block size). May be repeated between process() calls; every
                call clears the signal history.

        Raises:
            AudioConfigUnsupportedError: the sample rate or block size is not supported.

        Example:
            processor.initialize(ProcessorConfig.optimal(model, sample_rate=44100))
        """
    def process(self, audio: _Audio) -> _Audio:
        """Enhances one block of audio.

        Args:
            audio: a one-dimensional float32 NumPy array of block_size samples (at
                most block_size with variable_block_size); it is only read.

        Returns:
            A new float32 array of the same length: the enhanced audio (the input
            itself under Bypass), delayed by get_context().get_audio_delay() samples.

        Runs without the interpreter lock.

        Raises:
            TypeError: audio is not a one-dimensional float32 NumPy array.
            NotInitializedError: the processor was never initialised.
            AudioConfigMismatchError: the block's length breaks the configured block size.

        Example:
            enhanced = processor.process(block)
        """
    def get_context(self) -> ProcessorContext:
        """Creates a ProcessorContext instance.

        The context reads and sets this processor's parameters from any thread,
        also while process() runs, and stays usable after the processor is gone.
        """
    def terminate_session(self) -> None:
        """Terminates the processor's telemetry session.

        Processing goes on working; nothing is exported any more.
        """

@final
class ProcessorAsync:
    """Async wrapper for Processor that offloads work to background threads.

    Its methods do not block the event loop: initialisation, processing and the
    end of the telemetry session run on processing threads and are awaited. The
    number of processing threads comes from the NUV_NUM_THREADS environment
    variable (default: the number of available processors).

    Args:
        model: the enhancement Model to run.
        config: when given, the processor is initialised with it before the
            constructor returns.
        otel_config: the OtelConfig of this processor's telemetry.

    Dropping the last reference with telemetry on ends the telemetry session;
    when that is the process's last live session, the drop waits for the final
    export (up to twice the export time-out with a stalled collector) on the
    thread that drops it, which may be the event loop's. Await
    terminate_session_async() first to keep the loop free.

    Example:
        processor = ProcessorAsync(model, ProcessorConfig.optimal(model))
        enhanced = await processor.process_async(block)
    """

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> ProcessorAsync: ...
    def initialize_async(self, config: ProcessorConfig) -> asyncio.Future[None]:
        """Configures the processor for specific audio settings, off the event loop.

        Returns an awaitable that resolves to None once the processor is initialised.
        Cancelling it after the work has started still initialises the processor.

        Raises (when awaited):
            AudioConfigUnsupportedError: the sample rate or block size is not supported.
        """
    def process_async(self, audio: _Audio) -> asyncio.Future[_Audio]:
        """Enhances one block of audio on a processing thread.

        The samples are copied when called, so the array may be reused at once.
        Returns an awaitable that resolves to a new float32 array of the same length.
        Blocks pending on one processor run one at a time, in no promised order:
        await each call before issuing the next to keep the blocks in order.

        Cancelling it while it waits for the processor's turn stops the waiting and
        the block is not processed. If the turn has already come when the
        cancellation is seen, the block is still processed and the processor's state
        moves on by it; only the result is dropped.

        Raises (when awaited):
            NotInitializedError: the processor was never initialised.
            AudioConfigMismatchError: the block breaks the configured block size.
        """
    def terminate_session_async(self) -> asyncio.Future[None]:
        """Terminates the processor's telemetry session; processing goes on working.

        Returns an awaitable that resolves to None.
        """
    def get_context(self) -> ProcessorContext:
        """Creates a ProcessorContext instance.

        Waits until the call that is working on the processor has finished. The
        context reads and sets this processor's parameters from any thread.
        """

@final
class VadParameter:
    """Configurable parameters for voice activity detection.

    Members:
        SpeechHoldDuration: seconds that speech stays detected after the signal stops
            containing speech. Speech is reported while at least 50% of the blocks of
            the last 2 x SpeechHoldDuration seconds contained speech. Range 0.0 to the
            duration of 300 model hops; takes effect in whole model hops.
        Sensitivity: the probability threshold above which a block counts as speech.
            Range 0.0 to 1.0.
        MinimumSpeechDuration: seconds that speech must last before it is reported.
            Range 0.0 to 1.0; takes effect in whole model hops.

    The defaults come from the model.
    """

    SpeechHoldDuration: Final[VadParameter]
    Sensitivity: Final[VadParameter]
    MinimumSpeechDuration: Final[VadParameter]
    def __int__(self) -> int: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class VadContext:
    """Thread-safe context for a Vad.

    Reads the published speech decision and probability and sets the
    detector's parameters from any thread. Created via Vad.get_context().
    """

    def is_speech_detected(self) -> bool:
        """Returns the post-processed VAD prediction.

        True while speech is detected: the model's probabilities after the
        sensitivity threshold, the minimum speech duration and the hold duration.
        """
    def raw_vad_probability(self) -> float:
        """Returns the VAD model's raw speech probability without SDK post-processing."""
    def get_parameter(self, parameter: VadParameter) -> float:
        """Retrieves the current value of a VAD parameter.

        Args:
            parameter: a VadParameter.

        Returns:
            The value as it was set (durations in seconds, not rounded to model hops).
        """
    def parameter(self, parameter: VadParameter) -> float:
        """Deprecated: Use get_parameter instead."""
    def set_parameter(self, parameter: VadParameter, value: float) -> None:
        """Modifies a VAD parameter.

        Args:
            parameter: a VadParameter.
            value: the new value; it acts from the detector's next process() call.

        Raises:
            ParameterOutOfRangeError: the value lies outside the parameter's range.

        Example:
            context.set_parameter(VadParameter.Sensitivity, 0.6)
        """
    def get_prediction_delay(self) -> int:
        """Returns the total VAD prediction delay in samples.

        The published prediction lags its input by this many samples; no audio is delayed.
        """
    def reset(self) -> None:
        """Clears the VAD's internal state and published predictions.

        The published decision and probability read False and 0.0 at once; the
        detector clears its state at its next processed block.
        """

@final
class Vad:
    """Voice activity detector backed by a dedicated VAD model.

    The audio passed to process() is not modified. When enhancement and
    detection run together, feed the detector the unprocessed input block,
    not the enhanced output.

    Args:
        model: the voice-activity Model to run.
        config: when given, the detector is initialised with it at once.
        otel_config: the OtelConfig of this detector's telemetry; None follows
            the environment.

    process(audio) takes a one-dimensional float32 NumPy array of one block;
    each completed model hop publishes a speech probability and decision,
    read through get_context().

    Raises:
        ModelTypeUnsupportedError: the model is not a voice-activity model.

    Example:
        vad = Vad(model, ProcessorConfig.optimal(model))
        context = vad.get_context()
        vad.process(block)
        speaking = context.is_speech_detected()
    """

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> Vad: ...
    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the VAD for a sample rate and block size.

        Args:
            config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,
                variable block size).

        Raises:
            AudioConfigUnsupportedError: the sample rate or block size is not supported.
        """
    def process(self, audio: _Audio) -> None:
        """Runs one block of audio through the detector.

        Args:
            audio: a one-dimensional float32 NumPy array of block_size samples (at
                most block_size with variable_block_size); it is only read.

        Returns None: each completed model hop publishes a speech probability and
        decision, read through get_context(). Runs without the interpreter lock.

        Raises:
            TypeError: audio is not a one-dimensional float32 NumPy array.
            NotInitializedError: the detector was never initialised.
            AudioConfigMismatchError: the block's length breaks the configured block size.

        Example:
            vad.process(block)
            speaking = context.is_speech_detected()
        """
    def get_context(self) -> VadContext:
        """Returns a context for reading predictions and controlling the VAD."""
    def terminate_session(self) -> None:
        """Terminates the VAD's telemetry session.

        Detection goes on working; nothing is exported any more.
        """

@final
class VadAsync:
    """Async voice activity detector backed by a dedicated VAD model.

    Its methods do not block the event loop: initialisation, detection and the
    end of the telemetry session run on processing threads and are awaited.
    When it runs beside a processor, feed it the unprocessed input audio, not
    the processor's enhanced output.

    Dropping the last reference with telemetry on ends the telemetry session;
    when that is the process's last live session, the drop waits for the final
    export (up to twice the export time-out with a stalled collector) on the
    thread that drops it, which may be the event loop's. Await
    terminate_session_async() first to keep the loop free.

    Example:
        vad = VadAsync(model, ProcessorConfig.optimal(model))
        context = vad.get_context()
        await vad.process_async(block)
        speaking = context.is_speech_detected()
    """

    def __new__(
        cls, model: Model, config: ProcessorConfig | None = None, otel_config: OtelConfig | None = None
    ) -> VadAsync: ...
    def initialize_async(self, config: ProcessorConfig) -> asyncio.Future[None]:
        """Configures the VAD for a sample rate and block size, off the event loop.

        Returns an awaitable that resolves to None.

        Raises (when awaited):
            AudioConfigUnsupportedError: the sample rate or block size is not supported.
        """
    def process_async(self, audio: _Audio) -> asyncio.Future[None]:
        """Runs one block of audio through the detector on a processing thread.

        The samples are copied when called. Returns an awaitable that resolves to
        None; read the speech decision through get_context().

        Cancelling it while it waits for the detector's turn stops the waiting and
        the block is not processed. If the turn has already come when the
        cancellation is seen, the block is still processed and the detector's state
        moves on by it.

        Raises (when awaited):
            NotInitializedError: the detector was never initialised.
            AudioConfigMismatchError: the block breaks the configured block size.
        """
    def terminate_session_async(self) -> asyncio.Future[None]:
        """Terminates the detector's telemetry session; detection goes on working.

        Returns an awaitable that resolves to None.
        """
    def get_context(self) -> VadContext:
        """Creates a VadContext instance.

        Waits until the call that is working on the detector has finished. The
        context reads the speech decision and sets the parameters from any thread.
        """

@final
class AnalysisResult:
    """The result of analyzing an audio signal with an Analyzer.

    Scores lie in 0.0 to 1.0; for all fields except speaker_loudness, lower
    values mean less problematic audio.

    Returned by Analyzer.analyze_buffered() and, one per window, by
    FileAnalyzer.analyze(). The attributes are read-only floats.
    """

    @property
    def risk_score(self) -> float:
        """Headline audio score.

        Predicts likelihood of failure of downstream models including speech-to-text,
        voice activity detection or turn-taking or speech-to-speech models.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """
    @property
    def speaker_loudness(self) -> float:
        """Measure of speaker loudness.

        Range: 0.0 to 1.0
        """
    @property
    def interfering_speech(self) -> float:
        """Measure of interference from additional speakers present in audio.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """
    @property
    def noise(self) -> float:
        """Measure of ambient or environmental noise.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """
    @property
    def codec_degradation(self) -> float:
        """Measure of artifacts introduced by lossy speech codecs,
        e.g. from a low bitrate or a narrowband codec.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """
    @property
    def packet_loss(self) -> float:
        """Measure of audio dropouts or discontinuities in the stream,
        e.g. from packet loss, frame erasure, jitter or CPU overload.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """
    @property
    def speaker_reverb(self) -> float:
        """Measure of speaker distance and reverberance.
        Lower indicates less problematic audio.

        Range: 0.0 to 1.0
        """

@final
class Collector:
    """Buffers audio for later analysis.

    Made together with its Analyzer by analyzer_pair(model). Call initialize()
    once, then buffer() with every block of the stream, typically on the audio
    thread; the collector keeps a rolling window of the most recent seconds for
    its Analyzer, which may run on another thread at the same time.

    Example:
        collector, analyzer = analyzer_pair(model)
        collector.initialize(ProcessorConfig.optimal(model))
        collector.buffer(block)
    """

    def initialize(self, config: ProcessorConfig) -> None:
        """Configures the collector for specific audio settings.

        Args:
            config: the ProcessorConfig (sample rate 8000 - 192000 Hz, block size,
                variable block size). May be repeated between buffer() calls; every
                call empties the buffered window.

        Raises:
            AudioConfigUnsupportedError: the sample rate or block size is not supported.
        """
    def buffer(self, buffer: _Audio) -> None:
        """Buffers one block of audio for the Analyzer.

        Args:
            buffer: a one-dimensional float32 NumPy array of one block; it is only read.

        Runs without the interpreter lock and takes no lock of its own, so it suits an
        audio thread. Every completed model hop adds one frame to the rolling window.

        Raises:
            NotInitializedError: buffer() before a successful initialize().
            AudioConfigMismatchError: a block whose length breaks the configured block size.
        """

@final
class Analyzer:
    """Runs an analysis model over the audio buffered by a Collector.

    Made together with its Collector by analyzer_pair(model). The Analyzer may be
    used on another thread while the Collector buffers: it always reads the
    newest complete window, without locks.

    Example:
        result = analyzer.analyze_buffered()
        print(result.risk_score)
    """

    def reset(self) -> None:
        """Clears all internal state and buffers.

        The Collector empties its window before its next block and stays initialised;
        until then analyze_buffered() analyses silence.
        """
    def analyze_buffered(self) -> AnalysisResult:
        """Analyzes the buffered signal.

        Runs the model over the newest window the Collector has published (its most
        recent frames, zeros where fewer were collected) and returns an AnalysisResult.
        Runs without the interpreter lock; call it on a thread other than the audio
        thread, as it takes as long as the model needs.

        Raises:
            InternalError: the model cannot analyse the window.
        """
    def terminate_session(self) -> None:
        """Terminates the analyzer's telemetry session.

        An analyzer exports no metrics; analysis goes on working.
        """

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
    """Handle must be initialized before this operation. Call `Processor.initialize`,
    `Vad.initialize`, or `Collector.initialize` first."""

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
    """The requested parameter is read-only for this model type and cannot be modified.

    .. deprecated::
        This error is no longer raised by the SDK.
    """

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
