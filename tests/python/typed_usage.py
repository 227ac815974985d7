"""Every public signature of nuv_sdk called as a user would, with annotations:
`mypy --strict` checks it against the shipped stub, and test_stub.py runs it
against the module, so the stub and the module cannot drift apart."""

import os
import pathlib
import warnings

import numpy as np
import numpy.typing as npt
import nuv_sdk


def module_functions() -> tuple[str, int]:
    nuv_sdk.set_sdk_id(3)
    nuv_sdk.set_sdk_id(id=3)
    return nuv_sdk.get_sdk_version(), nuv_sdk.get_compatible_model_version()


def load(path: str, as_path: pathlib.Path, as_path_like: os.PathLike[str]) -> nuv_sdk.Model:
    model: nuv_sdk.Model = nuv_sdk.Model.from_file(path)
    nuv_sdk.Model.from_file(as_path)
    nuv_sdk.Model.from_file(path=as_path_like)
    identifier: str = model.get_id()
    rate: int = model.get_optimal_sample_rate()
    block: int = model.get_optimal_block_size(rate) + model.get_optimal_block_size(sample_rate=16000)
    assert identifier and block > 0
    return model


def configurations(model: nuv_sdk.Model) -> list[nuv_sdk.ProcessorConfig]:
    fixed = nuv_sdk.ProcessorConfig(48000, 480)
    variable = nuv_sdk.ProcessorConfig(sample_rate=16000, block_size=160, variable_block_size=True)
    fixed.sample_rate, fixed.block_size, fixed.variable_block_size = 48000, 480, False
    values: tuple[int, int, bool] = (variable.sample_rate, variable.block_size, variable.variable_block_size)
    assert values == (16000, 160, True)
    optimal = nuv_sdk.ProcessorConfig.optimal(model)
    at_rate = nuv_sdk.ProcessorConfig.optimal(model, sample_rate=16000, block_size=None, variable_block_size=True)
    return [fixed, variable, optimal, at_rate]


def telemetry() -> nuv_sdk.OtelConfig:
    config = nuv_sdk.OtelConfig(False)
    named = nuv_sdk.OtelConfig(enable=False, session_id="session", export_interval_ms=1000)
    config.enable, config.session_id, config.export_interval_ms = False, None, 0
    fields: tuple[bool, str | None, int] = (named.enable, named.session_id, named.export_interval_ms)
    assert fields == (False, "session", 1000)
    return config


def enhance(model: nuv_sdk.Model, block: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
    config = nuv_sdk.ProcessorConfig.optimal(model)
    processor = nuv_sdk.Processor(model, config, telemetry())
    later = nuv_sdk.Processor(model=model, config=None, otel_config=None)
    later.initialize(config)
    later.initialize(config=config)
    enhanced: npt.NDArray[np.float32] = processor.process(block)
    processor.process(audio=block)
    context: nuv_sdk.ProcessorContext = processor.get_context()
    context.set_parameter(nuv_sdk.ProcessorParameter.EnhancementLevel, 0.5)
    context.set_parameter(parameter=nuv_sdk.ProcessorParameter.Bypass, value=0.0)
    level: float = context.get_parameter(nuv_sdk.ProcessorParameter.EnhancementLevel)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        level += context.parameter(parameter=nuv_sdk.ProcessorParameter.EnhancementLevel)
    delay: int = context.get_audio_delay()
    context.reset()
    processor.terminate_session()
    assert level == 1.0 and delay >= 0
    assert int(nuv_sdk.ProcessorParameter.VoiceGain) == 2 and nuv_sdk.ProcessorParameter.Bypass == 0
    assert nuv_sdk.ProcessorParameter.Bypass != nuv_sdk.ProcessorParameter.EnhancementLevel
    return enhanced


def detect(model: nuv_sdk.Model, block: npt.NDArray[np.float32]) -> tuple[bool, float]:
    config = nuv_sdk.ProcessorConfig.optimal(model)
    vad = nuv_sdk.Vad(model, config, nuv_sdk.OtelConfig(False))
    later = nuv_sdk.Vad(model=model)
    later.initialize(config=config)
    vad.process(block)
    vad.process(audio=block)
    context: nuv_sdk.VadContext = vad.get_context()
    context.set_parameter(nuv_sdk.VadParameter.Sensitivity, 0.5)
    context.set_parameter(parameter=nuv_sdk.VadParameter.SpeechHoldDuration, value=0.1)
    hold: float = context.get_parameter(nuv_sdk.VadParameter.MinimumSpeechDuration)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        hold += context.parameter(nuv_sdk.VadParameter.MinimumSpeechDuration)
    delay: int = context.get_prediction_delay()
    speech: bool = context.is_speech_detected()
    probability: float = context.raw_vad_probability()
    context.reset()
    vad.terminate_session()
    assert hold >= 0.0 and delay >= 0
    assert int(nuv_sdk.VadParameter.Sensitivity) >= 0 and nuv_sdk.VadParameter.Sensitivity != 7
    return speech, probability


async def awaited(
    model: nuv_sdk.Model, detector: nuv_sdk.Model, block: npt.NDArray[np.float32]
) -> tuple[npt.NDArray[np.float32], bool]:
    config = nuv_sdk.ProcessorConfig.optimal(model)
    processor = nuv_sdk.ProcessorAsync(model, config, telemetry())
    later = nuv_sdk.ProcessorAsync(model=model, config=None, otel_config=None)
    await later.initialize_async(config)
    await later.initialize_async(config=config)
    enhanced: npt.NDArray[np.float32] = await processor.process_async(block)
    await processor.process_async(audio=block)
    context: nuv_sdk.ProcessorContext = processor.get_context()
    assert context.get_audio_delay() >= 0
    await processor.terminate_session_async()
    vad = nuv_sdk.VadAsync(detector, nuv_sdk.ProcessorConfig.optimal(detector))
    await vad.initialize_async(nuv_sdk.ProcessorConfig.optimal(detector))
    await vad.process_async(block)
    await vad.terminate_session_async()
    vad_context: nuv_sdk.VadContext = vad.get_context()
    return enhanced, vad_context.is_speech_detected()


async def download(directory: pathlib.Path) -> None:
    pending = nuv_sdk.Model.download_async("enhancer", directory)
    pending.cancel()  # the awaitable is an asyncio future; nothing is awaited here


def analyse(model: nuv_sdk.Model, block: npt.NDArray[np.float32]) -> list[nuv_sdk.AnalysisResult]:
    pair: tuple[nuv_sdk.Collector, nuv_sdk.Analyzer] = nuv_sdk.analyzer_pair(model)
    collector, analyzer = nuv_sdk.analyzer_pair(model=model)
    collector.initialize(nuv_sdk.ProcessorConfig.optimal(model))
    collector.initialize(config=nuv_sdk.ProcessorConfig.optimal(model))
    collector.buffer(block)
    collector.buffer(buffer=block)
    result: nuv_sdk.AnalysisResult = analyzer.analyze_buffered()
    scores: list[float] = [
        result.risk_score,
        result.speaker_reverb,
        result.speaker_loudness,
        result.interfering_speech,
        result.noise,
        result.codec_degradation,
        result.packet_loss,
    ]
    analyzer.reset()
    analyzer.terminate_session()
    files = nuv_sdk.FileAnalyzer(model)
    results: list[nuv_sdk.AnalysisResult] = files.analyze(block, 16000)
    results += nuv_sdk.FileAnalyzer(model=model).analyze(audio=block, sample_rate=16000, step_samples=None)
    results += files.analyze(block, 16000, 8000)
    assert len(scores) == 7 and pair[1] is not analyzer
    return [result, *results]


def errors() -> list[Exception]:
    made: list[Exception] = [
        nuv_sdk.ParameterOutOfRangeError("text"),
        nuv_sdk.NotInitializedError("text"),
        nuv_sdk.AudioConfigUnsupportedError("text"),
        nuv_sdk.AudioConfigMismatchError("text"),
        nuv_sdk.InternalError("text"),
        nuv_sdk.ParameterFixedError("text"),
        nuv_sdk.ModelInvalidError("text"),
        nuv_sdk.ModelVersionUnsupportedError("text"),
        nuv_sdk.ModelTypeUnsupportedError("text"),
        nuv_sdk.FilePathInvalidError("text"),
        nuv_sdk.FileSystemError("text"),
        nuv_sdk.ModelDataUnalignedError("text"),
    ]
    download = nuv_sdk.ModelDownloadError("text", "details")
    unknown = nuv_sdk.UnknownError("text", 8)
    fields: tuple[str, str, str, int] = (download.message, download.details, unknown.message, unknown.error_code)
    assert fields == ("text", "details", "text", 8)
    message: str = nuv_sdk.InternalError("text").message
    assert message == "text"
    return [*made, download, unknown]
