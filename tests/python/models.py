"""Models the Python processor and detector tests run, written by tools/nuvmodel
and loaded through nuv_sdk: Passthrough containers, and tiny Dfn / DfnVad /
FastEnhancer networks with seeded weights."""

import numpy as np
import nuv_sdk

from tools.nuvmodel import DefaultEnhancement, Enhancement, Passthrough, StftConfig, Vad, model_file
from tools.nuvmodel.dfn import dfn_model_file
from tools.nuvmodel.fast_enhancer import fast_enhancer_model_file


def load(tmp_path, name, metadata):
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(model_file(name, network=Passthrough(), metadata=metadata))
    return nuv_sdk.Model.from_file(path)


def default_model(tmp_path):
    """48000 Hz, FFT 960, hop 480."""
    return load(tmp_path, "default", DefaultEnhancement())


def enhancement_16k(tmp_path):
    """16000 Hz, FFT 512, window 400, hop 128, two hops of look-ahead."""
    return load(
        tmp_path,
        "enhancement-16k",
        Enhancement(
            stft=StftConfig(sample_rate=16000, fft_size=512, window_size=400, hop_size=128), lookahead_frames=2
        ),
    )


def vad_16k(tmp_path):
    """Voice-activity metadata around a Passthrough network, which no detector runs."""
    return load(tmp_path, "vad-16k", Vad(stft=StftConfig(16000, 512, 512, 160)))


def dfn_model_path(tmp_path, preset, seed=0):
    """A tiny preset of the fixture tool (48000 Hz, FFT 32, hop 16, one hop of
    look-ahead): `tiny_plain` enhances, `tiny_dfn_vad` detects."""
    path = tmp_path / f"{preset}-{seed}.nuvmodel"
    path.write_bytes(dfn_model_file(preset, seed=seed))
    return path


def dfn_model(tmp_path, preset, seed=0):
    return nuv_sdk.Model.from_file(dfn_model_path(tmp_path, preset, seed))


def fast_enhancer_model_path(tmp_path, preset, seed=0):
    """A tiny FastEnhancer preset of the fixture tool (16000 Hz, FFT 32, hop 16):
    `tiny_causal` without look-ahead, `tiny_lookahead` one hop ahead."""
    path = tmp_path / f"{preset}-{seed}.nuvmodel"
    path.write_bytes(fast_enhancer_model_file(preset, seed=seed))
    return path


def band_limited(count, rate, top, seed=3):
    """Noise with no energy at or above `top` Hz. It fades in over 20 ms: a hard
    start after the silence before it would itself reach above `top`."""
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.normal(0.0, 0.1, count))
    spectrum[np.fft.rfftfreq(count, 1.0 / rate) >= top] = 0.0
    signal = np.fft.irfft(spectrum, count)
    fade = rate // 50
    signal[:fade] *= np.sin(0.5 * np.pi * np.arange(fade) / fade) ** 2
    return signal.astype(np.float32)


def process_blocks(processor, signal, block):
    return np.concatenate([processor.process(signal[start : start + block]) for start in range(0, len(signal), block)])


def delayed(signal, delay):
    return np.concatenate([np.zeros(delay, np.float32), signal[: len(signal) - delay]])
