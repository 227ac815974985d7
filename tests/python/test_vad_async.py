"""VadAsync on a DfnVad model: awaitables against a synchronous twin read
through contexts, errors raised when awaited, construction, and the calls that
need the module runtime (the mechanics shared with ProcessorAsync are tested
there)."""

import asyncio
import re

import numpy as np
import nuv_sdk
import pytest
from models import default_model, dfn_model

NOT_INITIALIZED = "Handle must be initialized before calling this operation."
UNSUPPORTED = "Audio configuration (sample_rate, block_size) is not supported by the model"
MISMATCH = "Audio block configuration differs from the one provided during initialization"
# The tiny_dfn_vad preset: 48000 Hz, hop 16.
RATE, HOP = 48000, 16


@pytest.fixture
def model(tmp_path):
    return dfn_model(tmp_path, "tiny_dfn_vad")


def bursts(hops, seed=5):
    """Noise whose loudness jumps from hop to hop, so the decision changes."""
    rng = np.random.default_rng(seed)
    envelope = np.repeat(rng.uniform(0.0, 1.0, hops) ** 2, HOP)
    return (envelope * rng.normal(0.0, 0.3, hops * HOP)).astype(np.float32)


@pytest.mark.asyncio
async def test_process_async_publishes_what_a_twin_publishes_and_resolves_to_none(model):
    config = nuv_sdk.ProcessorConfig(RATE, 4 * HOP)
    vad, twin = nuv_sdk.VadAsync(model, config), nuv_sdk.Vad(model, config)
    context, twin_context = vad.get_context(), twin.get_context()
    assert type(context) is nuv_sdk.VadContext
    signal = bursts(160)
    seen, expected = [], []
    for start in range(0, len(signal), 4 * HOP):
        block = signal[start : start + 4 * HOP]
        assert await vad.process_async(block) is None
        twin.process(block)
        seen.append((context.raw_vad_probability(), context.is_speech_detected()))
        expected.append((twin_context.raw_vad_probability(), twin_context.is_speech_detected()))
    assert seen == expected
    assert len(set(probability for probability, _ in seen)) > 20  # each block moved it
    assert context.get_prediction_delay() == twin_context.get_prediction_delay()


@pytest.mark.asyncio
async def test_errors_arrive_when_awaited_and_detection_goes_on(model):
    vad = nuv_sdk.VadAsync(model)
    pending = vad.process_async(bursts(1))
    with pytest.raises(nuv_sdk.NotInitializedError, match=NOT_INITIALIZED):
        await pending
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError, match=re.escape(UNSUPPORTED)):
        await vad.initialize_async(nuv_sdk.ProcessorConfig(192001, HOP))
    assert await vad.initialize_async(nuv_sdk.ProcessorConfig(RATE, HOP)) is None
    with pytest.raises(nuv_sdk.AudioConfigMismatchError, match=re.escape(MISMATCH)):
        await vad.process_async(bursts(2))
    assert await vad.terminate_session_async() is None
    assert await vad.process_async(bursts(1)) is None


def test_construction_outside_a_loop_and_its_errors(tmp_path, model):
    assert nuv_sdk.VadAsync.__text_signature__ == "(model, config=None, otel_config=None)"
    assert "unprocessed input audio" in nuv_sdk.VadAsync.__doc__
    vad = nuv_sdk.VadAsync(model, nuv_sdk.ProcessorConfig(RATE, HOP), nuv_sdk.OtelConfig(False))

    async def process():
        return await vad.process_async(bursts(1))

    assert asyncio.run(process()) is None  # initialised by the constructor
    with pytest.raises(RuntimeError, match="no running event loop"):
        vad.process_async(bursts(1))
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError):
        nuv_sdk.VadAsync(model, nuv_sdk.ProcessorConfig(7999, HOP))
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError):
        nuv_sdk.VadAsync(default_model(tmp_path))
    with pytest.raises(TypeError, match="argument 'model': 'str' object cannot be cast as 'Model'"):
        nuv_sdk.VadAsync("model")
