"""The awaitable classes and Model.download_async in a child made by os.fork(),
which has none of the parent's runtime or worker-pool threads: a child forked
before and after the parent used them completes its awaitables (results equal to
a synchronous twin's in the same child) and exits without waiting for the
parent's threads; an object that a call was using at the fork raises a clear
RuntimeError in the child, while an idle inherited one goes on working.

One subprocess forks its children one after another; a child that does not end
in time is killed and reported, so a hang fails the test instead of CI."""

import json
import os
import subprocess
import sys
import textwrap
import time

from models import dfn_model_path
from test_model_download import BODY, artifacts, hooks_environment, publish, server  # noqa: F401

CHILD_LIMIT = 60  # seconds a child may take before it counts as hung
# A child that had to wait for the parent's runtime threads at exit would wait the
# 10 s of shutdown_runtime; its exit is far quicker otherwise.
EXIT_LIMIT = 8
LEFT_BY_FORK = "in use by an asynchronous call when the process forked"

SCRIPT = textwrap.dedent("""
    import asyncio, hashlib, json, os, signal, sys, time
    import numpy as np
    import nuv_sdk

    enh = nuv_sdk.Model.from_file(sys.argv[1])
    detector = nuv_sdk.Model.from_file(sys.argv[2])
    directory = sys.argv[3]
    config = nuv_sdk.ProcessorConfig(48000, 64)
    rng = np.random.default_rng(11)
    blocks = [rng.normal(0.0, 0.2, 64).astype(np.float32) for _ in range(10)]

    def digest(arrays):
        return hashlib.sha256(b"".join(a.tobytes() for a in arrays)).hexdigest()

    def report(tag, **fields):
        print(json.dumps({"tag": tag, **fields}), flush=True)

    async def fresh_objects(tag):
        # Made in the child: initialize_async, ten process_async calls, the
        # constructor with a configuration, VadAsync and download_async.
        processor = nuv_sdk.ProcessorAsync(enh)
        await processor.initialize_async(config)
        enhanced = [await processor.process_async(block) for block in blocks]
        twin = nuv_sdk.Processor(enh, config)
        expected = [twin.process(block) for block in blocks]
        configured = nuv_sdk.ProcessorAsync(enh, config)
        configured_out = [await configured.process_async(block) for block in blocks]
        vad, vad_twin = nuv_sdk.VadAsync(detector, config), nuv_sdk.Vad(detector, config)
        context, twin_context = vad.get_context(), vad_twin.get_context()
        seen, wanted = [], []
        for block in blocks:
            assert await vad.process_async(block) is None
            vad_twin.process(block)
            seen.append(context.raw_vad_probability())
            wanted.append(twin_context.raw_vad_probability())
        path = await nuv_sdk.Model.download_async("enh", os.path.join(directory, tag))
        return dict(
            enhanced=digest(enhanced),
            expected=digest(expected),
            configured=digest(configured_out),
            input=digest(blocks),
            vad=seen,
            vad_expected=wanted,
            download=os.path.relpath(path, directory),
        )

    def child(tag, body):
        # Runs in the child; ends it through the interpreter's normal exit, so
        # shutdown_runtime runs there too.
        try:
            fields = asyncio.run(body(tag))
        except BaseException as error:
            fields = dict(error=f"{type(error).__name__}: {error}")
        report(tag, ended=time.monotonic(), **fields)
        sys.exit(0)

    def fork(tag, body):
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            child(tag, body)
        deadline = time.monotonic() + float(sys.argv[4])
        while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        if done[0] == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            report(tag + ":reaped", hung=True)
        else:
            report(tag + ":reaped", hung=False, reaped=time.monotonic(), code=os.waitstatus_to_exitcode(done[1]))

    # (a) Before the parent used the worker pool (the runtime's threads run since the import).
    fork("before", fresh_objects)

    # The parent uses both classes, the pool and the runtime.
    async def parent_use():
        processor = nuv_sdk.ProcessorAsync(enh, config)
        for block in blocks:
            await processor.process_async(block)
        vad = nuv_sdk.VadAsync(detector)
        await vad.initialize_async(config)
        await vad.process_async(blocks[0])

    asyncio.run(parent_use())

    # (b) After.
    fork("after", fresh_objects)

    # (c) Objects inherited from the parent: one idle at the fork, with a
    # synchronous twin of the same history, and one whose calls were queued
    # and running on the pool.
    idle = nuv_sdk.ProcessorAsync(enh, config)
    idle_twin = nuv_sdk.Processor(enh, config)
    long_config = nuv_sdk.ProcessorConfig(48000, 48000)
    busy = nuv_sdk.ProcessorAsync(enh, long_config)
    loop = asyncio.new_event_loop()

    async def idle_history_and_busy_calls():
        for block in blocks[:3]:
            await idle.process_async(block)
            idle_twin.process(block)
        return [busy.process_async(np.zeros(48000, np.float32)) for _ in range(int(sys.argv[5]))]

    pending = loop.run_until_complete(idle_history_and_busy_calls())

    async def inherited(tag):
        fields = {}
        for name, call in [
            ("busy_process", lambda: busy.process_async(blocks[0])),
            ("busy_initialize", lambda: busy.initialize_async(config)),
            ("busy_terminate", lambda: busy.terminate_session_async()),
            ("busy_context", lambda: busy.get_context()),
        ]:
            try:
                call()
                fields[name] = "no error"
            except RuntimeError as error:
                fields[name] = str(error)
        enhanced = [await idle.process_async(block) for block in blocks]
        fields.update(enhanced=digest(enhanced), expected=digest([idle_twin.process(b) for b in blocks]))
        fields["idle_context"] = type(idle.get_context()).__name__
        return fields

    fork("inherited", inherited)
    # The parent's own calls were not disturbed by the child.
    results = loop.run_until_complete(asyncio.gather(*pending))
    report("parent", busy_results=len(results))
""")


def test_children_forked_before_and_after_use_complete_their_awaitables(artifacts, tmp_path):
    publish(artifacts)
    environment = dict(os.environ, **hooks_environment(artifacts, artifacts.ca_file))
    command = [
        sys.executable,
        "-c",
        SCRIPT,
        str(dfn_model_path(tmp_path, "tiny_plain")),
        str(dfn_model_path(tmp_path, "tiny_dfn_vad")),
        str(tmp_path / "models"),
        str(CHILD_LIMIT),
        "20",  # busy calls of one second of audio each: still running when the child is forked
    ]
    started = time.monotonic()
    result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=4 * CHILD_LIMIT + 60)
    assert result.returncode == 0, result.stderr
    lines = {line["tag"]: line for line in map(json.loads, result.stdout.splitlines())}
    print(f"subprocess: {time.monotonic() - started:.2f} s")

    for tag in ["before", "after", "inherited"]:
        reaped = lines[tag + ":reaped"]
        assert not reaped["hung"], f"the child forked {tag} did not end within {CHILD_LIMIT} s"
        assert reaped["code"] == 0
        fields = lines[tag]
        assert "error" not in fields, fields["error"]
        print(f"{tag}: exit took {reaped['reaped'] - fields['ended']:.2f} s")
        assert reaped["reaped"] - fields["ended"] < EXIT_LIMIT

    for tag in ["before", "after"]:
        fields = lines[tag]
        assert fields["enhanced"] == fields["expected"] == fields["configured"] != fields["input"]
        assert fields["vad"] == fields["vad_expected"] and len(set(fields["vad"])) > 1
        assert fields["download"] == os.path.join(tag, "enh.nuvmodel")
        assert (tmp_path / "models" / tag / "enh.nuvmodel").read_bytes() == BODY

    inherited = lines["inherited"]
    for name in ["busy_process", "busy_initialize", "busy_terminate", "busy_context"]:
        assert LEFT_BY_FORK in inherited[name], (name, inherited[name])
    assert inherited["enhanced"] == inherited["expected"]
    assert inherited["idle_context"] == "ProcessorContext"
    assert lines["parent"]["busy_results"] == 20
