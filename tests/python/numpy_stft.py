"""The pipeline's short-time Fourier transform at a model's native rate, written
in NumPy from its definition, for end-to-end checks against the PyTorch
reference: a periodic Hann window of N samples, a frame that starts as zeros and
moves by H samples per hop, and weighted overlap-add whose synthesis window is
the analysis window divided by the sum of its squares over each residue class
modulo H."""

import numpy as np


def hann(fft_size):
    return 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(fft_size) / fft_size)


def analysis_spectra(signal, fft_size, hop_size):
    """[hops, N/2 + 1] complex: hop t windows the N samples that end with hop t."""
    window = hann(fft_size)
    padded = np.concatenate([np.zeros(fft_size - hop_size), np.asarray(signal, np.float64)])
    hops = len(signal) // hop_size
    return np.stack([np.fft.rfft(padded[t * hop_size : t * hop_size + fft_size] * window) for t in range(hops)])


def overlap_add(spectra, fft_size, hop_size):
    """The H output samples of each hop, one after another."""
    window = hann(fft_size)
    squares = np.zeros(hop_size)
    np.add.at(squares, np.arange(fft_size) % hop_size, window**2)
    synthesis = window / squares[np.arange(fft_size) % hop_size]
    out = np.zeros(len(spectra) * hop_size + fft_size)
    for t, spectrum in enumerate(spectra):
        out[t * hop_size : t * hop_size + fft_size] += np.fft.irfft(spectrum, fft_size) * synthesis
    return out[: len(spectra) * hop_size]
