"""Enhances a noisy speech recording block by block, as a real-time stream would.

    python3 examples/enhance.py [--model out/default.nuvmodel] [--out-dir out]

The recording is made here: a sentence spoken by espeak-ng, mixed with noise
drawn from a fixed seed at 5 dB signal-to-noise ratio (speech-like tones stand
in when espeak-ng is not installed; the script says so). The model runs at the
recording's own sample rate with its optimal block size for that rate. Writes
noisy.wav and enhanced.wav (the enhanced output moved back by the processor's
delay, so both line up) and prints the model, the delay and the real-time factor.
"""

from __future__ import annotations

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import numpy.typing as npt
import nuv_sdk
import soundfile

SENTENCE = (
    "The quick brown fox jumps over the lazy dog. Real time speech enhancement removes the noise and keeps the voice."
)
SNR_DB = 5.0
SEED = 20240


def spoken_sentence() -> tuple[np.ndarray, int] | None:
    """The sentence from espeak-ng as float32 samples and their rate, or None."""
    if shutil.which("espeak-ng") is None:
        return None
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "speech.wav"
        subprocess.run(
            ["espeak-ng", "-v", "en-us", "-s", "150", "-w", str(path), SENTENCE], check=True, capture_output=True
        )
        samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    return samples[:, 0].copy(), rate


def speech_like(rate: int = 22050, seconds: float = 5.0) -> np.ndarray:
    """Voiced syllables: a gliding pitch with harmonics, shaped by two formant
    bumps and a syllable-rate envelope with pauses."""
    rng = np.random.default_rng(SEED + 1)
    t = np.arange(int(rate * seconds)) / rate
    pitch = 120.0 + 30.0 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(pitch) / rate
    voice = np.zeros_like(t)
    for harmonic in range(1, 30):
        frequency = harmonic * pitch
        formants = np.exp(-(((frequency - 700.0) / 300.0) ** 2)) + 0.6 * np.exp(-(((frequency - 1800.0) / 400.0) ** 2))
        voice += formants * np.sin(harmonic * phase + rng.uniform(0, 2 * np.pi)) * (frequency < rate / 2)
    syllables = np.clip(np.sin(2 * np.pi * 3.0 * t), 0.0, None) ** 2
    pauses = (np.sin(2 * np.pi * 0.4 * t) > -0.6).astype(float)
    speech = voice * syllables * pauses
    scaled: npt.NDArray[np.float32] = (0.3 * speech / np.max(np.abs(speech))).astype(np.float32)
    return scaled


def mix_with_noise(speech: np.ndarray, snr_db: float) -> np.ndarray:
    """Speech plus pink-tinted noise of a fixed seed at the given SNR."""
    rng = np.random.default_rng(SEED)
    white = rng.normal(0.0, 1.0, len(speech))
    spectrum = np.fft.rfft(white)
    spectrum[1:] /= np.sqrt(np.arange(1, len(spectrum)))  # 1/f power
    noise = np.fft.irfft(spectrum, len(speech))
    speech_power = np.mean(speech.astype(np.float64) ** 2)
    noise *= np.sqrt(speech_power / np.mean(noise**2) / 10 ** (snr_db / 10))
    noisy = speech + noise
    limited: npt.NDArray[np.float32] = (noisy / max(1.0, np.max(np.abs(noisy)) / 0.99)).astype(np.float32)
    return limited


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", default="out/default.nuvmodel", help="the .nuvmodel file to run")
    parser.add_argument("--out-dir", default="out", help="where noisy.wav and enhanced.wav go")
    args = parser.parse_args(argv)

    spoken = spoken_sentence()
    if spoken is None:
        print("espeak-ng is not installed: using generated speech-like tones instead of speech")
        rate = 22050
        speech = speech_like(rate)
    else:
        speech, rate = spoken
    noisy = mix_with_noise(speech, SNR_DB)

    model = nuv_sdk.Model.from_file(args.model)
    config = nuv_sdk.ProcessorConfig.optimal(model, sample_rate=rate)
    processor = nuv_sdk.Processor(model, config)
    delay = processor.get_context().get_audio_delay()
    block = config.block_size

    # The stream: whole blocks, with enough silence after the recording for its
    # last samples to come out through the delay.
    blocks = -(-(len(noisy) + delay) // block)
    stream = np.zeros(blocks * block, np.float32)
    stream[: len(noisy)] = noisy
    enhanced = np.empty_like(stream)
    started = time.perf_counter()
    for start in range(0, len(stream), block):
        enhanced[start : start + block] = processor.process(stream[start : start + block])
    elapsed = time.perf_counter() - started
    aligned = enhanced[delay : delay + len(noisy)]

    out_dir = pathlib.Path(args.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    soundfile.write(out_dir / "noisy.wav", noisy, rate, subtype="FLOAT")
    soundfile.write(out_dir / "enhanced.wav", aligned, rate, subtype="FLOAT")

    audio_seconds = len(stream) / rate
    print(f"model:            {model.get_id()} (native {model.get_optimal_sample_rate()} Hz, {args.model})")
    print(
        f"recording:        {len(noisy) / rate:.2f} s at {rate} Hz, "
        f"{'espeak-ng speech' if spoken else 'speech-like tones'} + noise at {SNR_DB:.0f} dB SNR"
    )
    print(f"blocks:           {blocks} of {block} samples ({1000 * block / rate:.2f} ms)")
    print(f"delay:            {delay} samples = {1000 * delay / rate:.2f} ms")
    print(f"real-time factor: {elapsed / audio_seconds:.4f} ({elapsed * 1000:.1f} ms for {audio_seconds:.2f} s)")
    print(f"wrote:            {out_dir / 'noisy.wav'}, {out_dir / 'enhanced.wav'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
