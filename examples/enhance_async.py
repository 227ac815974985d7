"""Enhances several WAV files at once under asyncio, each as its own stream.

    python3 examples/enhance_async.py [--model out/default.nuvmodel] [--out-dir DIR] RECORDING.wav ...

Every recording (mixed down to mono) gets its own ProcessorAsync at the
recording's sample rate, and all streams run concurrently on one event loop:
each awaits its blocks one after another, in order, while the processing itself
runs on the library's processing threads (NUV_NUM_THREADS of them). Beside the
streams a heartbeat task wakes every 5 ms and records the longest gap between
its wake-ups: that it stays close to 5 ms shows the event loop was never held up
by the processing. Prints each stream's blocks, delay and time, and the heartbeat;
with --out-dir, writes each enhanced stream as enhanced-NAME.wav (moved back by
the processor's delay, so it lines up with its input). Recordings that would be
written under the same name (d1/x.wav and d2/x.wav, or one file given twice)
are refused before anything is read; files of an earlier run are replaced.

The repository ships no trained weights: its model (out/default.nuvmodel, from
`python3 -m tools.nuvmodel.default_model out/default.nuvmodel`) is the
Passthrough model, whose output is its input delayed.
"""

from __future__ import annotations

import argparse
import asyncio
import pathlib
import sys
import time

import numpy as np
import nuv_sdk
import soundfile

HEARTBEAT_SECONDS = 0.005


async def enhance_stream(model: nuv_sdk.Model, audio: np.ndarray, rate: int) -> tuple[np.ndarray, int, int, float]:
    """The enhanced stream (aligned with the input), the block size, the delay and the seconds it took."""
    config = nuv_sdk.ProcessorConfig.optimal(model, sample_rate=rate)
    processor = nuv_sdk.ProcessorAsync(model)
    await processor.initialize_async(config)
    delay = processor.get_context().get_audio_delay()
    block = config.block_size
    blocks = -(-(len(audio) + delay) // block)
    stream = np.zeros(blocks * block, np.float32)
    stream[: len(audio)] = audio
    enhanced = np.empty_like(stream)
    started = time.perf_counter()
    for start in range(0, len(stream), block):
        # One block at a time: blocks pending together on one processor run in no promised order.
        enhanced[start : start + block] = await processor.process_async(stream[start : start + block])
    elapsed = time.perf_counter() - started
    # With telemetry on, this is where the final export would be waited for, off
    # the event loop; dropping the processor then costs the loop nothing.
    await processor.terminate_session_async()
    return enhanced[delay : delay + len(audio)], block, delay, elapsed


async def heartbeat(stop: asyncio.Event) -> tuple[int, float]:
    """Wakes every few milliseconds until `stop`; returns the wake-ups and the longest gap."""
    beats, longest = 0, 0.0
    last = time.perf_counter()
    while not stop.is_set():
        await asyncio.sleep(HEARTBEAT_SECONDS)
        now = time.perf_counter()
        beats, longest, last = beats + 1, max(longest, now - last), now
    return beats, longest


def output_path(out_dir: str, name: str) -> pathlib.Path:
    """Where the enhanced stream of the recording `name` is written."""
    return pathlib.Path(out_dir) / f"enhanced-{pathlib.Path(name).stem}.wav"


def shared_output(out_dir: str, names: list[str]) -> str | None:
    """Why two of the recordings cannot be written to `out_dir`, or None when each has a name of its own."""
    writers: dict[pathlib.Path, str] = {}
    for name in names:
        path = output_path(out_dir, name)
        if path in writers:
            return f"{writers[path]} and {name} would both be written to {path}: give each recording its own file name"
        writers[path] = name
    return None


async def run(model: nuv_sdk.Model, recordings: list[tuple[str, np.ndarray, int]], out_dir: str | None) -> None:
    stop = asyncio.Event()
    beating = asyncio.create_task(heartbeat(stop))
    started = time.perf_counter()
    results = await asyncio.gather(*(enhance_stream(model, audio, rate) for _, audio, rate in recordings))
    total = time.perf_counter() - started
    stop.set()
    beats, longest = await beating

    for (name, audio, rate), (enhanced, block, delay, elapsed) in zip(recordings, results, strict=True):
        print(
            f"{name}: {len(audio) / rate:.2f} s at {rate} Hz, {-(-(len(audio) + delay) // block)} blocks of {block}, "
            f"delay {delay} samples, {elapsed * 1000:.1f} ms"
        )
        if out_dir is not None:
            path = output_path(out_dir, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            soundfile.write(path, enhanced, rate, subtype="FLOAT")
            print(f"  wrote {path}")
    print(f"streams:   {len(recordings)} enhanced concurrently in {total * 1000:.1f} ms")
    print(f"heartbeat: {beats} wake-ups every {HEARTBEAT_SECONDS * 1000:.0f} ms, longest gap {longest * 1000:.1f} ms")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("recordings", nargs="+", metavar="RECORDING.wav", help="the WAV files, one stream each")
    parser.add_argument("--model", default="out/default.nuvmodel", help="the enhancement .nuvmodel file")
    parser.add_argument("--out-dir", help="where to write the enhanced streams (not written without it)")
    args = parser.parse_args(argv)
    if args.out_dir is not None and (reason := shared_output(args.out_dir, args.recordings)) is not None:
        parser.error(reason)

    recordings = []
    for name in args.recordings:
        samples, rate = soundfile.read(name, dtype="float32", always_2d=True)
        recordings.append((name, samples.mean(axis=1, dtype=np.float32), rate))
    model = nuv_sdk.Model.from_file(args.model)
    print(f"model:     {model.get_id()} ({args.model})")
    asyncio.run(run(model, recordings, args.out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
