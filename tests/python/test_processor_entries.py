"""The processor entries of the library interface, through ctypes, against NumPy."""

import ctypes

import numpy as np
import pytest

from tools.nuvmodel import Enhancement, Passthrough, model_file
from tools.nuvmodel.metadata import DefaultEnhancement, StftConfig


class OtelConfig(ctypes.Structure):
    _fields_ = [("enable", ctypes.c_uint8), ("session_id", ctypes.c_char_p), ("export_interval_ms", ctypes.c_uint32)]


@pytest.fixture
def lib(libnuv):
    p = ctypes.c_void_p
    signatures = {
        "nuv_processor_create": ([ctypes.POINTER(p), p, ctypes.POINTER(OtelConfig)], ctypes.c_uint32),
        "nuv_processor_destroy": ([p], None),
        "nuv_processor_initialize": ([p, ctypes.c_uint32, ctypes.c_size_t, ctypes.c_bool], ctypes.c_uint32),
        "nuv_processor_process": ([p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t], ctypes.c_uint32),
        "nuv_processor_context_create": ([ctypes.POINTER(p), p], ctypes.c_uint32),
        "nuv_processor_context_destroy": ([p], None),
        "nuv_processor_context_get_audio_delay": ([p, ctypes.POINTER(ctypes.c_size_t)], ctypes.c_uint32),
        "nuv_processor_context_set_parameter": ([p, ctypes.c_uint32, ctypes.c_float], ctypes.c_uint32),
    }
    for name, (args, result) in signatures.items():
        getattr(libnuv, name).argtypes = args
        getattr(libnuv, name).restype = result
    return libnuv


@pytest.fixture
def model(lib, tmp_path):
    metadata = Enhancement(
        stft=StftConfig(sample_rate=16000, fft_size=512, window_size=400, hop_size=128), lookahead_frames=2
    )
    path = tmp_path / "enhancement.nuvmodel"
    path.write_bytes(model_file("enhancement", network=Passthrough(), metadata=metadata))
    handle = ctypes.c_void_p()
    assert lib.nuv_model_create_from_file(ctypes.byref(handle), str(path).encode()) == 0
    yield handle
    lib.nuv_model_destroy(handle)


def run(lib, processor, signal, block):
    out = signal.astype(np.float32).copy()
    for start in range(0, len(out), block):
        chunk = out[start : start + block]
        assert (
            lib.nuv_processor_process(processor, chunk.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), len(chunk)) == 0
        )
    return out


@pytest.mark.parametrize("bypass", [False, True])
def test_passthrough_output_is_the_input_delayed_by_the_published_delay(lib, model, bypass):
    otel = OtelConfig(1, b"python-session", 0)
    processor = ctypes.c_void_p()
    assert lib.nuv_processor_create(ctypes.byref(processor), model, ctypes.byref(otel)) == 0
    context = ctypes.c_void_p()
    try:
        assert lib.nuv_processor_initialize(processor, 16000, 100, True) == 0
        assert lib.nuv_processor_context_create(ctypes.byref(context), processor) == 0
        assert lib.nuv_processor_context_set_parameter(context, 0, 1.0 if bypass else 0.0) == 0
        delay = ctypes.c_size_t()
        assert lib.nuv_processor_context_get_audio_delay(context, ctypes.byref(delay)) == 0
        assert delay.value == 127 + 512 + 128  # variable blocks: latency H - 1
        signal = np.random.default_rng(1).normal(0.0, 0.1, 16000).astype(np.float32)
        out = run(lib, processor, signal, 100)
        expected = np.concatenate([np.zeros(delay.value, np.float32), signal[: -delay.value]])
        if bypass:
            np.testing.assert_array_equal(out, expected)
        else:
            np.testing.assert_allclose(out, expected, rtol=0, atol=1e-6)
    finally:
        lib.nuv_processor_context_destroy(context)
        lib.nuv_processor_destroy(processor)


def test_otel_config_has_the_c_layout():
    assert ctypes.sizeof(OtelConfig) == 24
    assert OtelConfig.session_id.offset == 8 and OtelConfig.export_interval_ms.offset == 16


@pytest.mark.parametrize(
    "sizes",
    [
        (2**64 - 1, 0, 0),
        (0, 2**64 - 1, 0),
        (0, 0, 2**64 - 64),
        (2**63, 2**63, 0),
        (2**62, 2**62, 2**62 + 2**61),
    ],
)
def test_arena_sizes_near_two_to_the_64_make_the_model_invalid(lib, tmp_path, sizes):
    # Refused when the file is opened: each arena is bounded (256 MiB).
    state, stack, heap = sizes
    path = tmp_path / "huge.nuvmodel"
    path.write_bytes(
        model_file(
            "huge",
            network=Passthrough(),
            metadata=DefaultEnhancement(),
            state_arena_size=state,
            stack_arena_size=stack,
            heap_arena_size=heap,
        )
    )
    model = ctypes.c_void_p()
    assert lib.nuv_model_create_from_file(ctypes.byref(model), str(path).encode()) == 100
    assert not model.value
