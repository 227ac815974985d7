"""Model.download_async against the loopback HTTPS artifact server of the
download tests: the placed file and its path, errors when awaited, a cancelled
transfer that still places the file, interpreter exit with a stalled transfer
and processing jobs in flight, and Ctrl-C while a download is awaited."""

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
from artifact_server import Response, Stall
from models import dfn_model_path
from stalling_resolver import STALLED_HOST, STALLING, stalling_resolver  # noqa: F401
from test_model_download import (  # noqa: F401
    BODY,
    FILE,
    MANIFEST,
    artifacts,
    hooks_environment,
    interrupt_when_ready,
    publish,
    server,
    wait_for_temporary_file,
)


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
    # No loop is left to await the download once the program ends: the runtime's
    # shut-down stops the stalled transfer instead of waiting for it, and nothing is
    # placed. The route is let go by the child's last exit handler (registered before
    # nuv_sdk, so atexit runs it after the shut-down), which uses TLS of its own.
    release = threading.Event()
    arrived = threading.Event()
    publish(artifacts)
    stall = stalled(release)
    artifacts.routes[FILE] = lambda path: (arrived.set(), stall(path))[1]
    # Answers once the file's request has arrived: the child ends only then.
    artifacts.routes["/arrived"] = lambda path: (arrived.wait(60), Response(b"arrived"))[1]
    artifacts.routes["/release"] = lambda path: (release.set(), Response(b"released"))[1]
    code = f"""
        import atexit, asyncio, ssl, urllib.request, numpy as np

        def ask(url):
            context = ssl.create_default_context(cafile={str(artifacts.ca_file)!r})
            urllib.request.urlopen(url, context=context).read()

        atexit.register(ask, {artifacts.url("/release")!r})
        import nuv_sdk
        model = nuv_sdk.Model.from_file({str(dfn_model_path(tmp_path, "tiny_plain"))!r})
        processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 48000))

        async def main():
            nuv_sdk.Model.download_async("enh", {str(tmp_path / "models")!r})
            for _ in range(3):
                processor.process_async(np.zeros(48000, np.float32))
            await asyncio.to_thread(ask, {artifacts.url("/arrived")!r})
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
    assert elapsed < 8  # the shut-down gives a transfer that goes on ten seconds
    assert os.listdir(tmp_path / "models") == []


AWAITED_DOWNLOAD = """
    import asyncio, signal, sys, nuv_sdk

    async def main():
        await nuv_sdk.Model.download_async("enh", sys.argv[1])

    signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(42)
"""


@pytest.mark.parametrize("stalled_in", ["name lookup", "transfer"])
def test_ctrl_c_ends_a_program_awaiting_a_stalled_download(artifacts, stalling_resolver, tmp_path, stalled_in):
    # The loop that awaited the download is gone once the program ends: the download
    # still running then stops, so the runtime's shut-down does not wait for it, and
    # its temporary file goes.
    env = dict(os.environ)
    if stalled_in == "name lookup":
        env.update(LD_PRELOAD=str(stalling_resolver), NUV_TEST_ARTIFACT_BASE_URL=f"https://{STALLED_HOST}/base/")
    else:
        publish(artifacts)
        stall = Stall(BODY, sent=65536)
        artifacts.routes[FILE] = stall
    process = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(AWAITED_DOWNLOAD), str(tmp_path)],
        env=env,
        stderr=subprocess.PIPE,
        text=True,
    )
    if stalled_in == "name lookup":
        err, interrupt_seconds = interrupt_when_ready(process, lambda: any(STALLING in line for line in process.stderr))
    else:
        err, interrupt_seconds = interrupt_when_ready(
            process, lambda: stall.started.wait(20) and wait_for_temporary_file(tmp_path), stall.release.set
        )
    assert process.returncode == 42, err
    # The runtime's shut-down waits up to ten seconds for threads that do not end.
    assert interrupt_seconds < 3
    assert os.listdir(tmp_path) == []
