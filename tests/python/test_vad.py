"""Vad: construction and its errors, processing a DfnVad model at several rates
and block sizes, its errors, the NumPy audio rule, the published probability
against the PyTorch reference, the interpreter lock and the borrow guard."""

import math

import numpy as np
import nuv_sdk
import pytest
from models import default_model, dfn_model, dfn_model_path, vad_16k
from numpy_stft import analysis_spectra
from threads import failures_while_busy, overlapping_calls

TYPE_UNSUPPORTED = "The model type is not supported by the requested API."
NOT_INITIALIZED = "Handle must be initialized before calling this operation."
MISMATCH = "Audio block configuration differs from the one provided during initialization"
UNSUPPORTED = "Audio configuration (sample_rate, block_size) is not supported by the model"
V = nuv_sdk.VadParameter

# The tiny_dfn_vad preset: 48000 Hz, FFT 32, hop 16, one hop of look-ahead.
NATIVE_RATE, FFT, HOP, LOOKAHEAD = 48000, 32, 16, 1


@pytest.fixture
def model(tmp_path):
    return dfn_model(tmp_path, "tiny_dfn_vad")


def noise(count, seed=1):
    return np.random.default_rng(seed).normal(0.0, 0.2, count).astype(np.float32)


def bursts(hops, hop, seed=5):
    """Noise whose loudness jumps from hop to hop, with near-silent stretches."""
    rng = np.random.default_rng(seed)
    envelope = np.repeat(rng.uniform(0.0, 1.0, hops) ** 2, hop)
    return (envelope * rng.normal(0.0, 0.3, hops * hop)).astype(np.float32)


def probabilities(vad, signal, block):
    """The raw probability published after each block."""
    context = vad.get_context()
    seen = []
    for start in range(0, len(signal), block):
        vad.process(signal[start : start + block])
        seen.append(context.raw_vad_probability())
    return seen


def test_an_enhancement_model_is_refused(tmp_path):
    for model in (default_model(tmp_path), dfn_model(tmp_path, "tiny_plain")):
        for call in (
            lambda m=model: nuv_sdk.Vad(m),
            lambda m=model: nuv_sdk.Vad(m, nuv_sdk.ProcessorConfig(48000, 480)),
            lambda m=model: nuv_sdk.Vad(m, otel_config=nuv_sdk.OtelConfig(False)),
        ):
            with pytest.raises(nuv_sdk.ModelTypeUnsupportedError) as caught:
                call()
            assert type(caught.value) is nuv_sdk.ModelTypeUnsupportedError
            assert str(caught.value) == caught.value.message == TYPE_UNSUPPORTED


def test_a_detector_model_without_its_network_is_refused(tmp_path):
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError, match=f"^{TYPE_UNSUPPORTED}$"):
        nuv_sdk.Vad(vad_16k(tmp_path))


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, "Vad() missing 1 required argument: 'model'"),
        (("model",), {}, TypeError, "argument 'model': 'str' object cannot be cast as 'Model'"),
        ((None,), {}, TypeError, "argument 'model': 'NoneType' object cannot be cast as 'Model'"),
        ((None, None, None, None), {}, TypeError, "Vad() takes from 1 to 3 positional arguments but 4 were given"),
        ((), {"model": None, "mode": 1}, TypeError, "Vad() got an unexpected keyword argument 'mode'"),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(error) as caught:
        nuv_sdk.Vad(*args, **kwargs)
    assert str(caught.value) == message


def test_arguments_are_converted_before_the_model_kind_is_checked(tmp_path):
    model = default_model(tmp_path)
    with pytest.raises(TypeError, match="argument 'config': 'int' object cannot be cast as 'ProcessorConfig'"):
        nuv_sdk.Vad(model, 480)
    with pytest.raises(nuv_sdk.InternalError):
        nuv_sdk.Vad(model, otel_config=nuv_sdk.OtelConfig(True, "nul\0inside"))


def test_signatures_and_documentation():
    assert nuv_sdk.Vad.__text_signature__ == "(model, config=None, otel_config=None)"
    assert nuv_sdk.Vad.process.__text_signature__ == "($self, audio)"
    assert nuv_sdk.Vad.initialize.__doc__.startswith("Configures the VAD for a sample rate and block size.")
    assert nuv_sdk.Vad.get_context.__doc__.startswith(
        "Returns a context for reading predictions and controlling the VAD."
    )
    assert nuv_sdk.Vad.terminate_session.__doc__.startswith("Terminates the VAD's telemetry session.")
    docs = {
        "is_speech_detected": "Returns the post-processed VAD prediction.",
        "raw_vad_probability": "Returns the VAD model's raw speech probability without SDK post-processing.",
        "get_parameter": "Retrieves the current value of a VAD parameter.",
        "parameter": "Deprecated: Use get_parameter instead.",
        "set_parameter": "Modifies a VAD parameter.",
        "get_prediction_delay": "Returns the total VAD prediction delay in samples.",
        "reset": "Clears the VAD's internal state and published predictions.",
    }
    for name, first in docs.items():
        method = getattr(nuv_sdk.VadContext, name)
        assert method.__doc__.startswith(first), name
    assert nuv_sdk.VadContext.set_parameter.__text_signature__ == "($self, parameter, value)"


# ---- a DfnVad model: construction and initialisation


def test_constructor_forms_with_a_detector_model(model):
    config = nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP)
    otel = nuv_sdk.OtelConfig(False, "session")
    for vad in (
        nuv_sdk.Vad(model),
        nuv_sdk.Vad(model, config),
        nuv_sdk.Vad(model, config, otel),
        nuv_sdk.Vad(model, None, None),
        nuv_sdk.Vad(otel_config=otel, config=config, model=model),
        nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig.optimal(model)),
    ):
        assert type(vad) is nuv_sdk.Vad
        assert type(vad.get_context()) is nuv_sdk.VadContext
    assert nuv_sdk.ProcessorConfig.optimal(model).block_size == HOP


def test_initialise_through_a_config_and_its_failures(model):
    vad = nuv_sdk.Vad(model)
    audio = noise(HOP)
    before = audio.copy()
    with pytest.raises(nuv_sdk.NotInitializedError) as caught:
        vad.process(audio)
    assert type(caught.value) is nuv_sdk.NotInitializedError and str(caught.value) == NOT_INITIALIZED
    np.testing.assert_array_equal(audio, before)

    assert vad.initialize(nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP)) is None
    assert vad.process(audio) is None
    np.testing.assert_array_equal(audio, before)

    for call in (
        lambda: vad.initialize(nuv_sdk.ProcessorConfig(192001, HOP)),
        lambda: nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(7999, HOP)),
    ):
        with pytest.raises(nuv_sdk.AudioConfigUnsupportedError) as caught:
            call()
        assert str(caught.value) == UNSUPPORTED
    # A failed re-initialisation leaves the detector uninitialised in the library.
    with pytest.raises(nuv_sdk.NotInitializedError, match=f"^{NOT_INITIALIZED}$"):
        vad.process(audio)
    with pytest.raises(TypeError, match="^argument 'config': 'tuple' object cannot be cast as 'ProcessorConfig'$"):
        vad.initialize((NATIVE_RATE, HOP))


@pytest.mark.parametrize(
    "block, variable, length",
    [
        (HOP, False, 0),
        (HOP, False, HOP - 1),
        (HOP, False, HOP + 1),
        (10, False, HOP),
        (HOP, True, HOP + 1),
        (480, False, 479),
    ],
)
def test_a_block_of_the_wrong_length_raises_the_mismatch(model, block, variable, length):
    vad = nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, block, variable))
    audio = noise(length)
    before = audio.copy()
    with pytest.raises(nuv_sdk.AudioConfigMismatchError) as caught:
        vad.process(audio)
    assert type(caught.value) is nuv_sdk.AudioConfigMismatchError and str(caught.value) == MISMATCH
    np.testing.assert_array_equal(audio, before)


# ---- detection at several rates and block sizes


def at_rate(size, rate):
    return size * rate // NATIVE_RATE


@pytest.mark.parametrize(
    "rate, block, variable",
    [
        (48000, HOP, False),
        (48000, 10, False),
        (48000, 480, False),
        (48000, HOP, True),
        (16000, 160, False),
        (16000, 7, True),
        (44100, 441, False),
        (96000, 100, False),
        (8000, 80, False),
    ],
)
def test_detects_at_each_rate_and_block_size(model, rate, block, variable):
    vad = nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(rate, block, variable))
    context = vad.get_context()
    hop, fft = at_rate(HOP, rate), at_rate(FFT, rate)
    # The decision lags its input by the re-blocking latency, the frame's extent
    # beyond its newest hop and the look-ahead.
    latency = hop - 1 if variable else hop - math.gcd(block, hop)
    assert context.get_prediction_delay() == latency + (fft - hop) + hop * LOOKAHEAD

    context.set_parameter(V.MinimumSpeechDuration, 0.0)
    context.set_parameter(V.Sensitivity, 0.0)  # every hop counts as speech
    assert (context.is_speech_detected(), context.raw_vad_probability()) == (False, 0.0)
    cycle = [block, block // 2, 0, 1] if variable else [block]
    lengths = cycle * -(-rate // 50 // sum(cycle))  # at least 20 ms
    signal = bursts(sum(lengths), 1)
    starts = np.cumsum([0] + lengths)
    for start, length in zip(starts[:-1], lengths, strict=True):
        vad.process(signal[start : start + length])
    probability = context.raw_vad_probability()
    assert 0.0 < probability < 1.0
    assert context.is_speech_detected() is True

    context.set_parameter(V.Sensitivity, 1.0)  # no hop counts: the history starts afresh
    for _ in range(hop // block + 1):  # at least one hop
        vad.process(signal[:block])
    assert context.is_speech_detected() is False


@pytest.mark.torch
def test_the_probability_matches_the_reference_hop_by_hop(tmp_path):
    """At the native rate with one hop per block every call publishes the
    probability of the hop it completes; the reference runs the same hops from
    spectra computed in NumPy."""
    path = dfn_model_path(tmp_path, "tiny_dfn_vad")
    from tools.reference import dfn_reference as reference  # PyTorch loads only for this test

    vad = nuv_sdk.Vad(nuv_sdk.Model.from_file(path), nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP))
    signal = bursts(60, HOP)
    ours = probabilities(vad, signal, HOP)
    expected = reference.run_reference(path, analysis_spectra(signal, FFT, HOP))["vad"]
    assert np.ptp(expected) > 1e-3  # the probability moves with the audio
    # The probability moves little with these weights, so the tolerance is tight.
    np.testing.assert_allclose(ours, expected, rtol=0, atol=1e-6)


def test_every_layout_gives_the_same_probabilities_and_stays_untouched(model):
    signal = bursts(40, HOP)
    config = nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP)
    expected = probabilities(nuv_sdk.Vad(model, config), signal, HOP)
    backing = np.zeros(len(signal) * 3, np.float32)
    backing[::3] = signal
    big_endian = signal.astype(">f4")
    layouts = {
        "contiguous": signal.copy(),
        "reversed": signal[::-1].copy()[::-1],
        "strided": backing[::3],
        "big-endian": big_endian,
        "read-only": np.frombuffer(signal.tobytes(), dtype=np.float32),
    }
    for name, view in layouts.items():
        before = view.copy()
        assert probabilities(nuv_sdk.Vad(model, config), view, HOP) == expected, name
        np.testing.assert_array_equal(view, before, err_msg=name)


@pytest.mark.parametrize(
    "audio, message",
    [
        (
            np.zeros(HOP, np.float64),
            "expected a one-dimensional float32 array, got 1-dimensional array of dtype numpy.float64",
        ),
        (
            np.zeros((2, 8), np.float32),
            "expected a one-dimensional float32 array, got 2-dimensional array of dtype numpy.float32",
        ),
        ([0.0] * HOP, "'list' object cannot be cast as 'ndarray'"),
    ],
)
def test_other_arrays_and_objects_raise_the_conversion_error(model, audio, message):
    vad = nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP))
    with pytest.raises(TypeError) as caught:
        vad.process(audio)
    assert str(caught.value) == f"argument 'audio': {message}"
    assert vad.get_context().raw_vad_probability() == 0.0


def test_terminate_session_twice_and_detection_goes_on(model):
    vad = nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP))
    assert vad.terminate_session() is None
    assert vad.terminate_session() is None
    vad.process(noise(HOP))
    assert vad.get_context().raw_vad_probability() > 0.0


# ---- threads: the interpreter lock and the borrow guard


def long_running(model):
    """A detector whose every call carries 4 s of audio (twelve thousand hops)."""
    block = NATIVE_RATE * 4
    return nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, block)), noise(block)


def test_two_detectors_on_two_threads_overlap_in_time(model):
    overlaps, spans = overlapping_calls(lambda: long_running(model))
    assert overlaps, spans


def test_a_second_call_while_one_runs_fails_and_contexts_keep_working(model):
    vad, audio = long_running(model)
    context = vad.get_context()

    def use_the_context():
        # A context is a separate object: it reads and writes while the detector runs.
        context.set_parameter(V.Sensitivity, 0.25)
        assert 0.0 <= context.raw_vad_probability() < 1.0

    seen = failures_while_busy(
        lambda: vad.process(audio),
        {
            "process": lambda: vad.process(audio[:HOP]),
            "initialize": lambda: vad.initialize(nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP)),
            "terminate_session": vad.terminate_session,
            "get_context": vad.get_context,
        },
        each_round=use_the_context,
    )
    assert seen == {
        "process": "Already borrowed",
        "initialize": "Already borrowed",
        "terminate_session": "Already borrowed",
        "get_context": "Already mutably borrowed",
    }
