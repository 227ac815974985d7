"""Finds the speech in a WAV file with a voice-activity model and prints its segments.

    python3 examples/vad.py [--model out/vad.nuvmodel] [--sensitivity S] RECORDING.wav

The recording (mixed down to mono) runs block by block through a Vad at its own
sample rate, as a live stream would; after each block the detector's decision is
read through its context. The detector reports speech once it has lasted the
minimum speech duration and holds it for the hold duration after it stops, so a
segment starts that long before the decision turns to speech and ends that long
before it turns back; both are also moved back by the prediction delay. Each
segment is printed as start - end in seconds.

The repository ships no trained weights. Its voice-activity model, written by
`python3 -m tools.nuvmodel.dfn write tiny_dfn_vad out/vad.nuvmodel`, is a tiny
DfnVad with seeded random weights: its probabilities say nothing about speech.
With it, `--sensitivity 0` counts every block as speech (one segment over the
whole recording) and `--sensitivity 1` none (no segments).
"""

from __future__ import annotations

import argparse
import sys

import numpy as np
import nuv_sdk
import soundfile


def speech_segments(vad: nuv_sdk.Vad, audio: np.ndarray, block: int, rate: int) -> list[tuple[float, float]]:
    """(start, end) in seconds of each stretch the detector marks as speech."""
    context = vad.get_context()
    delay = context.get_prediction_delay()
    lead = round(context.get_parameter(nuv_sdk.VadParameter.MinimumSpeechDuration) * rate)
    hold = round(context.get_parameter(nuv_sdk.VadParameter.SpeechHoldDuration) * rate)
    # Silence after the recording lets the decisions on its last samples come out
    # through the prediction delay and the hold; whole blocks, as the configuration asks.
    blocks = -(-(len(audio) + delay + hold) // block) + 1
    stream = np.zeros(blocks * block, np.float32)
    stream[: len(audio)] = audio
    segments: list[tuple[float, float]] = []
    started: int | None = None
    for end in range(block, len(stream) + 1, block):
        vad.process(stream[end - block : end])
        at = end - delay  # the input sample the decision speaks for
        speaking = context.is_speech_detected()
        if speaking and started is None:
            started = max(at - lead, 0)
        elif not speaking and started is not None:
            segments.append((started / rate, min(max(at - hold, started), len(audio)) / rate))
            started = None
    if started is not None:
        segments.append((started / rate, len(audio) / rate))
    return segments


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("recording", help="the WAV file to search for speech")
    parser.add_argument("--model", default="out/vad.nuvmodel", help="the voice-activity .nuvmodel file")
    parser.add_argument(
        "--sensitivity", type=float, help="the probability above which a block counts as speech (0 to 1)"
    )
    args = parser.parse_args(argv)

    samples, rate = soundfile.read(args.recording, dtype="float32", always_2d=True)
    audio = samples.mean(axis=1, dtype=np.float32)
    model = nuv_sdk.Model.from_file(args.model)
    config = nuv_sdk.ProcessorConfig.optimal(model, sample_rate=rate)
    vad = nuv_sdk.Vad(model, config)
    context = vad.get_context()
    if args.sensitivity is not None:
        context.set_parameter(nuv_sdk.VadParameter.Sensitivity, args.sensitivity)
    delay = context.get_prediction_delay()

    segments = speech_segments(vad, audio, config.block_size, rate)
    print(f"model:       {model.get_id()} ({args.model})")
    print(f"recording:   {len(audio) / rate:.2f} s at {rate} Hz, blocks of {config.block_size} samples")
    print(f"delay:       {delay} samples = {1000 * delay / rate:.2f} ms")
    print(f"sensitivity: {context.get_parameter(nuv_sdk.VadParameter.Sensitivity):.2f}")
    print(f"speech:      {len(segments)} segment(s), {sum(end - start for start, end in segments):.2f} s")
    for start, end in segments:
        print(f"{start:9.3f} - {end:9.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
