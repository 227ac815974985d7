"""Models the Python processor and detector tests run: Passthrough containers
written by tools/nuvmodel and loaded through nuv_sdk."""

import numpy as np

import nuv_sdk
from tools.nuvmodel import DefaultEnhancement, Enhancement, Passthrough, StftConfig, Vad, model_file


def load(tmp_path, name, metadata):
    path = tmp_path / f"{name}.nuvmodel"
    path.write_bytes(model_file(name, network=Passthrough(), metadata=metadata))
    return nuv_sdk.Model.from_file(path)


def default_model(tmp_path):
    """48000 Hz, FFT 960, hop 480."""
    return load(tmp_path, "default", DefaultEnhancement())


def enhancement_16k(tmp_path):
    """16000 Hz, FFT 512, window 400, hop 128, two hops of look-ahead."""
    return load(tmp_path, "enhancement-16k",
                Enhancement(stft=StftConfig(sample_rate=16000, fft_size=512, window_size=400, hop_size=128),
                            lookahead_frames=2))


def vad_16k(tmp_path):
    """A voice-activity model's kind (no detector network is built from a file yet)."""
    return load(tmp_path, "vad-16k", Vad(stft=StftConfig(16000, 512, 512, 160)))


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
    return np.concatenate([processor.process(signal[start:start + block])
                           for start in range(0, len(signal), block)])


def delayed(signal, delay):
    return np.concatenate([np.zeros(delay, np.float32), signal[:len(signal) - delay]])
