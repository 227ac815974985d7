"""Objects in a child made by os.fork(), which has only the thread that forked.
The awaitable classes and Model.download_async have none of the parent's runtime
or worker-pool threads there: a child forked before and after the parent used
them completes its awaitables (results equal to a synchronous twin's in the same
child) and exits without waiting for the parent's threads. An object, of any
class, that a call on another thread was using at the fork raises a clear
RuntimeError in the child, while an idle inherited one goes on working, and the
parent's call completes. A child forked while worker-pool threads build FFT plans
makes and runs processors of its own.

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

from tools.nuvmodel import DefaultEnhancement, Passthrough, model_file

CHILD_LIMIT = 60  # seconds a child may take before it counts as hung
# A child that had to wait for the parent's runtime threads at exit would wait the
# 10 s of shutdown_runtime; its exit is far quicker otherwise.
EXIT_LIMIT = 8
LEFT_BY_FORK = "in use by an asynchronous call when the process forked"
HELD_AT_FORK = (
    "this object was in use by a call on another thread when the process forked, so it cannot be used in the child "
    "process; create a new one there"
)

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


# Each case: a busy object whose long call runs on a thread, the calls the child
# tries on it (the first, harmless when the object is free, also tells the parent
# when the long call holds it), and an inherited idle object's call, compared with
# the same call on a twin made in the child. A fork that missed the long call
# (the child finds the busy object free) is tried again.
BUSY_SCRIPT = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    import numpy as np
    import nuv_sdk

    enh, det, small, large = (nuv_sdk.Model.from_file(path) for path in sys.argv[1:5])
    limit, attempts = float(sys.argv[5]), int(sys.argv[6])
    rng = np.random.default_rng(5)
    audio = rng.normal(0.0, 0.1, 48000 * 6).astype(np.float32)
    block = audio[:16]

    def config(rate, size):
        return nuv_sdk.ProcessorConfig(rate, size)

    def report(tag, **fields):
        print(json.dumps({"tag": tag, **fields}), flush=True)

    def processor():
        size = 48000 * 4
        busy = nuv_sdk.Processor(enh, config(48000, size))

        def fresh():
            return nuv_sdk.Processor(enh, config(48000, 16))

        inherited = fresh()
        return dict(
            long=lambda: busy.process(audio[:size]).shape == (size,),
            tries={
                "get_context": busy.get_context,
                "process": lambda: busy.process(audio[:size]),
                "initialize": lambda: busy.initialize(config(48000, size)),
                "terminate_session": busy.terminate_session,
            },
            idle=lambda: inherited.process(block).tolist(),
            twin=lambda: fresh().process(block).tolist(),
        )

    def vad():
        size = 48000 * 6
        busy = nuv_sdk.Vad(det, config(48000, size))

        def fresh():
            return nuv_sdk.Vad(det, config(48000, 16))

        inherited = fresh()

        def probability(vad):
            for start in range(0, 480, 16):
                vad.process(audio[start : start + 16])
            return vad.get_context().raw_vad_probability()

        return dict(
            long=lambda: busy.process(audio[:size]) is None,
            tries={
                "get_context": busy.get_context,
                "process": lambda: busy.process(audio[:size]),
                "initialize": lambda: busy.initialize(config(48000, size)),
                "terminate_session": busy.terminate_session,
            },
            idle=lambda: probability(inherited),
            twin=lambda: probability(fresh()),
        )

    def collector():
        busy, _ = nuv_sdk.analyzer_pair(large)
        size = 16000 * 12
        busy.initialize(nuv_sdk.ProcessorConfig(16000, size, True))  # the probe's short block is accepted
        long_audio = np.resize(audio, size)

        def fresh():
            pair = nuv_sdk.analyzer_pair(small)
            pair[0].initialize(config(16000, 16000))
            return pair

        inherited = fresh()

        def analysis(pair):
            pair[0].buffer(audio[:16000])
            return repr(pair[1].analyze_buffered())

        return dict(
            long=lambda: busy.buffer(long_audio) is None,
            tries={"buffer": lambda: busy.buffer(block), "initialize": lambda: busy.initialize(config(16000, 16))},
            idle=lambda: analysis(inherited),
            twin=lambda: analysis(fresh()),
        )

    def analyzer():
        _, busy = nuv_sdk.analyzer_pair(large)
        inherited = nuv_sdk.analyzer_pair(small)
        return dict(
            long=lambda: busy.analyze_buffered() is not None,
            tries={
                "reset": busy.reset,
                "analyze_buffered": busy.analyze_buffered,
                "terminate_session": busy.terminate_session,
            },
            idle=lambda: repr(inherited[1].analyze_buffered()),
            twin=lambda: repr(nuv_sdk.analyzer_pair(small)[1].analyze_buffered()),
        )

    def file_analyzer():
        # The long call also holds its model (shared): the twin is made from it.
        busy, step = nuv_sdk.FileAnalyzer(small), 16
        long_audio = audio[: 16000 * 5 + 500 * step]
        inherited = nuv_sdk.FileAnalyzer(small)
        return dict(
            long=lambda: len(busy.analyze(long_audio, 16000, step)) == 501,
            tries={"analyze": lambda: busy.analyze(audio[:0], 16000)},
            idle=lambda: [repr(r) for r in inherited.analyze(audio[:48000], 16000, 8000)],
            twin=lambda: [repr(r) for r in nuv_sdk.FileAnalyzer(small).analyze(audio[:48000], 16000, 8000)],
        )

    def in_child(case):
        fields = {}
        for name, call in case["tries"].items():
            try:
                call()
                fields[name] = "not refused"
            except RuntimeError as error:
                fields[name] = str(error)
        fields["idle"], fields["twin"] = case["idle"](), case["twin"]()
        return fields

    def fork_while_busy(tag, case):
        probe = next(iter(case["tries"].values()))
        for attempt in range(attempts):
            outcome = {}

            def long_call():
                while "completed" not in outcome:
                    try:
                        outcome["completed"] = case["long"]()
                    except RuntimeError:  # a probe that lets go of the interpreter lock held the object
                        pass

            worker = threading.Thread(target=long_call)
            worker.start()
            while worker.is_alive():  # until the long call holds the object
                try:
                    probe()
                except RuntimeError:
                    break
                time.sleep(0.0002)
            reading, writing = os.pipe()
            sys.stdout.flush()
            pid = os.fork()
            if pid == 0:
                try:
                    fields = in_child(case)
                except BaseException as error:
                    fields = dict(error=f"{type(error).__name__}: {error}")
                os.write(writing, json.dumps(fields).encode())
                os._exit(0)
            os.close(writing)
            worker.join()
            deadline = time.monotonic() + limit
            while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            if done[0] == 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            with os.fdopen(reading, "rb") as pipe:
                fields = json.loads(pipe.read() or "{}")
            if done[0] == 0 or "error" in fields or not fields:
                report(tag, hung=done[0] == 0, status=done[1], **fields)
                return
            if all(fields[name] == "not refused" for name in case["tries"]):
                continue  # the fork came before the long call took the object, or after it ended
            report(tag, attempt=attempt, parent_call=outcome["completed"], **fields)
            return
        report(tag, missed=attempts)

    for tag, make in [
        ("Processor", processor),
        ("Vad", vad),
        ("Collector", collector),
        ("Analyzer", analyzer),
        ("FileAnalyzer", file_analyzer),
    ]:
        fork_while_busy(tag, make())
""")


def test_an_object_busy_on_another_thread_at_the_fork_refuses_calls_in_the_child(tmp_path):
    from tools.nuvmodel import analysis

    small, large = tmp_path / "small.nuvmodel", tmp_path / "large.nuvmodel"
    analysis.write("tiny_sorvant", small)
    analysis.write("realistic_sorvant", large)
    command = [
        sys.executable,
        "-c",
        BUSY_SCRIPT,
        str(dfn_model_path(tmp_path, "tiny_plain")),
        str(dfn_model_path(tmp_path, "tiny_dfn_vad")),
        str(small),
        str(large),
        str(CHILD_LIMIT),
        "20",  # forks tried per case; one that misses the long call is rare
    ]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, timeout=10 * CHILD_LIMIT)
    assert result.returncode == 0, result.stderr
    lines = {line["tag"]: line for line in map(json.loads, result.stdout.splitlines())}
    print(f"subprocess: {time.monotonic() - started:.2f} s")

    tries = {
        "Processor": ["get_context", "process", "initialize", "terminate_session"],
        "Vad": ["get_context", "process", "initialize", "terminate_session"],
        "Collector": ["buffer", "initialize"],
        "Analyzer": ["reset", "analyze_buffered", "terminate_session"],
        "FileAnalyzer": ["analyze"],
    }
    for tag in tries:
        fields = lines[tag]
        assert "attempt" in fields or "missed" in fields, (tag, fields)
        assert "missed" not in fields, f"{tag}: no fork in {fields['missed']} caught the long call"
        print(f"{tag}: caught on attempt {fields['attempt']}")
        assert fields["idle"] == fields["twin"], tag
        assert fields["parent_call"] is True, tag
    refusals = {tag: {name: lines[tag][name] for name in names} for tag, names in tries.items()}
    assert refusals == {tag: dict.fromkeys(names, HELD_AT_FORK) for tag, names in tries.items()}


# Two threads make asynchronous processors at ever new rates, so that worker-pool threads,
# without the interpreter lock, keep building FFT plans of new lengths, while the main
# thread forks. Each child makes a processor at a rate of its own and runs it: one forked
# while a plan was being built must not find the plan cache locked for good.
PLANS_SCRIPT = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    import numpy as np
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    forks, limit = int(sys.argv[2]), float(sys.argv[3])
    rates = list(range(8000, 192001, 100))  # FFT length rate / 50: one length each
    stop = threading.Event()
    made = [0, 0]

    def make_processors(index):
        for i in range(index, 10**9, 2):
            if stop.is_set():
                return
            rate = rates[i % len(rates)]
            nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(rate, rate // 100))
            made[index] += 1

    def child(rate):
        audio = np.sin(np.arange(rate // 100, dtype=np.float32) * 0.1).astype(np.float32)
        processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(rate, rate // 100))
        return processor.process(audio).shape == audio.shape

    threads = [threading.Thread(target=make_processors, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    while min(made) == 0:
        time.sleep(0.001)
    hung, failed = [], []
    for fork in range(forks):
        rate = rates[(fork * 37) % len(rates)]
        pid = os.fork()
        if pid == 0:
            try:
                code = 0 if child(rate) else 2
            except BaseException:
                code = 3
            os._exit(code)
        deadline = time.monotonic() + limit
        while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.001)
        if done[0] == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            hung.append(fork)
            break  # one is enough: each would take the whole limit
        if os.waitstatus_to_exitcode(done[1]) != 0:
            failed.append(fork)
    stop.set()
    for thread in threads:
        thread.join()
    print(json.dumps({"hung": hung, "failed": failed, "made": sum(made)}))
""")


def test_children_forked_while_worker_threads_build_fft_plans_make_and_run_processors(tmp_path):
    model = tmp_path / "default.nuvmodel"
    model.write_bytes(model_file("default", network=Passthrough(), metadata=DefaultEnhancement()))
    forks, limit = 150, 10
    command = [
        sys.executable,
        "-W",
        "ignore::DeprecationWarning",
        "-c",
        PLANS_SCRIPT,
        str(model),
        str(forks),
        str(limit),
    ]
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, timeout=forks * 2 + 2 * limit + 60)
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout)
    print(f"subprocess: {time.monotonic() - started:.2f} s, {outcome['made']} processors made beside the forks")
    assert outcome["hung"] == [], f"child {outcome['hung'][0]} did not end within {limit} s"
    assert outcome["failed"] == []
