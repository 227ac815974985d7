"""ProcessorAsync: awaitables against a synchronous twin, their errors and
when they are raised, serialisation per object, cancellation, release while
pending, the event loop's responsiveness, the worker pool's size and threads,
the module runtime's shut-down, and the telemetry of awaited processing."""

import asyncio
import gc
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import nuv_sdk
import pytest
from models import default_model, dfn_model, dfn_model_path, vad_16k
from otlp_receiver import metrics_of, value_of
from test_telemetry import receiver  # noqa: F401

ROOT_DIR = pathlib.Path(__file__).resolve().parents[2]

NOT_INITIALIZED = "Handle must be initialized before calling this operation."
UNSUPPORTED = "Audio configuration (sample_rate, block_size) is not supported by the model"
SHUT_DOWN = "the nuv_sdk asynchronous runtime has been shut down"
POOL_THREAD = "nuv-processing-"  # "nuv-processing-thread-N" as the system shortens it


async def awaited(method, *args):
    """Calls an awaitable method inside the running loop and awaits it."""
    return await method(*args)


def noise(count, seed=1):
    return np.random.default_rng(seed).normal(0.0, 0.1, count).astype(np.float32)


@pytest.fixture(params=["passthrough", "dfn"])
def twins(request, tmp_path):
    """(ProcessorAsync, Processor, block) initialised alike on one model."""
    if request.param == "passthrough":
        model, block = default_model(tmp_path), 480
    else:
        model, block = dfn_model(tmp_path, "tiny_plain"), 64
    config = nuv_sdk.ProcessorConfig(48000, block)
    return nuv_sdk.ProcessorAsync(model, config), nuv_sdk.Processor(model, config), block


# ---- results


@pytest.mark.asyncio
async def test_process_async_gives_the_twins_output_and_the_copy_taken_at_the_call(twins):
    processor, twin, block = twins
    for seed in range(12):
        signal = noise(block, seed)
        expected = twin.process(signal)
        pending = processor.process_async(signal)
        signal[:] = 1.0  # after the call: the pending block is not affected
        result = await pending
        assert result.dtype == np.float32 and result.shape == (block,)
        np.testing.assert_array_equal(result, expected)
    # A strided view is gathered into the copy.
    wide = noise(2 * block, 99)
    np.testing.assert_array_equal(await processor.process_async(wide[::2]), twin.process(wide[::2]))
    assert processor.get_context().get_audio_delay() == twin.get_context().get_audio_delay()


@pytest.mark.asyncio
async def test_initialise_terminate_and_their_errors_arrive_when_awaited(tmp_path):
    model = default_model(tmp_path)
    processor = nuv_sdk.ProcessorAsync(model)
    pending = processor.process_async(noise(480))  # calling does not raise
    with pytest.raises(nuv_sdk.NotInitializedError, match=NOT_INITIALIZED):
        await pending
    unsupported = processor.initialize_async(nuv_sdk.ProcessorConfig(7999, 80))
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError, match=re.escape(UNSUPPORTED)):
        await unsupported
    assert await processor.initialize_async(nuv_sdk.ProcessorConfig(48000, 480)) is None
    assert await processor.terminate_session_async() is None
    assert await processor.terminate_session_async() is None
    assert (await processor.process_async(noise(480))).shape == (480,)  # processing goes on


def test_a_constructor_given_a_configuration_initialises(tmp_path):
    model = default_model(tmp_path)
    processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(False))
    twin = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))
    signal = noise(480)
    np.testing.assert_array_equal(asyncio.run(awaited(processor.process_async, signal)), twin.process(signal))
    with pytest.raises(nuv_sdk.AudioConfigUnsupportedError, match=re.escape(UNSUPPORTED)):
        nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(7999, 80))
    with pytest.raises(nuv_sdk.ModelTypeUnsupportedError):
        nuv_sdk.ProcessorAsync(vad_16k(tmp_path), nuv_sdk.ProcessorConfig(16000, 160))


def test_signatures_and_argument_errors(tmp_path):
    model = default_model(tmp_path)
    processor = nuv_sdk.ProcessorAsync(model)
    assert nuv_sdk.ProcessorAsync.__text_signature__ == "(model, config=None, otel_config=None)"
    for name, signature in [
        ("initialize_async", "($self, config)"),
        ("process_async", "($self, audio)"),
        ("terminate_session_async", "($self)"),
        ("get_context", "($self)"),
    ]:
        assert getattr(nuv_sdk.ProcessorAsync, name).__text_signature__ == signature
    assert "NUV_NUM_THREADS" in nuv_sdk.ProcessorAsync.__doc__
    for call, message in [
        (lambda: nuv_sdk.ProcessorAsync(1), "argument 'model': 'int' object cannot be cast as 'Model'"),
        (lambda: nuv_sdk.ProcessorAsync(model, 1), "argument 'config'"),
        (lambda: processor.initialize_async(480), "argument 'config'"),
        (lambda: processor.process_async(np.zeros(480)), "argument 'audio'"),
        (lambda: processor.process_async(np.zeros((2, 480), np.float32)), "argument 'audio'"),
    ]:
        with pytest.raises(TypeError, match=message):
            call()


def test_awaitable_methods_outside_a_running_loop_raise_at_once(tmp_path):
    processor = nuv_sdk.ProcessorAsync(default_model(tmp_path))
    for call in (
        lambda: processor.process_async(noise(480)),
        processor.terminate_session_async,
        lambda: processor.initialize_async(nuv_sdk.ProcessorConfig(48000, 480)),
    ):
        with pytest.raises(RuntimeError, match="no running event loop"):
            call()
    # Nothing was started: the processor is still uninitialised.
    with pytest.raises(nuv_sdk.NotInitializedError):
        asyncio.run(awaited(processor.process_async, noise(480)))


# ---- one object, several awaitables


@pytest.mark.asyncio
async def test_pending_awaitables_on_one_object_run_one_at_a_time(tmp_path):
    # The same block each time: whatever order the jobs take the mutex in, the
    # outputs are the twin's; overlapping jobs would corrupt the network state.
    model = dfn_model(tmp_path, "tiny_plain")
    config = nuv_sdk.ProcessorConfig(48000, 64)
    processor, twin = nuv_sdk.ProcessorAsync(model, config), nuv_sdk.Processor(model, config)
    block = noise(64, 7)
    results = await asyncio.gather(*[processor.process_async(block) for _ in range(200)])
    expected = [twin.process(block) for _ in range(200)]
    assert sorted(r.tobytes() for r in results) == sorted(e.tobytes() for e in expected)


def long_job_processor(tmp_path):
    """A tiny Dfn on one-second blocks: a job of a few hundred milliseconds."""
    model = dfn_model(tmp_path, "tiny_plain")
    config = nuv_sdk.ProcessorConfig(48000, 48000)
    return nuv_sdk.ProcessorAsync(model, config), nuv_sdk.Processor(model, config)


@pytest.mark.asyncio
async def test_a_cancelled_queued_awaitable_runs_no_job(tmp_path):
    processor, twin = long_job_processor(tmp_path)
    first, skipped, last = noise(48000, 1), noise(48000, 2), noise(48000, 3)
    running = processor.process_async(first)
    queued = processor.process_async(skipped)
    queued.cancel()
    await running
    with pytest.raises(asyncio.CancelledError):
        await queued
    twin.process(first)
    # Had the cancelled block run, the processor's history would differ.
    np.testing.assert_array_equal(await processor.process_async(last), twin.process(last))


@pytest.mark.asyncio
async def test_a_cancelled_running_job_finishes_and_get_context_waits_for_it(tmp_path):
    processor, twin = long_job_processor(tmp_path)
    first, last = noise(48000, 1), noise(48000, 3)
    running = processor.process_async(first)
    await asyncio.sleep(0.05)  # let the job start; either way it must run now
    running.cancel()
    processor.get_context()  # returns once the job is done
    twin.process(first)
    np.testing.assert_array_equal(await processor.process_async(last), twin.process(last))


@pytest.mark.asyncio
async def test_releasing_the_object_leaves_its_pending_awaitable_running(tmp_path):
    model = default_model(tmp_path)
    processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 480))
    twin = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480))
    signal = noise(480)
    pending = processor.process_async(signal)
    del processor
    gc.collect()
    np.testing.assert_array_equal(await pending, twin.process(signal))


@pytest.mark.asyncio
async def test_the_event_loop_keeps_its_period_while_hundreds_of_awaits_run(tmp_path):
    model = dfn_model(tmp_path, "tiny_plain")
    processors = [nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 960)) for _ in range(4)]
    gaps = []
    done = asyncio.Event()

    async def ticker():
        last = time.perf_counter()
        while not done.is_set():
            await asyncio.sleep(0.005)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    ticking = asyncio.create_task(ticker())
    start = time.perf_counter()
    block = noise(960)
    # Rounds of hundreds of awaits until the work has taken a while, however fast the
    # machine and the library are; a loop blocked by it would miss ticks for as long.
    for _ in range(100):
        await asyncio.gather(*[p.process_async(block) for p in processors for _ in range(150)])
        if time.perf_counter() - start > 1.0:
            break
    elapsed = time.perf_counter() - start
    done.set()
    await ticking
    assert elapsed > 1.0
    assert max(gaps) < elapsed / 8


# ---- in a fresh interpreter


def run_python(code, **env):
    environment = dict(os.environ)
    environment.pop("NUV_NUM_THREADS", None)
    environment.update(env)
    environment["PYTHONPATH"] = os.pathsep.join(
        [str(ROOT_DIR / "tests" / "python"), str(ROOT_DIR), environment.get("PYTHONPATH", "")]
    )
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=environment, capture_output=True, text=True, timeout=120
    )


COUNT_POOL_THREADS = """
    import asyncio, pathlib, numpy as np, nuv_sdk
    from models import default_model
    from threads import thread_names
    processor = nuv_sdk.ProcessorAsync(default_model(pathlib.Path({tmp!r})), nuv_sdk.ProcessorConfig(48000, 480))
    async def once():
        await processor.process_async(np.zeros(480, np.float32))
    asyncio.run(once())
    print(thread_names().count({name!r}))
"""


@pytest.mark.parametrize(
    "value, threads",
    [
        (None, "processors"),
        ("", "processors"),
        ("+4", 4),
        ("007", 7),
        ("0", "processors"),
        (" 4", "processors"),
        ("4 ", "processors"),
        (str(2**64), "processors"),
        ("3", 3),
    ],
)
def test_pool_size_from_the_environment(tmp_path, value, threads):
    env = {} if value is None else {"NUV_NUM_THREADS": value}
    result = run_python(COUNT_POOL_THREADS.format(tmp=str(tmp_path), name=POOL_THREAD), **env)
    assert result.returncode == 0, result.stderr
    expected = len(os.sched_getaffinity(0)) if threads == "processors" else threads
    assert int(result.stdout) == expected


def test_no_pool_thread_before_the_first_job(tmp_path):
    result = run_python(f"""
        import pathlib, nuv_sdk
        from models import default_model
        from threads import thread_names
        processor = nuv_sdk.ProcessorAsync(default_model(pathlib.Path({str(tmp_path)!r})))
        context = processor.get_context()
        print(thread_names().count({POOL_THREAD!r}))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0"]


# Object `slow` gets a one-second block of a tiny Dfn, `fast` one short block
# right after: with two pool threads `fast` is done first, with one it waits.
ORDER_OF_TWO_OBJECTS = """
    import asyncio, pathlib, numpy as np, nuv_sdk
    model = nuv_sdk.Model.from_file({path!r})
    slow = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 48000))
    fast = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 16))
    order = []
    async def run(name, processor, count):
        await processor.process_async(np.zeros(count, np.float32))
        order.append(name)
    async def main():
        await asyncio.gather(run("slow", slow, 48000), run("fast", fast, 16))
    asyncio.run(main())
    print(*order)
"""


@pytest.mark.parametrize("threads, order", [("1", "slow fast"), ("2", "fast slow")])
def test_two_objects_run_side_by_side_up_to_the_pool_size(tmp_path, threads, order):
    path = str(dfn_model_path(tmp_path, "tiny_plain"))
    result = run_python(ORDER_OF_TWO_OBJECTS.format(path=path), NUV_NUM_THREADS=threads)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == order


def test_after_shutdown_runtime_calls_that_need_it_raise(tmp_path):
    result = run_python(f"""
        import asyncio, gc, pathlib, numpy as np, nuv_sdk
        from models import default_model
        model = default_model(pathlib.Path({str(tmp_path)!r}))
        processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 480))
        shutdown = [o for o in gc.get_objects()
                    if getattr(o, "__name__", None) == "shutdown_runtime" and getattr(o, "__self__", None) is nuv_sdk]
        shutdown[0]()
        async def main():
            for call in (lambda: processor.process_async(np.zeros(480, np.float32)),
                         processor.terminate_session_async, processor.get_context,
                         lambda: processor.initialize_async(nuv_sdk.ProcessorConfig(48000, 480)),
                         lambda: nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 480))):
                try:
                    call()
                except RuntimeError as error:
                    print(error)
        asyncio.run(main())
        del processor
        print(type(nuv_sdk.ProcessorAsync(model)).__name__)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [SHUT_DOWN] * 5 + ["ProcessorAsync"]


def test_a_completion_for_a_closed_loop_is_dropped_quietly(tmp_path):
    result = run_python(f"""
        import asyncio, pathlib, sys, numpy as np, nuv_sdk
        from models import dfn_model
        unraisable = []
        sys.unraisablehook = unraisable.append
        model = dfn_model(pathlib.Path({str(tmp_path)!r}), "tiny_plain")
        processor = nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 48000))
        loop = asyncio.new_event_loop()
        async def start():
            return processor.process_async(np.zeros(48000, np.float32))
        loop.run_until_complete(start())
        loop.close()  # before the job is done
        # One runtime thread completes in order: this one's turn comes after.
        async def again():
            await processor.process_async(np.zeros(48000, np.float32))
        asyncio.run(again())
        print(len(unraisable))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0"]


def test_the_interpreter_exits_cleanly_with_jobs_in_flight(tmp_path):
    path = str(dfn_model_path(tmp_path, "tiny_plain"))
    result = run_python(f"""
        import asyncio, numpy as np, nuv_sdk
        model = nuv_sdk.Model.from_file({path!r})
        processors = [nuv_sdk.ProcessorAsync(model, nuv_sdk.ProcessorConfig(48000, 48000)) for _ in range(3)]
        async def main():
            for processor in processors:
                for _ in range(3):
                    processor.process_async(np.zeros(48000, np.float32))
            await asyncio.sleep(0.01)
        asyncio.run(main())
        print("leaving")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["leaving"]


# ---- telemetry


@pytest.mark.asyncio
async def test_jobs_are_measured_and_ending_the_session_exports_them(receiver, tmp_path):
    processor = nuv_sdk.ProcessorAsync(
        default_model(tmp_path), nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True, "awaited", 0)
    )
    for seed in range(20):
        await processor.process_async(noise(480, seed))
    await processor.terminate_session_async()
    final = metrics_of(receiver.requests[-1])
    assert value_of(final["usage.processed"]) == 200  # 20 blocks of 10 ms
    assert final["usage.processed"].gauge.data_points[0].attributes[0].value.string_value == "awaited"
