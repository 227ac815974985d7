"""The command-line scripts in examples/ run on the fixture models and short WAV
files written here, and print what their help promises."""

import csv
import io
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import nuv_sdk
import pytest
import soundfile

from tools.nuvmodel import analysis, dfn
from tools.nuvmodel.container import model_file, write_model_file
from tools.nuvmodel.metadata import DefaultEnhancement
from tools.nuvmodel.network import Passthrough

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
RUN_SECONDS = 120  # a bound that only a hang reaches
SCORES = (
    "risk_score",
    "speaker_reverb",
    "speaker_loudness",
    "interfering_speech",
    "noise",
    "codec_degradation",
    "packet_loss",
)


def example_process(name, *args, cwd=None):
    return subprocess.run(
        [sys.executable, EXAMPLES / name, *map(str, args)],
        cwd=cwd,
        env={**os.environ, "PYTHONPATH": str(ROOT)},
        capture_output=True,
        text=True,
        timeout=RUN_SECONDS,
    )


def run_example(name, *args, cwd=None):
    done = example_process(name, *args, cwd=cwd)
    assert done.returncode == 0, f"{name} {args}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def write_wav(path, seconds, rate, channels=1, seed=0):
    """Noise with a tone, stored as 16-bit PCM; returns the samples as read back."""
    rng = np.random.default_rng(seed)
    t = np.arange(round(seconds * rate)) / rate
    mono = 0.3 * np.sin(2 * np.pi * 220 * t) + rng.normal(0.0, 0.05, len(t))
    soundfile.write(path, np.repeat(mono[:, None], channels, axis=1), rate, subtype="PCM_16")
    return soundfile.read(path, dtype="float32", always_2d=True)[0].mean(axis=1, dtype=np.float32)


@pytest.mark.parametrize("name", sorted(path.name for path in EXAMPLES.glob("*.py")))
def test_help(name):
    text = run_example(name, "--help")
    assert text.startswith(f"usage: {name}") and "--model" in text


def test_help_says_what_the_fixture_models_do():
    assert "say nothing about speech" in run_example("vad.py", "--help")
    analyze_help = " ".join(run_example("analyze.py", "--help").split())
    assert "scores are not meaningful" in analyze_help
    assert "scores come only from the newest part of its window" in analyze_help
    assert "output is its input delayed" in run_example("enhance_async.py", "--help")


@pytest.fixture(scope="module")
def vad_run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("vad")
    dfn.write_preset("tiny_dfn_vad", folder / "vad.nuvmodel")
    write_wav(folder / "speech.wav", 1.5, 16000, channels=2)
    return lambda *args: run_example("vad.py", "--model", folder / "vad.nuvmodel", *args, folder / "speech.wav")


SEGMENT = re.compile(r" *(\d+\.\d{3}) - +(\d+\.\d{3})")


def segments(output):
    lines = output.splitlines()
    assert [line.split(":")[0] for line in lines[:5]] == ["model", "recording", "delay", "sensitivity", "speech"]
    found = [tuple(map(float, SEGMENT.fullmatch(line).groups())) for line in lines[5:]]
    assert lines[4].startswith(f"speech:      {len(found)} segment(s)")
    return found


def test_vad_segments_follow_the_decisions(vad_run):
    # With the seeded weights only the extremes of the sensitivity say what the
    # decisions are: every block above 0, none above 1.
    assert segments(vad_run("--sensitivity", "0")) == [(0.0, 1.5)]
    assert segments(vad_run("--sensitivity", "1")) == []
    for start, end in segments(vad_run()):
        assert 0.0 <= start < end <= 1.5


@pytest.mark.parametrize("preset", ["tiny_sorvant", "tiny_unet"])
def test_analyze_prints_the_seven_scores_of_each_window(tmp_path, preset):
    model_path = tmp_path / "analysis.nuvmodel"
    analysis.write(preset, model_path)
    audio = write_wav(tmp_path / "long.wav", 12.0, 16000)
    expected = nuv_sdk.FileAnalyzer(nuv_sdk.Model.from_file(model_path)).analyze(audio, 16000, 40000)

    table = run_example("analyze.py", "--model", model_path, tmp_path / "long.wav").splitlines()
    assert table[1] == "recording: 12.00 s at 16000 Hz, 2 window(s) of 5 s"
    assert table[2].split() == ["start_s", "end_s", *SCORES]
    rows = [line.split() for line in table[3:]]
    assert [row[:2] for row in rows] == [["0.00", "5.00"], ["5.00", "10.00"]]
    assert len({len(line) for line in table[2:]}) == 1  # aligned columns

    text = run_example("analyze.py", "--model", model_path, "--csv", "--step", "2.5", tmp_path / "long.wav")
    records = list(csv.DictReader(io.StringIO(text)))
    assert [(float(r["start_s"]), float(r["end_s"])) for r in records] == [(0.0, 5.0), (2.5, 7.5), (5.0, 10.0)]
    for record, result in zip(records, expected, strict=True):
        for name in SCORES:
            assert float(record[name]) == pytest.approx(getattr(result, name), abs=1e-6)


def test_enhance_async_runs_every_stream_through_the_passthrough_model(tmp_path):
    write_model_file(
        tmp_path / "default.nuvmodel", model_file("default", network=Passthrough(), metadata=DefaultEnhancement())
    )
    inputs = {
        "a": write_wav(tmp_path / "a.wav", 1.0, 16000, seed=1),
        "b": write_wav(tmp_path / "b.wav", 0.7, 22050, 2, 2),
    }
    output = run_example(
        "enhance_async.py",
        "--model",
        tmp_path / "default.nuvmodel",
        "--out-dir",
        tmp_path / "out",
        tmp_path / "a.wav",
        tmp_path / "b.wav",
    )
    lines = output.splitlines()
    assert re.fullmatch(r".*a\.wav: 1\.00 s at 16000 Hz, \d+ blocks of 160, delay \d+ samples, .* ms", lines[1])
    assert re.fullmatch(r".*b\.wav: 0\.70 s at 22050 Hz, \d+ blocks of 220, delay \d+ samples, .* ms", lines[3])
    assert lines[-2].startswith("streams:   2 enhanced concurrently")
    assert re.fullmatch(r"heartbeat: \d+ wake-ups every 5 ms, longest gap \d+\.\d ms", lines[-1])
    for name, audio in inputs.items():
        enhanced, rate = soundfile.read(tmp_path / "out" / f"enhanced-{name}.wav", dtype="float32")
        assert rate == (16000 if name == "a" else 22050)
        np.testing.assert_allclose(enhanced, audio, atol=1e-5)  # the input, moved back by the delay


@pytest.mark.parametrize("inputs", [("d1/x.wav", "d2/x.wav"), ("x.wav", "x.wav"), ("x.wav", "d1/x.flac")])
def test_enhance_async_refuses_recordings_that_would_share_an_output(tmp_path, inputs):
    for name in set(inputs):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        write_wav(tmp_path / name, 0.2, 16000)
    # Refused before the model is even loaded: this model file does not exist.
    done = example_process("enhance_async.py", "--model", "missing.nuvmodel", "--out-dir", "out", *inputs, cwd=tmp_path)
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.splitlines()[-1] == (
        f"enhance_async.py: error: {inputs[0]} and {inputs[1]} would both be written to out/enhanced-x.wav: "
        "give each recording its own file name"
    )
    assert not (tmp_path / "out").exists()
