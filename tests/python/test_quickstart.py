"""The README's quick start runs as written: every Python snippet of its "Quick
start" section, each in a new interpreter, in a folder prepared as the section
says (the main job's model and recording, then the section's own shell
commands). Downloads go to the loopback artifact server, usage metrics to a
loopback receiver."""

import os
import pathlib
import re
import shlex
import subprocess
import sys

import numpy as np
import pytest
import soundfile
from artifact_server import PROXY_VARIABLES, ArtifactServer, manifest, sha256
from otlp_receiver import Receiver

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN_SECONDS = 120  # a bound that only a hang reaches


def quick_start_blocks(language):
    text = (ROOT / "README.md").read_text()
    start = text.index("\n## Quick start\n")
    end = text.index("\n## ", start + 1)
    return re.findall(rf"^```{language}\n(.*?)^```$", text[start:end], re.S | re.M)


SNIPPETS = quick_start_blocks("python")


def run(command, folder, env=None):
    done = subprocess.run(
        command,
        cwd=folder,
        env={**os.environ, "PYTHONPATH": str(ROOT), **(env or {})},
        capture_output=True,
        text=True,
        timeout=RUN_SECONDS,
    )
    assert done.returncode == 0, f"{shlex.join(map(str, command))}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """What the main job leaves in out/, then what the section's commands write."""
    folder = tmp_path_factory.mktemp("quickstart")
    run([sys.executable, "-m", "tools.nuvmodel.default_model", "out/default.nuvmodel"], folder)
    run([sys.executable, ROOT / "examples" / "enhance.py", "--model", "out/default.nuvmodel"], folder)
    for block in quick_start_blocks("sh"):
        for line in block.splitlines():
            command = shlex.split(line, comments=True)
            if command:
                assert command[0] == "python3", line
                run([sys.executable, *command[1:]], folder)
    return folder


@pytest.fixture(scope="module")
def servers(folder):
    """The artifact server publishing the default model as `my-model`, and a
    metrics receiver; the environment that sends the snippets to them."""
    body = (folder / "out" / "default.nuvmodel").read_bytes()
    artifacts = ArtifactServer()
    artifacts.routes["/base/manifest.json"] = manifest(
        {"my-model": {"v7": ("files/my-model.bin", "my-model.nuvmodel", sha256(body))}}
    )
    artifacts.routes["/base/files/my-model.bin"] = body
    ca_file = folder / "ca.pem"
    artifacts.ca.cert_pem.write_to_path(str(ca_file))
    with Receiver() as receiver:
        env = {name: "" for name in PROXY_VARIABLES}
        env.update(
            NUV_TEST_ARTIFACT_BASE_URL=artifacts.url("/base/"),
            NUV_TEST_EXTRA_ROOTS=str(ca_file),
            # A module built without the test hooks would ask the real server: a
            # dead loopback proxy stops that request before it leaves the machine.
            ALL_PROXY="http://127.0.0.1:9",
            NO_PROXY="127.0.0.1",
            OTEL_EXPORTER_OTLP_ENDPOINT=receiver.url,
            NUV_SDK_OTEL_ENABLE="",
        )
        yield env, body, receiver
    artifacts.close()


def test_the_quick_start_shows_every_face():
    code = "\n".join(SNIPPETS)
    for call in (
        "nuv_sdk.Processor(",
        "get_audio_delay()",
        "set_parameter(nuv_sdk.ProcessorParameter.EnhancementLevel",
        "set_parameter(nuv_sdk.ProcessorParameter.Bypass",
        "nuv_sdk.Vad(",
        "raw_vad_probability()",
        "is_speech_detected()",
        "nuv_sdk.analyzer_pair(",
        "collector.buffer(",
        "analyze_buffered()",
        "nuv_sdk.FileAnalyzer(",
        "nuv_sdk.ProcessorAsync(",
        "process_async(",
        "nuv_sdk.Model.download(",
        "nuv_sdk.OtelConfig(True",
    ):
        assert call in code, call


@pytest.mark.parametrize("code", SNIPPETS, ids=[f"snippet{i + 1}" for i in range(len(SNIPPETS))])
def test_snippet_runs_as_written(folder, servers, code):
    env, model_body, receiver = servers
    exported = len(receiver.requests)
    output = run([sys.executable, "-c", code], folder, env)
    assert output.strip() or "print(" not in code

    if "enhanced-quick.wav" in code:
        # The Passthrough model: the output moved back by the delay is the input.
        noisy, rate = soundfile.read(folder / "out" / "noisy.wav", dtype="float32")
        enhanced, enhanced_rate = soundfile.read(folder / "out" / "enhanced-quick.wav", dtype="float32")
        assert enhanced_rate == rate and len(noisy) - 2 * rate // 100 < len(enhanced) <= len(noisy)
        np.testing.assert_allclose(enhanced, noisy[: len(enhanced)], atol=2e-4)
    if "Model.download(" in code:
        placed = folder / "models" / "my-model.nuvmodel"
        assert placed.read_bytes() == model_body
        assert output.split()[:2] == [str(placed.relative_to(folder)), "default"]
    if "OtelConfig(True" in code:
        requests = receiver.wait_for(exported + 1)[exported:]
        assert any(b"call-42" in request.body for request in requests)
    else:
        assert len(receiver.requests) == exported
