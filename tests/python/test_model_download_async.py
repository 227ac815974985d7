"""Model.download_async against the loopback HTTPS artifact server of the
download tests: the placed file and its path, errors when awaited, a cancelled
transfer that still places the file, and interpreter exit with a stalled
transfer and processing jobs in flight."""

import asyncio
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import nuv_sdk
import pytest
from artifact_server import Response
from models import dfn_model_path
from test_model_download import BODY, FILE, MANIFEST, artifacts, hooks_environment, publish, server  # noqa: F401


def stalled(release):
    """A route that answers only once `release` is set (at most a minute)."""

    def route(path):
        release.wait(60)
        return Response(BODY)

    return route


@pytest.mark.asyncio
async def test_resolves_to_the_path_download_gives_and_places_the_file(artifacts, tmp_path):
    publish(artifacts)
    path = await nuv_sdk.Model.download_async("enh", tmp_path / "models")
    assert path == str(tmp_path / "models" / "enh.nuvmodel")
    assert pathlib.Path(path).read_bytes() == BODY
    assert nuv_sdk.Model.download("enh", tmp_path / "models") == path
    assert await nuv_sdk.Model.download_async(model_id="enh", download_dir=str(tmp_path / "models")) == path


@pytest.mark.asyncio
async def test_errors_are_raised_when_awaited_and_arguments_at_the_call(artifacts, tmp_path):
    publish(artifacts)
    pending = nuv_sdk.Model.download_async("enx", tmp_path)
    with pytest.raises(nuv_sdk.ModelDownloadError) as caught:
        await pending
    assert caught.value.details == "Model `enx` not found in manifest"
    assert os.listdir(tmp_path) == []
    for call, message in [
        (lambda: nuv_sdk.Model.download_async(1, tmp_path), "argument 'model_id'"),
        (lambda: nuv_sdk.Model.download_async("enh", 1), "argument 'download_dir'"),
        (lambda: nuv_sdk.Model.download_async("enh", b"dir"), "argument 'download_dir'"),
    ]:
        with pytest.raises(TypeError, match=message):
            call()
    assert nuv_sdk.Model.download_async.__text_signature__ == "(model_id, download_dir)"


def test_outside_a_running_loop_nothing_is_requested(artifacts, tmp_path):
    publish(artifacts)
    with pytest.raises(RuntimeError, match="no running event loop"):
        nuv_sdk.Model.download_async("enh", tmp_path)
    time.sleep(0.2)  # a request started anyway would show in the log by now
    assert artifacts.requests() == []


@pytest.mark.asyncio
async def test_a_transfer_cancelled_midway_still_places_the_file(artifacts, tmp_path):
    release = threading.Event()
    publish(artifacts)
    artifacts.routes[FILE] = stalled(release)
    pending = nuv_sdk.Model.download_async("enh", tmp_path)
    while FILE not in artifacts.requests():
        await asyncio.sleep(0.01)
    pending.cancel()
    with pytest.raises(asyncio.CancelledError):
        await pending
    release.set()
    placed = tmp_path / "enh.nuvmodel"
    deadline = time.monotonic() + 60
    while not placed.exists() and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    assert placed.read_bytes() == BODY


def test_interpreter_exit_with_a_stalled_transfer_and_jobs_in_flight(artifacts, tmp_path):
    release = threading.Event()
    publish(artifacts)
    artifacts.routes[FILE] = stalled(release)
    # Released by the child once shutdown_runtime has given up on the transfer:
    # its handler was registered before nuv_sdk, so atexit runs it afterwards.
    artifacts.routes["/release"] = lambda path: (release.set(), Response(b"released"))[1]
    code = f"""
        import atexit, asyncio, ssl, time, urllib.request, numpy as np

        def release_transfer():
            context = ssl.create_default_context(cafile={str(artifacts.ca_file)!r})
            urllib.request.urlopen({artifacts.url("/release")!r}, context=context).read()
            time.sleep(1)  # the transfer ends and its completion meets a closed interpreter gate

        atexit.register(release_transfer)
        import nuv_sdk
        model = nuv_sdk.Model.from_file({str(dfn_model_path(tmp_path, "tiny_plain"))!r})
        processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 48000))

        async def main():
            nuv_sdk.Model.download_async("enh", {str(tmp_path / "models")!r})
            for _ in range(3):
                processor.process_async(np.zeros(48000, np.float32))
            await asyncio.sleep(0.2)

        asyncio.run(main())
        print("leaving", flush=True)
    """
    environment = dict(os.environ, **hooks_environment(artifacts, artifacts.ca_file))
    start = time.monotonic()
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=environment, capture_output=True, text=True, timeout=120
    )
    elapsed = time.monotonic() - start
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["leaving"]
    assert FILE in artifacts.requests() and release.is_set()
    assert elapsed < 40  # about ten seconds of waiting for the stalled transfer, then the exit
    assert (tmp_path / "models" / "enh.nuvmodel").read_bytes() == BODY
