"""Processor: construction, the NumPy audio rule, Passthrough enhancement, Dfn and
FastEnhancer enhancers against the PyTorch references, errors, the interpreter lock and the
per-object borrow guard."""

import numpy as np
import nuv_sdk
import pytest
from models import (
    band_limited,
    default_model,
    delayed,
    dfn_model,
    dfn_model_path,
    enhancement_16k,
    fast_enhancer_model_path,
    process_blocks,
    vad_16k,
)
from numpy_stft import analysis_spectra, overlap_add
from threads import failures_while_busy, overlapping_calls

NOT_INITIALIZED = "Handle must be initialized before calling this operation."
MISMATCH = "Audio block configuration differs from the one provided during initialization"
UNSUPPORTED = "Audio configuration (sample_rate, block_size) is not supported by the model"
TYPE_UNSUPPORTED = "The model type is not supported by the requested API."


@pytest.fixture
def model(tmp_path):
    return default_model(tmp_path)


@pytest.fixture
def processor(model):
    return nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))


def noise(count, seed=1):
    return np.random.default_rng(seed).normal(0.0, 0.1, count).astype(np.float32)


# ---- construction


def test_constructor_forms(model):
    config = nuv_sdk.ProcessorConfig(48000, 480)
    otel = nuv_sdk.OtelConfig(False, "session")
    for processor in (
        nuv_sdk.Processor(model),
        nuv_sdk.Processor(model, config),
        nuv_sdk.Processor(model, config, otel),
        nuv_sdk.Processor(model, None, None),
        nuv_sdk.Processor(otel_config=otel, config=config, model=model),
    ):
        assert type(processor) is nuv_sdk.Processor
    assert nuv_sdk.Processor.__text_signature__ == "(model, config=None, otel_config=None)"
    assert nuv_sdk.Processor.process.__text_signature__ == "($self, audio)"
    assert nuv_sdk.Processor.process.__doc__.startswith("Enhances one block of audio.")
    assert nuv_sdk.Processor.initialize.__doc__.startswith("Configures the processor for specific audio settings.")
    assert nuv_sdk.Processor.get_context.__doc__.startswith("Creates a ProcessorContext instance.")
    assert nuv_sdk.Processor.terminate_session.__doc__.startswith("Terminates the processor's telemetry session.")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda m: nuv_sdk.Processor(), TypeError, "Processor() missing 1 required argument: 'model'"),
        (lambda m: nuv_sdk.Processor(1), TypeError, "argument 'model': 'int' object cannot be cast as 'Model'"),
        (
            lambda m: nuv_sdk.Processor(m, (48000, 480)),
            TypeError,
            "argument 'config': 'tuple' object cannot be cast as 'ProcessorConfig'",
        ),
        (
            lambda m: nuv_sdk.Processor(m, None, True),
            TypeError,
            "argument 'otel_config': 'bool' object cannot be cast as 'OtelConfig'",
        ),
        (
            lambda m: nuv_sdk.Processor(m, None, None, None),
            TypeError,
            "Processor() takes from 1 to 3 positional arguments but 4 were given",
        ),
        (lambda m: nuv_sdk.Processor(m, model=m), TypeError, "Processor() got multiple values for argument 'model'"),
        (
            lambda m: nuv_sdk.Processor(m).process(),
            TypeError,
            "Processor.process() missing 1 required argument: 'audio'",
        ),
        (
            lambda m: nuv_sdk.Processor(m).initialize(None),
            TypeError,
            "argument 'config': 'NoneType' object cannot be cast as 'ProcessorConfig'",
        ),
        (
            lambda m: nuv_sdk.Processor(m, nuv_sdk.ProcessorConfig(7999, 80)),
            nuv_sdk.AudioConfigUnsupportedError,
            UNSUPPORTED,
        ),
        (
            lambda m: nuv_sdk.Processor(m, otel_config=nuv_sdk.OtelConfig(False, "a\0b")),
            nuv_sdk.InternalError,
            "Internal error occurred. Contact support.",
        ),
    ],
)
def test_constructor_and_method_errors(model, call, error, message):
    with pytest.raises(error) as caught:
        call(model)
    assert type(caught.value) is error
    assert str(caught.value) == message


def test_a_detector_model_is_refused(tmp_path):
    for model in (vad_16k(tmp_path), dfn_model(tmp_path, "tiny_dfn_vad")):
        with pytest.raises(nuv_sdk.ModelTypeUnsupportedError) as caught:
            nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))
        assert caught.value.message == TYPE_UNSUPPORTED


def test_the_processor_keeps_the_loaded_model(tmp_path):
    model = default_model(tmp_path)
    processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig.optimal(model))
    del model
    signal = noise(4800)
    out = process_blocks(processor, signal, 480)
    np.testing.assert_allclose(out, delayed(signal, processor.get_context().get_audio_delay()), rtol=0, atol=1e-6)


# ---- initialisation and block errors


def test_process_before_initialise_raises_and_leaves_the_input(model):
    processor = nuv_sdk.Processor(model)
    audio = noise(480)
    before = audio.copy()
    with pytest.raises(nuv_sdk.NotInitializedError) as caught:
        processor.process(audio)
    assert str(caught.value) == NOT_INITIALIZED
    np.testing.assert_array_equal(audio, before)


def test_a_failed_reinitialise_leaves_the_processor_uninitialised_in_the_library(processor):
    processor.process(noise(480))
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError) as caught:
        processor.initialize(nuv_sdk.ProcessorConfig(192001, 480))
    assert str(caught.value) == UNSUPPORTED
    with pytest.raises(nuv_sdk.NotInitializedError, match=f"^{NOT_INITIALIZED}$"):
        processor.process(noise(480))
    processor.initialize(nuv_sdk.ProcessorConfig(48000, 480))
    assert processor.process(noise(480)).shape == (480,)


@pytest.mark.parametrize("length", [0, 479, 481])
def test_a_block_of_the_wrong_length_raises_the_mismatch(processor, length):
    audio = noise(length)
    before = audio.copy()
    with pytest.raises(nuv_sdk.AudioConfigMismatchError) as caught:
        processor.process(audio)
    assert str(caught.value) == MISMATCH
    np.testing.assert_array_equal(audio, before)


def test_variable_blocks_may_be_short_or_empty(model):
    processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480, True))
    empty = processor.process(np.zeros(0, np.float32))
    assert empty.dtype == np.float32 and empty.shape == (0,)
    assert processor.process(noise(100)).shape == (100,)
    with pytest.raises(nuv_sdk.AudioConfigMismatchError):
        processor.process(noise(481))


def test_terminate_session_twice_and_processing_goes_on(processor):
    assert processor.terminate_session() is None
    assert processor.terminate_session() is None
    assert processor.process(noise(480)).shape == (480,)


# ---- the NumPy audio rule


def views(signal):
    """Views of the same logical samples, each laid out differently in memory."""
    backing = np.zeros(len(signal) * 3, np.float32)
    backing[::3] = signal
    big_endian = signal.astype(">f4")
    unaligned = np.frombuffer(b"\0" + signal.tobytes(), dtype=np.float32, offset=1)
    return {
        "contiguous": signal.copy(),
        "reversed": signal[::-1].copy()[::-1],
        "strided": backing[::3],
        "big-endian": big_endian,
        "big-endian reversed": big_endian[::-1].copy()[::-1],
        "unaligned": unaligned,
        "read-only": np.frombuffer(signal.tobytes(), dtype=np.float32),
    }


def test_every_layout_gives_the_same_result_and_stays_untouched(model):
    signal = noise(480 * 6)
    reference = process_blocks(nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480)), signal, 480)
    for name, view in views(signal).items():
        np.testing.assert_array_equal(view, signal, err_msg=name)
        before = view.copy()
        processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))
        outputs = [processor.process(view[start : start + 480]) for start in range(0, len(view), 480)]
        for out in outputs:
            assert out.dtype == np.float32 and out.ndim == 1 and out.flags.c_contiguous and out.flags.writeable
            assert out.dtype.isnative
        np.testing.assert_array_equal(np.concatenate(outputs), reference, err_msg=name)
        np.testing.assert_array_equal(view, before, err_msg=name)


def test_a_zero_stride_view_is_gathered(model):
    processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480, True))
    context = processor.get_context()
    context.set_parameter(nuv_sdk.ProcessorParameter.Bypass, 1.0)
    delay = context.get_audio_delay()
    constant = np.broadcast_to(np.float32(0.5), (480,))
    assert constant.strides == (0,)
    out = np.concatenate([processor.process(constant) for _ in range(delay // 480 + 2)])
    np.testing.assert_array_equal(out[delay:], 0.5)
    np.testing.assert_array_equal(out[:delay], 0.0)


@pytest.mark.parametrize(
    "audio, message",
    [
        (
            np.zeros(480, np.float64),
            "expected a one-dimensional float32 array, got 1-dimensional array of dtype numpy.float64",
        ),
        (
            np.zeros((2, 240), np.float32),
            "expected a one-dimensional float32 array, got 2-dimensional array of dtype numpy.float32",
        ),
        (
            np.zeros(480, np.int16),
            "expected a one-dimensional float32 array, got 1-dimensional array of dtype numpy.int16",
        ),
        ([0.0] * 480, "'list' object cannot be cast as 'ndarray'"),
        (np.float32(0.0), "'float32' object cannot be cast as 'ndarray'"),
    ],
)
def test_other_arrays_and_objects_raise_the_conversion_error(processor, audio, message):
    with pytest.raises(TypeError) as caught:
        processor.process(audio)
    assert str(caught.value) == f"argument 'audio': {message}"


# ---- Passthrough enhancement: the input delayed by the published delay


RATES_AND_BLOCKS = [
    # model, rate, block, variable blocks
    ("default", 48000, 480, False),
    ("default", 44100, 441, False),
    ("default", 16000, 160, False),
    ("default", 8000, 80, False),
    ("default", 48000, 512, False),
    ("default", 22050, 300, True),
    ("default", 96000, 960, False),
    ("default", 192000, 1000, True),
    ("enhancement-16k", 16000, 128, False),
    ("enhancement-16k", 16000, 100, True),
    ("enhancement-16k", 48000, 384, False),
    ("enhancement-16k", 44100, 441, False),
]


@pytest.mark.parametrize("name, rate, block, variable", RATES_AND_BLOCKS)
def test_passthrough_returns_the_input_delayed_by_the_audio_delay(tmp_path, name, rate, block, variable):
    model = default_model(tmp_path) if name == "default" else enhancement_16k(tmp_path)
    native = model.get_optimal_sample_rate()
    processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(rate, block, variable))
    delay = processor.get_context().get_audio_delay()
    # Above the model's rate only what lies below its Nyquist frequency passes.
    signal = band_limited(block * 60, rate, 0.45 * min(rate, native))
    out = process_blocks(processor, signal, block)
    assert out.shape == signal.shape
    assert 0 < delay < len(signal) // 2
    np.testing.assert_allclose(out, delayed(signal, delay), rtol=0, atol=1e-6)


def test_bypass_and_level_zero_are_exact_delays(processor):
    context = processor.get_context()
    delay = context.get_audio_delay()
    signal = noise(480 * 20)
    for parameter in (nuv_sdk.ProcessorParameter.Bypass, nuv_sdk.ProcessorParameter.EnhancementLevel):
        context.set_parameter(parameter, 1.0 if parameter == nuv_sdk.ProcessorParameter.Bypass else 0.0)
        context.reset()
        np.testing.assert_array_equal(process_blocks(processor, signal, 480), delayed(signal, delay))
        context.set_parameter(nuv_sdk.ProcessorParameter.Bypass, 0.0)
        context.set_parameter(nuv_sdk.ProcessorParameter.EnhancementLevel, 1.0)


# ---- enhancers: a Dfn (tiny_plain: 48000 Hz, FFT 32, hop 16) and FastEnhancers
# (tiny_causal, tiny_lookahead: 16000 Hz, FFT 32, hop 16)


ENHANCER_FFT, ENHANCER_HOP = 32, 16
ENHANCERS = {
    "tiny_plain": (dfn_model_path, "dfn_reference", 48000),
    "tiny_causal": (fast_enhancer_model_path, "fast_enhancer_reference", 16000),
    "tiny_lookahead": (fast_enhancer_model_path, "fast_enhancer_reference", 16000),
}


def enhancer_path(tmp_path, preset):
    return ENHANCERS[preset][0](tmp_path, preset)


def block_lengths(block, variable, total):
    """Block lengths adding up to `total`: whole blocks, or with variable blocks
    a cycle of full, short and empty ones."""
    cycle = [block, block // 3, 0, block, 1, block - 1] if variable else [block]
    lengths = []
    while sum(lengths) < total:
        lengths.extend(cycle)
    return lengths


def process_lengths(processor, signal, lengths):
    starts = np.cumsum([0] + lengths)
    return np.concatenate([processor.process(signal[a : a + n]) for a, n in zip(starts[:-1], lengths, strict=True)])


@pytest.mark.parametrize(
    "preset, rate, block, variable",
    [
        ("tiny_plain", 48000, 16, False),
        ("tiny_plain", 48000, 10, False),
        ("tiny_plain", 48000, 480, False),
        ("tiny_plain", 48000, 16, True),
        ("tiny_plain", 16000, 160, False),
        ("tiny_plain", 16000, 64, True),
        ("tiny_plain", 44100, 441, False),
        ("tiny_plain", 96000, 1000, True),
        ("tiny_causal", 16000, 16, False),
        ("tiny_causal", 16000, 100, True),
        ("tiny_causal", 48000, 480, False),
        ("tiny_lookahead", 16000, 16, True),
        ("tiny_lookahead", 44100, 441, True),
    ],
)
def test_an_enhancer_enhances_and_a_reset_repeats_a_fresh_processor(tmp_path, preset, rate, block, variable):
    model = nuv_sdk.Model.from_file(enhancer_path(tmp_path, preset))
    config = nuv_sdk.ProcessorConfig(rate, block, variable)
    processor = nuv_sdk.Processor(model, config)
    delay = processor.get_context().get_audio_delay()
    lengths = block_lengths(block, variable, rate // 10)
    first = band_limited(sum(lengths), rate, 0.45 * min(rate, ENHANCERS[preset][2]), seed=4)
    second = band_limited(sum(lengths), rate, 0.45 * min(rate, ENHANCERS[preset][2]), seed=5)

    out = process_lengths(processor, first, lengths)
    assert out.shape == first.shape and np.all(np.isfinite(out))
    # The network changes the audio: it is not the input delayed.
    assert np.max(np.abs(out - delayed(first, delay))) > 1e-3

    processor.get_context().reset()
    again = process_lengths(processor, second, lengths)
    fresh = process_lengths(nuv_sdk.Processor(model, config), second, lengths)
    np.testing.assert_array_equal(again, fresh)


@pytest.mark.parametrize("preset", list(ENHANCERS))
@pytest.mark.torch
def test_an_enhancer_at_its_native_rate_is_the_reference_network_between_the_transforms(tmp_path, preset):
    """One hop per block: the output is the weighted overlap-add of the spectra the
    PyTorch reference computes from the analysis spectra of the input."""
    import importlib

    path = enhancer_path(tmp_path, preset)
    _, module, rate = ENHANCERS[preset]
    reference = importlib.import_module(f"tools.reference.{module}")  # PyTorch loads only for this test

    processor = nuv_sdk.Processor(nuv_sdk.Model.from_file(path), nuv_sdk.ProcessorConfig(rate, ENHANCER_HOP))
    signal = noise(ENHANCER_HOP * 60, seed=6) * np.repeat(np.linspace(0.1, 3.0, 60), ENHANCER_HOP).astype(np.float32)
    out = process_blocks(processor, signal, ENHANCER_HOP)
    spectra = reference.run_reference(path, analysis_spectra(signal, ENHANCER_FFT, ENHANCER_HOP))["spectra"]
    expected = overlap_add(spectra, ENHANCER_FFT, ENHANCER_HOP)
    np.testing.assert_allclose(out, expected, rtol=1e-4, atol=1e-6)


# ---- threads: the interpreter lock and the borrow guard


def long_running(model):
    """A processor whose every call carries 4 s of audio (hundreds of hops)."""
    block = 48000 * 4
    return nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, block)), noise(block)


def test_two_processors_on_two_threads_overlap_in_time(model):
    overlaps, spans = overlapping_calls(lambda: long_running(model))
    assert overlaps, spans


def test_a_second_call_while_one_runs_fails_instead_of_waiting(model):
    processor, audio = long_running(model)
    seen = failures_while_busy(
        lambda: processor.process(audio),
        {
            "process": lambda: processor.process(audio[:480]),
            "initialize": lambda: processor.initialize(nuv_sdk.ProcessorConfig(48000, 480)),
            "terminate_session": processor.terminate_session,
            "get_context": processor.get_context,
        },
    )
    assert seen == {
        "process": "Already borrowed",
        "initialize": "Already borrowed",
        "terminate_session": "Already borrowed",
        "get_context": "Already mutably borrowed",
    }
