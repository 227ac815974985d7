"""Module initialisation: functions, registration, final types and the module runtime."""

import os
import pathlib
import subprocess
import sys
import textwrap

import nuv_sdk
import pytest

ALL = [
    "get_sdk_version",
    "get_compatible_model_version",
    "set_sdk_id",
    "analyzer_pair",
    "Model",
    "OtelConfig",
    "ProcessorContext",
    "ProcessorConfig",
    "ProcessorParameter",
    "Processor",
    "ProcessorAsync",
    "VadParameter",
    "VadContext",
    "Vad",
    "VadAsync",
    "AnalysisResult",
    "Collector",
    "Analyzer",
    "FileAnalyzer",
    "ParameterOutOfRangeError",
    "NotInitializedError",
    "AudioConfigUnsupportedError",
    "AudioConfigMismatchError",
    "InternalError",
    "ParameterFixedError",
    "ModelInvalidError",
    "ModelVersionUnsupportedError",
    "ModelTypeUnsupportedError",
    "FilePathInvalidError",
    "FileSystemError",
    "ModelDataUnalignedError",
    "ModelDownloadError",
    "UnknownError",
]
CLASSES = ALL[4:19]

SIGNATURES = {
    "Model": None,
    "OtelConfig": "(enable, session_id=None, export_interval_ms=0)",
    "ProcessorContext": None,
    "ProcessorConfig": "(sample_rate, block_size, variable_block_size=False)",
    "ProcessorParameter": None,
    "Processor": "(model, config=None, otel_config=None)",
    "ProcessorAsync": "(model, config=None, otel_config=None)",
    "VadParameter": None,
    "VadContext": None,
    "Vad": "(model, config=None, otel_config=None)",
    "VadAsync": "(model, config=None, otel_config=None)",
    "AnalysisResult": None,
    "Collector": None,
    "Analyzer": None,
    "FileAnalyzer": "(model)",
}
DOC_STARTS = {
    "Model": "High-level wrapper for an Velmirr model.",
    "OtelConfig": "OpenTelemetry configuration for a Processor or Vad.",
    "ProcessorContext": "Context for managing processor state and parameters.",
    "ProcessorConfig": "Audio configuration passed to Processor.initialize(), Vad.initialize(),\n"
    "and Collector.initialize().",
    "ProcessorParameter": "Configurable parameters for audio enhancement.",
    "Processor": "High-level wrapper for the Velmirr audio enhancement processor.",
    "ProcessorAsync": "Async wrapper for Processor that offloads work to background threads.",
    "VadParameter": "Configurable parameters for voice activity detection.",
    "VadContext": "Thread-safe context for a Vad.",
    "Vad": "Voice activity detector backed by a dedicated VAD model.",
    "VadAsync": "Async voice activity detector backed by a dedicated VAD model.",
    "AnalysisResult": "The result of analyzing an audio signal with an Analyzer.",
    "Collector": "Buffers audio for later analysis.",
    "Analyzer": "Runs an analysis model over the audio buffered by a Collector.",
    "FileAnalyzer": "Analyzes complete mono audio buffers.",
}


def test_all_lists_33_names_in_registration_order():
    assert nuv_sdk.__all__ == ALL
    assert all(hasattr(nuv_sdk, name) for name in ALL)
    assert not hasattr(nuv_sdk, "shutdown_runtime")
    assert nuv_sdk.__doc__.startswith("Real-time speech enhancement, voice activity detection")


def test_module_functions():
    assert nuv_sdk.get_sdk_version() == "0.23.0"
    assert nuv_sdk.get_compatible_model_version() == 7
    for name, signature in [
        ("get_sdk_version", "()"),
        ("get_compatible_model_version", "()"),
        ("set_sdk_id", "(id)"),
        ("analyzer_pair", "(model)"),
    ]:
        function = getattr(nuv_sdk, name)
        assert function.__module__ == "nuv_sdk"
        assert function.__text_signature__ == signature
    assert (
        nuv_sdk.get_compatible_model_version.__doc__
        == "Returns the model version number compatible with this SDK build."
    )
    assert nuv_sdk.set_sdk_id.__doc__.startswith("Records which wrapper of the library this process uses")
    # Identifiers above 9 are accepted (and ignored by the library).
    assert nuv_sdk.set_sdk_id(10) is None


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_with_names_docs_and_signatures(name):
    cls = getattr(nuv_sdk, name)
    assert cls.__module__ == "nuv_sdk" and cls.__qualname__ == name
    assert cls.__bases__ == (object,)
    assert cls.__text_signature__ == SIGNATURES[name]
    assert cls.__doc__.startswith(DOC_STARTS[name])
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.attribute_added_later = 1


@pytest.mark.parametrize(
    "name",
    [
        "Model",
        "ProcessorContext",
        "ProcessorParameter",
        "VadParameter",
        "VadContext",
        "AnalysisResult",
        "Collector",
        "Analyzer",
    ],
)
def test_classes_without_constructor_cannot_be_called(name):
    with pytest.raises(TypeError, match="cannot create"):
        getattr(nuv_sdk, name)()


def test_analyzer_pair_checks_its_argument():
    with pytest.raises(TypeError, match="argument 'model': 'int' object cannot be cast as 'Model'"):
        nuv_sdk.analyzer_pair(1)


def run_python(code, env_value=None, unset=False):
    env = dict(os.environ)
    env.pop("NUV_NUM_RUNTIME_THREADS", None)
    if env_value is not None:
        env["NUV_NUM_RUNTIME_THREADS"] = env_value
    # Keep other libraries' thread pools out of the count's way.
    env["OPENBLAS_NUM_THREADS"] = "1"
    # The test helpers beside this file; an empty entry would put the working folder first.
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(pathlib.Path(__file__).parent), env.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True, timeout=60
    )


COUNT_RUNTIME_THREADS = """
    import nuv_sdk
    from threads import thread_names
    print(thread_names().count("nuv-sdk-async-r"))
"""


def runtime_limit():
    return min(max(os.cpu_count() * 4, 16), 256)


@pytest.mark.parametrize(
    "value, workers",
    [
        (None, 1),
        ("", 1),
        ("+", 1),
        ("-", 1),
        ("-3", 1),
        ("0", 1),
        ("+0", 1),
        (" 4", 1),
        ("4 ", 1),
        ("4.0", 1),
        ("abc", 1),
        ("+4", 4),
        ("007", 7),
        (str(2**64), 1),
        (str(2**64 - 1), "limit"),
        ("1000000", "limit"),
    ],
)
def test_runtime_worker_count_from_environment(value, workers):
    result = run_python(COUNT_RUNTIME_THREADS, value)
    assert result.returncode == 0, result.stderr
    expected = runtime_limit() if workers == "limit" else workers
    assert int(result.stdout) == expected


def test_shutdown_runtime_joins_the_threads_and_a_second_call_does_nothing():
    result = run_python(
        """
        import gc
        import nuv_sdk
        from threads import settled_thread_count, thread_names

        shutdown = [o for o in gc.get_objects()
                    if getattr(o, "__name__", None) == "shutdown_runtime" and getattr(o, "__self__", None) is nuv_sdk]
        assert len(shutdown) == 1, shutdown
        assert shutdown[0].__text_signature__ == "()"
        before = thread_names().count("nuv-sdk-async-r")
        assert shutdown[0]() is None
        after = settled_thread_count("nuv-sdk-async-r", 0)
        assert shutdown[0]() is None
        # Work that does not need the runtime goes on.
        config = nuv_sdk.ProcessorConfig(48000, 480)
        print(before, after, config.block_size)
    """,
        "3",
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["3", "0", "480"]


def test_interpreter_exits_cleanly_with_many_runtime_threads():
    result = run_python("import nuv_sdk, threading; print(threading.active_count())", "64")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def test_import_from_threads_gives_one_module():
    result = run_python("""
        import threading
        modules = []
        def load():
            import nuv_sdk
            modules.append(nuv_sdk)
        threads = [threading.Thread(target=load) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(modules), len({id(m) for m in modules}))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["8", "1"]
