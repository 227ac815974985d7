"""VadContext on a DfnVad detector: the published probability and decision,
reset, the prediction delay, VadParameter semantics with the hold-duration
limit, the deprecation warning and the context's lifetime."""

import re
import warnings

import numpy as np
import nuv_sdk
import pytest
from contexts import OUT_OF_RANGE, PARAMETER, assert_refused_and_unchanged
from models import dfn_model

V = nuv_sdk.VadParameter

# The tiny_dfn_vad preset: 48000 Hz, FFT 32, hop 16, one hop of look-ahead; its
# model sets sensitivity 0.5, a minimum speech duration of 0.1 s and a hold
# duration of 0.2 s. With one hop per block a decision lags its input by the
# frame's extent beyond its newest hop and the look-ahead.
NATIVE_RATE, FFT, HOP = 48000, 32, 16
PREDICTION_DELAY = (FFT - HOP) + HOP


@pytest.fixture
def model(tmp_path):
    return dfn_model(tmp_path, "tiny_dfn_vad")


@pytest.fixture
def vad(model):
    return nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP))


@pytest.fixture
def context(vad):
    return vad.get_context()


def noise(count, seed=1):
    return np.random.default_rng(seed).normal(0.0, 0.2, count).astype(np.float32)


def run(vad, signal):
    context = vad.get_context()
    seen = []
    for start in range(0, len(signal), HOP):
        vad.process(signal[start : start + HOP])
        seen.append((context.raw_vad_probability(), context.is_speech_detected()))
    return seen


def hold_limit(rate):
    """The duration of 300 hops at the rate, as a 32-bit float."""
    hop = HOP * rate // NATIVE_RATE
    return float(np.float32(300 * hop) / np.float32(rate))


# ---- published values


def test_getters_before_and_after_processing(context, vad):
    assert type(context) is nuv_sdk.VadContext
    assert context.is_speech_detected() is False
    assert context.raw_vad_probability() == 0.0
    delay = context.get_prediction_delay()
    assert type(delay) is int and delay == PREDICTION_DELAY
    context.set_parameter(V.MinimumSpeechDuration, 0.0)
    context.set_parameter(V.Sensitivity, 0.0)
    vad.process(noise(HOP))
    probability = context.raw_vad_probability()
    assert type(probability) is float and 0.0 < probability < 1.0
    assert probability == float(np.float32(probability))
    assert context.is_speech_detected() is True


def test_reset_clears_the_published_values_at_once_and_the_state_at_the_next_block(model, vad, context):
    context.set_parameter(V.MinimumSpeechDuration, 0.0)
    context.set_parameter(V.Sensitivity, 0.0)
    run(vad, noise(HOP * 20, seed=2))
    assert context.is_speech_detected() is True
    context.reset()
    assert (context.is_speech_detected(), context.raw_vad_probability()) == (False, 0.0)
    signal = noise(HOP * 20, seed=3)
    fresh = nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(NATIVE_RATE, HOP))
    fresh.get_context().set_parameter(V.MinimumSpeechDuration, 0.0)
    fresh.get_context().set_parameter(V.Sensitivity, 0.0)
    assert run(vad, signal) == run(fresh, signal)


def test_values_keep_when_processing_stops_and_outlive_the_detector(vad, context):
    run(vad, noise(HOP * 5))
    published = (context.raw_vad_probability(), context.is_speech_detected())
    other = vad.get_context()
    del vad
    assert (context.raw_vad_probability(), context.is_speech_detected()) == published
    other.set_parameter(V.Sensitivity, 0.75)
    assert context.get_parameter(V.Sensitivity) == 0.75
    assert context.get_prediction_delay() == PREDICTION_DELAY


# ---- parameters


def test_defaults_come_from_the_model_and_values_read_as_set(context):
    assert context.get_parameter(V.Sensitivity) == 0.5
    assert context.get_parameter(V.MinimumSpeechDuration) == float(np.float32(0.1))
    assert context.get_parameter(V.SpeechHoldDuration) == float(np.float32(0.2))
    for parameter, value in [
        (V.Sensitivity, 0.3),
        (V.MinimumSpeechDuration, 0.0123),
        (V.SpeechHoldDuration, 0.05),
        (V.Sensitivity, True),
        (V.MinimumSpeechDuration, np.float64(1.0)),
        (V.SpeechHoldDuration, 0),
    ]:
        assert context.set_parameter(parameter, value) is None
        # Stored as the nearest 32-bit float, not rounded to whole hops.
        assert context.get_parameter(parameter=parameter) == float(np.float32(value))


@pytest.mark.parametrize(
    "parameter, value",
    [
        (V.Sensitivity, 1.5),
        (V.Sensitivity, -0.1),
        (V.Sensitivity, float("nan")),
        (V.Sensitivity, float("inf")),
        (V.MinimumSpeechDuration, 1.01),
        (V.MinimumSpeechDuration, -1e-9),
        (V.MinimumSpeechDuration, float("nan")),
        (V.SpeechHoldDuration, -0.1),
        (V.SpeechHoldDuration, float("nan")),
        (V.SpeechHoldDuration, 1e300),
        (V.SpeechHoldDuration, 0.2),  # the model's own default lies above 300 hops of 16 at 48000 Hz
    ],
)
def test_values_outside_the_range_raise_and_change_nothing(context, parameter, value):
    assert_refused_and_unchanged(context, parameter, value)


def test_the_hold_duration_is_limited_to_300_hops_at_the_configured_rate(vad, context):
    for rate, block in [(48000, 16), (16000, 160), (44100, 441), (48000, 16)]:
        vad.initialize(nuv_sdk.ProcessorConfig(rate, block))
        limit = hold_limit(rate)
        context.set_parameter(V.SpeechHoldDuration, limit)
        assert context.get_parameter(V.SpeechHoldDuration) == limit
        above = float(np.nextafter(np.float32(limit), np.float32(1.0)))
        with pytest.raises(nuv_sdk.ParameterOutOfRangeError, match=re.escape(OUT_OF_RANGE)):
            context.set_parameter(V.SpeechHoldDuration, above)
        assert context.get_parameter(V.SpeechHoldDuration) == limit
    # 16000 Hz has a hop of 5 samples, so less time fits in 300 hops than at 48000 Hz.
    assert hold_limit(16000) < hold_limit(48000)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.get_parameter(1), "argument 'parameter': 'int' object cannot be cast as 'VadParameter'"),
        (
            lambda c: c.get_parameter(nuv_sdk.ProcessorParameter.Bypass),
            "argument 'parameter': 'ProcessorParameter' object cannot be cast as 'VadParameter'",
        ),
        (lambda c: c.set_parameter(V.Sensitivity, "0.5"), "argument 'value': must be real number, not str"),
        (lambda c: c.set_parameter(V.Sensitivity), "VadContext.set_parameter() missing 1 required argument: 'value'"),
        (lambda c: c.is_speech_detected(1), "VadContext.is_speech_detected() takes no arguments (1 given)"),
    ],
)
def test_argument_errors(context, call, message):
    with pytest.raises(TypeError) as caught:
        call(context)
    assert str(caught.value) == message


def test_parameter_warns_then_reads_as_get_parameter(context):
    context.set_parameter(V.Sensitivity, 0.25)
    with pytest.warns(DeprecationWarning) as record:
        assert context.parameter(V.Sensitivity) == context.get_parameter(V.Sensitivity) == 0.25
    assert [(w.category, str(w.message)) for w in record] == [(DeprecationWarning, PARAMETER)]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match=re.escape(PARAMETER)):
            context.parameter(V.Sensitivity)
