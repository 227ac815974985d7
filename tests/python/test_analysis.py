"""The analysis classes: analyzer_pair, Collector, Analyzer, FileAnalyzer and
AnalysisResult, on the fixture tool's analysis models."""

import contextlib
import math
import time

import numpy as np
import nuv_sdk
import pytest
from analysis_models import constant_outputs_model, preset_model
from models import default_model
from numpy_stft import analysis_spectra
from threads import failures_while_busy, overlapping_calls

from tools.nuvmodel.analysis import PRESETS, write

with contextlib.suppress(ModuleNotFoundError):  # without PyTorch the tests marked torch skip
    from tools.reference.analysis_reference import AnalysisReference

RATE = 16000  # the tiny presets' rate; their hop is 16 samples
WINDOW = 5 * RATE


def noise(count, seed=0, scale=0.1):
    return np.random.default_rng(seed).normal(0.0, scale, count).astype(np.float32)


def scores(result):
    return [
        result.risk_score,
        result.speaker_reverb,
        result.speaker_loudness,
        result.interfering_speech,
        result.noise,
        result.codec_degradation,
        result.packet_loss,
    ]


@pytest.fixture(scope="module")
def model(tmp_path_factory):
    return preset_model(tmp_path_factory.mktemp("analysis"), "tiny_sorvant")


def test_models_of_other_kinds_are_refused(tmp_path):
    enhancement = default_model(tmp_path)
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError):
        nuv_sdk.analyzer_pair(enhancement)
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError):
        nuv_sdk.FileAnalyzer(enhancement)
    with pytest.raises(TypeError, match="argument 'model': 'int' object cannot be cast as 'Model'"):
        nuv_sdk.FileAnalyzer(1)


def test_the_collector_keeps_the_block_rules(model):
    collector, _ = nuv_sdk.analyzer_pair(model)
    with pytest.raises(nuv_sdk.NotInitializedError):
        collector.buffer(noise(16))
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError):
        collector.initialize(nuv_sdk.ProcessorConfig(7999, 16))
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16))
    collector.buffer(buffer=noise(16))
    with pytest.raises(nuv_sdk.AudioConfigMismatchError):
        collector.buffer(noise(15))
    with pytest.raises(TypeError, match="argument 'buffer'"):
        collector.buffer(np.zeros(16))
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16, True))
    collector.buffer(noise(0))


# ---- AnalysisResult: the runner's ten outputs r0..r9 become seven scores


def positional(value):
    """The shortest decimal that reads back as the same float32, positional."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return np.format_float_positional(np.float32(value), unique=True, trim="-")


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize(
    "outputs, weights",
    [
        ([0.0] * 10, (0.0, 0.0, 1.0)),
        ([0.1, 0.5, 0.2, 1.0, 3.4e38, 1e-45, NAN, 0.3, -INF, INF], (0.0, 0.0, 1.0)),
        ([0.25, 0.5, 0.75, 0.123456789, -123.456, 2.0**-20, 0.3, NAN, 1e7, 0.1], (1.0, 0.0, 0.0)),
        ([0.25, 0.5, 0.75, 0.0, 0.0, 0.0, 0.9, 0.2, 0.0, 0.0], (0.0, 1.0, 0.0)),
    ],
)
def test_results_carry_the_seven_scores_and_print_them_shortest(tmp_path, outputs, weights):
    model = constant_outputs_model(tmp_path, outputs, weights)
    _, analyzer = nuv_sdk.analyzer_pair(model)
    result = analyzer.analyze_buffered()
    r = [float(np.float32(v)) for v in outputs]
    interfering = r[7] if math.isnan(r[6]) else r[6] if math.isnan(r[7]) else max(r[6], r[7])
    risk = [r[2], r[0], r[1]][list(weights).index(1.0)]
    expected = [risk, r[3], r[4], interfering, r[5], r[8], r[9]]
    np.testing.assert_array_equal(scores(result), expected)
    assert all(type(v) is float for v in scores(result))
    names = [
        "risk_score",
        "speaker_reverb",
        "speaker_loudness",
        "interfering_speech",
        "noise",
        "codec_degradation",
        "packet_loss",
    ]
    assert (
        repr(result)
        == "AnalysisResult("
        + ", ".join(f"{name}={positional(v)}" for name, v in zip(names, expected, strict=True))
        + ")"
    )


def test_result_text_examples_and_attributes(tmp_path):
    result = nuv_sdk.analyzer_pair(
        constant_outputs_model(tmp_path, [0.0, 0.5, 0.0, 1.0, 3.4e38, 0.0, 0.0, 0.0, 0.0, 0.0])
    )[1].analyze_buffered()
    assert repr(result) == (
        "AnalysisResult(risk_score=0.5, speaker_reverb=1, speaker_loudness=34"
        + "0" * 37
        + ", interfering_speech=0, noise=0, codec_degradation=0, packet_loss=0)"
    )
    with pytest.raises(AttributeError):
        result.noise = 0.5
    assert nuv_sdk.AnalysisResult.risk_score.__doc__.startswith("Headline audio score.\n\n")
    assert nuv_sdk.AnalysisResult.speaker_loudness.__doc__ == "Measure of speaker loudness.\n\nRange: 0.0 to 1.0"
    assert [name for name in vars(nuv_sdk.AnalysisResult) if not name.startswith("_")] == [
        "risk_score",
        "speaker_loudness",
        "interfering_speech",
        "noise",
        "codec_degradation",
        "packet_loss",
        "speaker_reverb",
    ]


# ---- streaming: the window the analyzer sees


@pytest.mark.parametrize("preset", ["tiny_sorvant", "tiny_unet"])
def test_silence_after_creation_and_after_a_reset_until_the_next_block(tmp_path, preset):
    model = preset_model(tmp_path, preset)
    collector, analyzer = nuv_sdk.analyzer_pair(model)
    silence = scores(analyzer.analyze_buffered())
    # The same model fed silence through a collector of its own scores the same.
    other_collector, other = nuv_sdk.analyzer_pair(model)
    other_collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16))
    for _ in range(5):
        other_collector.buffer(np.zeros(16, np.float32))
    assert scores(other.analyze_buffered()) == silence

    collector.initialize(nuv_sdk.ProcessorConfig.optimal(model))
    signal = noise(16 * 12, seed=1)
    for start in range(0, len(signal), 16):
        collector.buffer(signal[start : start + 16])
    streamed = scores(analyzer.analyze_buffered())
    assert streamed != silence
    assert scores(analyzer.analyze_buffered()) == streamed  # the same window, the same scores

    analyzer.reset()
    assert scores(analyzer.analyze_buffered()) == silence
    collector.buffer(signal[:16])
    assert scores(analyzer.analyze_buffered()) not in (silence, streamed)


def test_either_half_may_go_first(model):
    collector, analyzer = nuv_sdk.analyzer_pair(model)
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16))
    del analyzer
    for _ in range(40):
        collector.buffer(noise(16))
    collector, analyzer = nuv_sdk.analyzer_pair(model)
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16))
    collector.buffer(noise(16))
    del collector
    analyzer.analyze_buffered()
    analyzer.reset()
    analyzer.terminate_session()
    analyzer.analyze_buffered()


# ---- end to end against the reference: NumPy transform, PyTorch network


def reference_scores(reference, weights, frames):
    """The seven scores of the reference network's ten values for `frames`."""
    r = np.asarray(reference(frames), np.float64)
    interfering = r[7] if np.isnan(r[6]) else r[6] if np.isnan(r[7]) else max(r[6], r[7])
    w0, w1, w2 = weights
    return [(r[2] * w0 + r[0] * w1) + r[1] * w2, r[3], r[4], interfering, r[5], r[8], r[9]]


@pytest.mark.parametrize("preset", ["tiny_sorvant", "tiny_unet"])
@pytest.mark.torch
def test_streamed_and_whole_buffer_analysis_match_the_reference(tmp_path, preset):
    settings = PRESETS[preset].sizes.model
    fft, hop, frames = settings.fft_size, settings.hop_size, settings.window_frames
    path = write(preset, tmp_path / f"{preset}.nuvmodel")
    reference = AnalysisReference(path)
    model = nuv_sdk.Model.from_file(path)
    signal = noise(3 * WINDOW // 2, seed=5, scale=0.3) * np.repeat(
        np.linspace(0.2, 1.5, 3 * WINDOW // 2 // hop), hop
    ).astype(np.float32)

    # Streaming: a partial window (its frames, then zeros), then a full one.
    collector, analyzer = nuv_sdk.analyzer_pair(model)
    collector.initialize(nuv_sdk.ProcessorConfig(settings.sample_rate, hop))
    spectra = analysis_spectra(signal[: (frames + 5) * hop], fft, hop)
    buffered = 0
    for count in (frames // 2, frames + 5):
        for start in range(buffered, count * hop, hop):
            collector.buffer(signal[start : start + hop])
        buffered = count * hop
        window = np.zeros((frames, fft // 2 + 1), np.complex128)
        kept = spectra[max(0, count - frames) : count]
        window[: len(kept)] = kept
        np.testing.assert_allclose(
            scores(analyzer.analyze_buffered()),
            reference_scores(reference, settings.risk_weights, window),
            rtol=2e-5,
            atol=1e-7,
            err_msg=f"{preset} after {count} hops",
        )

    # Whole buffer: every window from its own samples only.
    results = nuv_sdk.FileAnalyzer(model).analyze(signal, settings.sample_rate, step_samples=WINDOW // 2)
    assert len(results) == 2
    for k, result in enumerate(results):
        end = k * WINDOW // 2 + WINDOW
        # The last frames see only the samples of the window's last (frames + N / H) hops.
        window = analysis_spectra(signal[end - (frames + -(-fft // hop)) * hop : end], fft, hop)[-frames:]
        np.testing.assert_allclose(
            scores(result),
            reference_scores(reference, settings.risk_weights, window),
            rtol=2e-5,
            atol=1e-7,
            err_msg=f"{preset} window {k}",
        )


# ---- FileAnalyzer


@pytest.mark.parametrize(
    "count, step, windows",
    [
        (0, None, 1),
        (WINDOW, None, 1),
        (WINDOW + RATE - 1, RATE, 1),
        (WINDOW + RATE, RATE, 2),
        (WINDOW + 100, 1000, 1),
        (10 * RATE, RATE, 6),
    ],
)
def test_file_analysis_window_counts(model, count, step, windows):
    assert len(nuv_sdk.FileAnalyzer(model).analyze(noise(count), RATE, step)) == windows


def test_each_window_is_the_analysis_of_its_own_samples(model):
    files = nuv_sdk.FileAnalyzer(model)
    signal = noise(10 * RATE, seed=2)
    results = files.analyze(signal, RATE, step_samples=RATE)
    for k in (0, 2, 5):
        alone = files.analyze(np.ascontiguousarray(signal[k * RATE : k * RATE + WINDOW]), RATE)
        assert scores(results[k]) == scores(alone[0]), k
    # A short recording is its samples followed by zeros.
    short = signal[: 3 * RATE]
    padded = np.concatenate([short, np.zeros(WINDOW - len(short), np.float32)])
    assert scores(files.analyze(short, RATE)[0]) == scores(files.analyze(padded, RATE)[0])
    # An empty one is silence, as a fresh analyzer sees it.
    assert scores(files.analyze(np.zeros(0, np.float32), RATE)[0]) == scores(
        nuv_sdk.analyzer_pair(model)[1].analyze_buffered()
    )


def test_a_strided_view_gives_the_results_of_its_contiguous_copy(model):
    files = nuv_sdk.FileAnalyzer(model)
    base = noise(2 * (WINDOW + 4000), seed=3)
    for view in (base[::2], base[::-1][: WINDOW + 4000]):
        got = files.analyze(view, RATE, 2000)
        want = files.analyze(np.ascontiguousarray(view), RATE, 2000)
        assert [scores(r) for r in got] == [scores(r) for r in want]


@pytest.mark.parametrize("rate, step", [(0, None), (RATE, 0)])
def test_a_rate_or_step_of_zero_is_unsupported(model, rate, step):
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError):
        nuv_sdk.FileAnalyzer(model).analyze(noise(100), rate, step)


def test_file_analysis_argument_errors(model):
    files = nuv_sdk.FileAnalyzer(model)
    with pytest.raises(TypeError, match="argument 'audio'"):
        files.analyze(np.zeros(10), RATE)
    with pytest.raises(OverflowError):
        files.analyze(noise(10), -1)
    with pytest.raises(OverflowError):
        files.analyze(noise(10), RATE, -1)
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError):
        files.analyze(noise(10), 7999)
    assert len(files.analyze(audio=noise(10), sample_rate=RATE, step_samples=None)) == 1


# ---- threads: the interpreter lock and the borrow guard


@pytest.fixture(scope="module")
def realistic(tmp_path_factory):
    """A realistic-size SorvantCrnn: one analysis takes tens of milliseconds."""
    return preset_model(tmp_path_factory.mktemp("realistic"), "realistic_sorvant")


class Calls:
    """Adapts a method to the harness's process(audio)."""

    def __init__(self, call):
        self.process = call


def test_buffer_analyze_buffered_and_analyze_release_the_interpreter_lock(model, realistic):
    long_block = 16 * 20000

    def collector():
        c, _ = nuv_sdk.analyzer_pair(model)
        c.initialize(nuv_sdk.ProcessorConfig(RATE, long_block))
        return Calls(c.buffer), noise(long_block)

    def analyzer():
        _, a = nuv_sdk.analyzer_pair(realistic)
        return Calls(lambda _: a.analyze_buffered()), None

    def files():
        f = nuv_sdk.FileAnalyzer(model)
        return Calls(lambda audio: f.analyze(audio, RATE, RATE)), noise(8 * RATE)

    for make in (collector, analyzer, files):
        overlaps, spans = overlapping_calls(make)
        assert overlaps, (make.__name__, spans)


def test_a_second_call_while_one_runs_fails_instead_of_waiting(model, realistic):
    collector, _ = nuv_sdk.analyzer_pair(model)
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16 * 20000, True))
    audio = noise(16 * 20000)
    assert failures_while_busy(
        lambda: collector.buffer(audio),
        {
            "buffer": lambda: collector.buffer(audio[:16]),
            "initialize": lambda: collector.initialize(nuv_sdk.ProcessorConfig(RATE, 16)),
        },
    ) == {"buffer": "Already borrowed", "initialize": "Already borrowed"}

    _, analyzer = nuv_sdk.analyzer_pair(realistic)
    assert failures_while_busy(
        analyzer.analyze_buffered,
        {
            "analyze_buffered": analyzer.analyze_buffered,
            "terminate_session": analyzer.terminate_session,
            "reset": analyzer.reset,
        },
    ) == {
        "analyze_buffered": "Already borrowed",
        "terminate_session": "Already borrowed",
        "reset": "Already mutably borrowed",
    }

    files = nuv_sdk.FileAnalyzer(model)
    signal = noise(8 * RATE)
    assert failures_while_busy(
        lambda: files.analyze(signal, RATE, RATE),
        {
            "analyze": lambda: files.analyze(signal, RATE),
        },
    ) == {"analyze": "Already borrowed"}


def test_a_collector_and_its_analyzer_run_on_two_threads_at_once(realistic):
    import threading

    collector, analyzer = nuv_sdk.analyzer_pair(realistic)
    collector.initialize(nuv_sdk.ProcessorConfig(RATE, 160))
    stop = threading.Event()
    results = []

    def analyse():
        while not stop.is_set():
            results.append(analyzer.analyze_buffered())

    worker = threading.Thread(target=analyse)
    worker.start()
    # The collector goes on until the analyzer has analysed a few windows: a fixed amount
    # of audio can be buffered before the other thread has even started.
    signal = noise(160 * 400, seed=4)
    blocks, deadline = 0, time.monotonic() + 60
    try:
        while (blocks < 400 or len(results) < 5) and time.monotonic() < deadline:
            start = blocks % 400 * 160
            collector.buffer(signal[start : start + 160])
            blocks += 1
    finally:
        stop.set()
        worker.join()
    assert len(results) >= 5, f"{len(results)} analyses in 60 s while {blocks} blocks were buffered"
    assert all(math.isfinite(v) for r in results for v in scores(r))
