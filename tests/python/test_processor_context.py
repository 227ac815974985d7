"""ProcessorContext: parameter semantics, deprecation warnings, reset and delay."""

import re
import warnings

import numpy as np
import nuv_sdk
import pytest
from contexts import PARAMETER, assert_refused_and_unchanged
from models import default_model, delayed, enhancement_16k, process_blocks

P = nuv_sdk.ProcessorParameter
VOICE_GAIN = "ProcessorParameter.VoiceGain is deprecated and has no effect"


@pytest.fixture
def processor(tmp_path):
    return nuv_sdk.Processor(default_model(tmp_path), nuv_sdk.ProcessorConfig(48000, 480))


@pytest.fixture
def context(processor):
    return processor.get_context()


def test_defaults_and_round_trips(context):
    assert type(context) is nuv_sdk.ProcessorContext
    assert context.get_parameter(P.Bypass) == 0.0
    assert context.get_parameter(P.EnhancementLevel) == 1.0
    assert context.set_parameter(P.EnhancementLevel, 0.1) is None
    # Stored as the nearest 32-bit float.
    assert context.get_parameter(parameter=P.EnhancementLevel) == float(np.float32(0.1))
    context.set_parameter(value=np.float64(0.25), parameter=P.EnhancementLevel)
    assert context.get_parameter(P.EnhancementLevel) == 0.25


@pytest.mark.parametrize("value, stored", [(True, 1.0), (0.3, 1.0), (1, 1.0), (0.0, 0.0), (False, 0.0)])
def test_bypass_is_on_for_any_value_above_zero(context, value, stored):
    context.set_parameter(P.Bypass, value)
    assert context.get_parameter(P.Bypass) == stored


@pytest.mark.parametrize("parameter", [P.Bypass, P.EnhancementLevel])
@pytest.mark.parametrize("value", [1.5, -0.1, float("nan"), float("inf"), 1e300])
def test_values_outside_the_unit_range_raise_and_change_nothing(context, parameter, value):
    assert_refused_and_unchanged(context, parameter, value)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.get_parameter(1), "argument 'parameter': 'int' object cannot be cast as 'ProcessorParameter'"),
        (
            lambda c: c.get_parameter(nuv_sdk.VadParameter.Sensitivity),
            "argument 'parameter': 'VadParameter' object cannot be cast as 'ProcessorParameter'",
        ),
        (lambda c: c.set_parameter(P.Bypass, "1"), "argument 'value': must be real number, not str"),
        (lambda c: c.set_parameter(P.Bypass), "ProcessorContext.set_parameter() missing 1 required argument: 'value'"),
        (lambda c: c.get_parameter(), "ProcessorContext.get_parameter() missing 1 required argument: 'parameter'"),
        (lambda c: c.get_audio_delay(1), "ProcessorContext.get_audio_delay() takes no arguments (1 given)"),
    ],
)
def test_argument_errors(context, call, message):
    with pytest.raises(TypeError) as caught:
        call(context)
    assert str(caught.value) == message


# ---- deprecation warnings


def test_voice_gain_reads_one_and_sets_nothing_with_one_warning(context):
    with pytest.warns(DeprecationWarning) as record:
        assert context.get_parameter(P.VoiceGain) == 1.0
    assert [str(w.message) for w in record] == [VOICE_GAIN]
    with pytest.warns(DeprecationWarning) as record:
        assert context.set_parameter(P.VoiceGain, 3.0) is None
    assert [str(w.message) for w in record] == [VOICE_GAIN]
    assert (context.get_parameter(P.Bypass), context.get_parameter(P.EnhancementLevel)) == (0.0, 1.0)


def test_parameter_warns_then_reads_as_get_parameter(context):
    context.set_parameter(P.EnhancementLevel, 0.5)
    with pytest.warns(DeprecationWarning) as record:
        assert context.parameter(P.EnhancementLevel) == 0.5
    assert [str(w.message) for w in record] == [PARAMETER]
    with pytest.warns(DeprecationWarning) as record:
        assert context.parameter(P.VoiceGain) == 1.0
    assert [str(w.message) for w in record] == [PARAMETER, VOICE_GAIN]
    assert all(w.category is DeprecationWarning for w in record)


def test_warnings_turned_into_errors_stop_the_call(context):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match=re.escape(PARAMETER)):
            context.parameter(P.EnhancementLevel)
        with pytest.raises(DeprecationWarning, match=VOICE_GAIN):
            context.get_parameter(P.VoiceGain)
        with pytest.raises(DeprecationWarning, match=VOICE_GAIN):
            context.set_parameter(P.VoiceGain, 0.5)


# ---- delay, reset, sharing and lifetime


def test_audio_delay_follows_the_configuration(tmp_path):
    processor = nuv_sdk.Processor(enhancement_16k(tmp_path))
    context = processor.get_context()
    assert context.get_audio_delay() == 512 + 128  # native rate, no re-blocking yet
    processor.initialize(nuv_sdk.ProcessorConfig(16000, 100, True))
    assert context.get_audio_delay() == 127 + 512 + 128


def test_reset_clears_the_history_at_the_next_call(processor, context):
    delay = context.get_audio_delay()
    signal = np.full(480 * 4, 0.5, np.float32)
    process_blocks(processor, signal, 480)
    context.reset()
    context.reset()  # several requests make one reset
    out = process_blocks(processor, signal, 480)
    np.testing.assert_allclose(out, delayed(signal, delay), rtol=0, atol=1e-6)


def test_contexts_share_the_parameters_and_outlive_the_processor(processor, context):
    other = processor.get_context()
    assert other is not context
    other.set_parameter(P.EnhancementLevel, 0.75)
    assert context.get_parameter(P.EnhancementLevel) == 0.75
    delay = context.get_audio_delay()
    del processor
    assert context.get_audio_delay() == delay
    context.set_parameter(P.Bypass, 1.0)
    assert other.get_parameter(P.Bypass) == 1.0
