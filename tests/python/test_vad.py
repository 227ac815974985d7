"""Vad: construction and its errors. No detector network is built from a model
file yet, so a Vad cannot be made from Python today; its processing, its
context and VadParameter through the context are tested on the client library
(tests/cpp/client) with a scripted detector."""

import pytest

import nuv_sdk
from models import default_model, vad_16k

TYPE_UNSUPPORTED = "The model type is not supported by the requested API."


def test_an_enhancement_model_is_refused(tmp_path):
    model = default_model(tmp_path)
    for call in (lambda: nuv_sdk.Vad(model), lambda: nuv_sdk.Vad(model, nuv_sdk.ProcessorConfig(48000, 480)),
                 lambda: nuv_sdk.Vad(model, otel_config=nuv_sdk.OtelConfig(False))):
        with pytest.raises(nuv_sdk.ModelTypeUnsupportedError) as caught:
            call()
        assert type(caught.value) is nuv_sdk.ModelTypeUnsupportedError
        assert str(caught.value) == caught.value.message == TYPE_UNSUPPORTED


def test_a_detector_model_without_its_network_is_refused(tmp_path):
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError, match=f"^{TYPE_UNSUPPORTED}$"):
        nuv_sdk.Vad(vad_16k(tmp_path))


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, "Vad() missing 1 required argument: 'model'"),
    (("model",), {}, TypeError, "argument 'model': 'str' object cannot be cast as 'Model'"),
    ((None,), {}, TypeError, "argument 'model': 'NoneType' object cannot be cast as 'Model'"),
    ((None, None, None, None), {}, TypeError, "Vad() takes from 1 to 3 positional arguments but 4 were given"),
    ((), {"model": None, "mode": 1}, TypeError, "Vad() got an unexpected keyword argument 'mode'"),
])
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
        "Returns a context for reading predictions and controlling the VAD.")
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
