"""Scores the speech quality of a WAV file, five seconds at a time, and prints a table.

    python3 examples/analyze.py [--model out/analysis.nuvmodel] [--step SECONDS] [--csv] RECORDING.wav

The recording (mixed down to mono) is scored by a FileAnalyzer at its own sample
rate: one row per five-second window, windows --step seconds apart (5 by default;
a recording shorter than five seconds is one window, padded with silence). Each
row holds the window's start and end and the seven scores of an AnalysisResult,
each from 0 to 1; for all but speaker_loudness, lower means less problematic
audio. --csv prints the same rows as comma-separated values with a header line.

A row's scores come only from the newest part of its window that fits the
model's own analysis window, a property of the model file: with a 3 s model
window the first 2 s or so of every window are never scored, and a recording
shorter than that scores as silence. The fixture models below span only the
last 20 ms or less of each window.

The repository ships no trained weights. Its analysis model, written by
`python3 -m tools.nuvmodel.analysis write tiny_sorvant out/analysis.nuvmodel`
(or `tiny_unet` for a LumeqUnet), is a tiny network with seeded random weights:
its scores are not meaningful, and may even fall outside 0 to 1.
"""

from __future__ import annotations

import argparse
import csv
import sys

import numpy as np
import nuv_sdk
import soundfile

WINDOW_SECONDS = 5
SCORES = (
    "risk_score",
    "speaker_reverb",
    "speaker_loudness",
    "interfering_speech",
    "noise",
    "codec_degradation",
    "packet_loss",
)
COLUMNS = ("start_s", "end_s", *SCORES)


def score_rows(model: nuv_sdk.Model, audio: np.ndarray, rate: int, step_seconds: float) -> list[list[float]]:
    """One row per window: start and end in seconds, then the seven scores."""
    step = max(1, round(step_seconds * rate))
    results = nuv_sdk.FileAnalyzer(model).analyze(audio, rate, step_samples=step)
    rows = []
    for index, result in enumerate(results):
        start = index * step / rate
        rows.append([start, start + WINDOW_SECONDS, *(getattr(result, name) for name in SCORES)])
    return rows


def print_table(rows: list[list[float]]) -> None:
    widths = [max(len(name), 8) for name in COLUMNS]
    print("  ".join(name.rjust(width) for name, width in zip(COLUMNS, widths, strict=True)))
    for row in rows:
        cells = [f"{row[0]:.2f}", f"{row[1]:.2f}", *(f"{value:.3f}" for value in row[2:])]
        print("  ".join(cell.rjust(width) for cell, width in zip(cells, widths, strict=True)))


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("recording", help="the WAV file to score")
    parser.add_argument("--model", default="out/analysis.nuvmodel", help="the analysis .nuvmodel file")
    parser.add_argument("--step", type=float, default=WINDOW_SECONDS, help="seconds between window starts")
    parser.add_argument("--csv", action="store_true", help="print comma-separated values instead of a table")
    args = parser.parse_args(argv)
    if not args.step > 0:
        parser.error("--step must be above 0")

    samples, rate = soundfile.read(args.recording, dtype="float32", always_2d=True)
    audio = samples.mean(axis=1, dtype=np.float32)
    model = nuv_sdk.Model.from_file(args.model)
    rows = score_rows(model, audio, rate, args.step)
    if args.csv:
        writer = csv.writer(sys.stdout, lineterminator="\n")
        writer.writerow(COLUMNS)
        writer.writerows([[f"{row[0]:.3f}", f"{row[1]:.3f}", *(f"{value:.6f}" for value in row[2:])] for row in rows])
    else:
        print(f"model:     {model.get_id()} ({args.model})")
        print(f"recording: {len(audio) / rate:.2f} s at {rate} Hz, {len(rows)} window(s) of {WINDOW_SECONDS} s")
        print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
