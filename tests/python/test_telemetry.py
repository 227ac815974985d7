"""Usage metrics end to end: processors and detectors with metrics on export to a real
OTLP/HTTP receiver on loopback, whose bodies are decoded with the official
OpenTelemetry protobuf definitions."""

import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import nuv_sdk
import pytest
from models import default_model, dfn_model
from otlp_receiver import CUT_OFF, Receiver, metrics_of, value_of
from threads import thread_names

CUMULATIVE = 2
INSTRUMENTS = [
    # name, kind, unit, description
    ("usage.processed", "gauge", "ms", "Cumulative duration of audio processed this session."),
    ("audio.sample_rate", "gauge", "Hz", "Sample rate of the audio stream configured for this session."),
    ("audio.channels", "gauge", "", "Number of audio channels configured for this session."),
    ("audio.frame_size", "gauge", "{samples}", "Number of samples per processing block configured for this session."),
    ("processor.enhancement_level", "gauge", "", "Current enhancement strength on a scale from 0.0 to 1.0."),
    (
        "processor.bypass",
        "gauge",
        "",
        "Whether the enhancement processor is in bypass mode (1 = bypass active, 0 = processing active).",
    ),
    (
        "processor.vad_created",
        "gauge",
        "",
        "Whether this session runs a dedicated voice activity detection (VAD) model "
        "(1 = VAD model, 0 = any other model).",
    ),
    (
        "experimental.processor.realtime_violations",
        "counter",
        "",
        "Cumulative number of process() calls that exceeded the audio buffer duration, indicating real-time budget "
        "overruns.",
    ),
    (
        "experimental.processor.process_duration_avg",
        "gauge",
        "ns",
        "Average wall-clock time spent inside process() per call over the last export interval.",
    ),
    (
        "experimental.processor.process_duration_max",
        "gauge",
        "ns",
        "Peak wall-clock time spent inside process() in any single call during the last export interval.",
    ),
    (
        "experimental.vad.speech_duration",
        "gauge",
        "ms",
        "Cumulative duration of audio frames classified as containing speech by the voice activity detector. Reported "
        "for dedicated VAD models only; always zero for enhancement and bypass models.",
    ),
    (
        "experimental.audio.input_clipping_samples",
        "counter",
        "{samples}",
        "Cumulative number of input samples outside the [-1.0, 1.0] range (full-scale clipping).",
    ),
    (
        "experimental.audio.output_clipping_samples",
        "counter",
        "{samples}",
        "Cumulative number of output samples whose absolute value reached or exceeded 1.0 (full-scale clipping) after "
        "enhancement.",
    ),
    (
        "experimental.audio.snr",
        "gauge",
        "dB",
        "Signal-to-noise ratio of the enhanced audio over the last export interval, computed as "
        "10*log10(signal_power / noise_power) where noise is the residual between the original and enhanced "
        "signal. Not reported during bypass.",
    ),
    (
        "processor.output_delay",
        "gauge",
        "{samples}",
        "Algorithmic delay introduced by the enhancement model, measured in samples.",
    ),
]
OTEL_VARIABLES = [name for name in os.environ if name.startswith(("OTEL_", "NUV_SDK_OTEL_"))]


@pytest.fixture
def receiver(monkeypatch):
    for name in OTEL_VARIABLES:
        monkeypatch.delenv(name)
    with Receiver() as r:
        monkeypatch.setenv("OTEL_EXPORTER_OTLP_ENDPOINT", r.url)
        yield r


def telemetry_threads():
    return thread_names().count("nuv-telemetry")


def blocks(count, size, seed, clip_every=0):
    """`count` blocks of noise; with `clip_every`, every so many samples is at full
    scale or beyond (1.0, -1.0, 1.5 in turn)."""
    x = np.random.default_rng(seed).normal(0.0, 0.05, count * size).astype(np.float32)
    if clip_every:
        x[::clip_every] = np.resize(np.array([1.0, -1.0, 1.5], np.float32), x[::clip_every].size)
    return x.reshape(count, size)


def processor(model, session_id="session", interval_ms=0, rate=48000, block=480):
    return nuv_sdk.Processor(
        model, nuv_sdk.ProcessorConfig(rate, block), nuv_sdk.OtelConfig(True, session_id, interval_ms)
    )


# ---- what one session exports


def test_a_known_run_exports_every_instrument_with_its_values(receiver, monkeypatch, tmp_path):
    monkeypatch.setenv("OTEL_SERVICE_NAME", "someone-else")
    monkeypatch.setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=x,deployment=y")
    model = dfn_model(tmp_path, "tiny_plain")
    p = processor(model, "known-run", interval_ms=150)
    context = p.get_context()
    first = receiver.wait_for(1)[0]
    assert metrics_of(first) == {}  # collected before any block: nothing recorded yet

    audio = blocks(100, 480, seed=1, clip_every=97)
    out = []
    for i, block in enumerate(audio):
        out.append(p.process(block))
        if i % 25 == 24:
            time.sleep(0.2)  # let exports fall between the blocks
    context.set_parameter(nuv_sdk.ProcessorParameter.Bypass, 1.0)
    context.set_parameter(nuv_sdk.ProcessorParameter.EnhancementLevel, 0.25)
    for block in blocks(10, 480, seed=2):
        p.process(block)
    before_end = len(receiver.requests)
    p.terminate_session()
    requests = receiver.wait_for(before_end + 1, timeout=0)  # the final export arrived before the end returned

    for r in requests:
        (resource_metrics,) = r.request.resource_metrics
        assert [(a.key, a.value.string_value) for a in resource_metrics.resource.attributes] == [
            ("service.name", "nuv-sdk")
        ]
        assert resource_metrics.schema_url == ""
        (scope_metrics,) = resource_metrics.scope_metrics
        assert (scope_metrics.scope.name, scope_metrics.scope.version) == ("nuv_usage", "")
        assert r.path == "/v1/metrics"
        assert r.headers["content-type"] == "application/x-protobuf"

    final = metrics_of(requests[-1])
    assert list(final) == [name for name, *_ in INSTRUMENTS]
    for name, kind, unit, description in INSTRUMENTS:
        metric = final[name]
        assert (metric.unit, metric.description) == (unit, description), name
        if kind == "counter":
            assert metric.HasField("sum"), name
            assert metric.sum.is_monotonic and metric.sum.aggregation_temporality == CUMULATIVE, name
            points = metric.sum.data_points
        else:
            assert metric.HasField("gauge"), name
            points = metric.gauge.data_points
        (point,) = points
        assert [(a.key, a.value.string_value) for a in point.attributes] == [
            ("session.id", "known-run"),
            ("sdk.version", "0.23.0-python"),
            ("model.id", model.get_id()),
        ]
        assert point.time_unix_nano >= point.start_time_unix_nano > 0

    values = {name: value_of(metric) for name, metric in final.items()}
    clipped_in = int(np.count_nonzero(np.abs(audio) >= 1.0))
    clipped_out = int(np.count_nonzero(np.abs(np.concatenate(out)) >= 1.0))
    assert values["usage.processed"] == 1000  # 100 blocks of 10 ms; the bypassed ones do not count
    assert values["audio.sample_rate"] == 48000
    assert values["audio.channels"] == 1
    assert values["audio.frame_size"] == 480
    assert values["processor.enhancement_level"] == 0.25
    assert values["processor.bypass"] == 1
    assert values["processor.vad_created"] == 0
    assert values["experimental.vad.speech_duration"] == 0
    assert values["experimental.audio.input_clipping_samples"] == clipped_in > 0
    assert values["experimental.audio.output_clipping_samples"] == clipped_out
    assert values["processor.output_delay"] == context.get_audio_delay()
    assert values["experimental.processor.process_duration_max"] > 0
    assert (
        0
        < values["experimental.processor.process_duration_avg"]
        <= values["experimental.processor.process_duration_max"]
    )
    assert np.isfinite(values["experimental.audio.snr"])
    assert values["experimental.processor.realtime_violations"] >= 0

    # Counters only grow, and end at the totals: nothing is lost or counted twice.
    series = [value_of(m) for r in requests if (m := metrics_of(r).get("experimental.audio.input_clipping_samples"))]
    assert len(series) >= 3 and series == sorted(series) and series[-1] == clipped_in


def test_a_detector_reports_its_model_and_speech(receiver, tmp_path):
    vad = nuv_sdk.Vad(
        dfn_model(tmp_path, "tiny_dfn_vad"), nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True, "", 0)
    )
    for block in blocks(20, 480, seed=3):
        vad.process(block)
    vad.terminate_session()
    final = receiver.requests[-1]
    values = {name: value_of(m) for name, m in metrics_of(final).items()}
    assert values["processor.vad_created"] == 1
    assert values["usage.processed"] == 200
    assert 0 <= values["experimental.vad.speech_duration"] <= 200
    (point,) = metrics_of(final)["usage.processed"].gauge.data_points
    assert point.attributes[0].value.string_value == ""  # an empty identifier is kept, not drawn


def test_sessions_without_an_identifier_draw_different_ones(receiver, tmp_path):
    model = default_model(tmp_path)
    a = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True))
    b = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True))
    for p in (a, b):
        p.process(blocks(1, 480, seed=4)[0])
    a.terminate_session()
    b.terminate_session()
    ids = {
        m.gauge.data_points[0].attributes[0].value.string_value
        for r in receiver.requests
        if (m := metrics_of(r).get("usage.processed"))
    }
    assert len(ids) == 2 and all(len(i) == 36 for i in ids)


# ---- when exports happen


def test_exports_start_at_once_and_follow_the_interval(receiver, tmp_path):
    start = time.monotonic()
    p = processor(default_model(tmp_path), interval_ms=250)
    requests = receiver.wait_for(5)
    assert requests[0].at - start < 1.0
    # A fixed schedule: the fifth export is due four intervals after the first, whatever
    # a late one in between did.
    assert 0.85 < requests[4].at - requests[0].at < 1.6, [r.at for r in requests]
    p.terminate_session()


def test_an_export_that_takes_three_and_a_half_periods_is_caught_up_then_the_schedule_holds(receiver, tmp_path):
    period = 0.4
    receiver.stall.set()  # the first export is held for 3.5 periods
    release = threading.Timer(3.5 * period, receiver.stall.clear)
    start = time.monotonic()
    release.start()
    p = processor(default_model(tmp_path), interval_ms=int(period * 1000))
    try:
        requests = receiver.wait_for(6)
    finally:
        release.cancel()
        p.terminate_session()
    at = [r.at - requests[0].at for r in requests[:6]]
    assert requests[0].at - start >= 3.5 * period - 0.02
    # The three ticks due while it ran fire back to back, one export each...
    assert at[3] < 0.15, at
    # ...then the next ones come when the schedule set at the start says: 4 and 5 periods
    # after it, not shifted by the late export.
    assert 4 * period - 0.05 < requests[4].at - start < 4 * period + 0.3, at
    assert 0.25 < at[5] - at[4] < 0.6, at


def test_ending_another_session_returns_at_once_and_the_last_waits_for_all(receiver, tmp_path):
    model = default_model(tmp_path)
    a, b = processor(model, "a"), processor(model, "b")
    receiver.wait_for(2)
    time.sleep(0.2)  # the answers reach the sessions: nothing is left pending to send again
    receiver.stall.set()
    started = time.monotonic()
    a.terminate_session()  # b still lives: no wait for a's final export
    assert time.monotonic() - started < 0.5
    time.sleep(0.3)
    receiver.stall.clear()
    b.terminate_session()  # the last: returns once both final exports are in
    assert len(receiver.requests) == 4


@pytest.mark.parametrize("answer", [500, CUT_OFF], ids=["status-500", "reply-cut-off-in-its-headers"])
def test_a_failed_export_is_sent_again_then_a_fresh_one(receiver, tmp_path, answer):
    receiver.answers = [answer]
    p = processor(default_model(tmp_path))
    failed = receiver.wait_for(1)[0]
    p.process(blocks(1, 480, seed=5)[0])
    p.terminate_session()
    requests = receiver.wait_for(3, timeout=0)
    assert len(requests) == 3
    assert requests[1].body == failed.body  # the same batch again
    assert "usage.processed" in metrics_of(requests[2])  # then a fresh collection


def test_a_stalled_receiver_holds_the_end_only_for_the_timeout(receiver, monkeypatch, tmp_path):
    monkeypatch.setenv("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT", "letters")
    monkeypatch.setenv("OTEL_EXPORTER_OTLP_TIMEOUT", "300")
    receiver.stall.set()
    p = processor(default_model(tmp_path))
    time.sleep(0.1)
    started = time.monotonic()
    p.terminate_session()  # pending batch again, then a fresh one: two timeouts at most
    assert time.monotonic() - started < 2.0


def test_releasing_the_last_processor_lets_other_python_threads_run_while_it_waits(receiver, monkeypatch, tmp_path):
    import threading

    monkeypatch.setenv("OTEL_EXPORTER_OTLP_TIMEOUT", "500")
    receiver.stall.set()
    p = processor(default_model(tmp_path))
    time.sleep(0.1)
    ticks, done = [], threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    started = time.monotonic()
    del p  # the last session's end waits for its final export
    ended = time.monotonic()
    done.set()
    thread.join()
    assert ended - started > 0.2, "the end did not wait for the stalled receiver"
    assert sum(started < t < ended for t in ticks) >= 5, "the interpreter lock was held while the end waited"


def test_one_telemetry_thread_serves_every_session(receiver, tmp_path):
    # Other tests may have loaded a second copy of the library (libnuv.so through ctypes),
    # which has its own thread; the subprocess cases below count from a clean process.
    before = telemetry_threads()
    model = default_model(tmp_path)
    processors = [processor(model, str(i)) for i in range(4)]
    started = telemetry_threads()
    assert started >= 1 and started - before <= 1
    processors += [processor(model, str(i)) for i in range(4, 8)]
    assert telemetry_threads() == started
    for p in processors:
        p.terminate_session()
    assert telemetry_threads() == started  # the thread lives on for later sessions


# Forking a process with threads is the point here; CPython 3.12 and later warn of it.
@pytest.mark.filterwarnings(
    r"ignore:This process \(pid=\d+\) is multi-threaded, use of fork\(\) may lead to deadlocks in the child\."
    ":DeprecationWarning"
)
def test_a_forked_child_runs_without_metrics_and_releases_inherited_sessions_without_waiting(receiver, tmp_path):
    model = default_model(tmp_path)
    parent = processor(model, "parent")
    pid = os.fork()
    if pid == 0:  # the child: the parent's telemetry thread did not come along
        code = 1
        try:
            p = processor(model, "child")
            p.process(blocks(1, 480, seed=6)[0])
            p.terminate_session()
            del parent  # inherited: its session's task runs in the parent, nothing to wait for
            code = 0
        finally:
            os._exit(code)
    deadline = time.monotonic() + 20
    while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
    if done[0] == 0:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    assert done[0] == pid and os.waitstatus_to_exitcode(done[1]) == 0
    parent.terminate_session()
    assert all(metrics_of(r) == {} or "child" not in str(r.body) for r in receiver.requests)


# ---- the environment, one process per case

CHILD = textwrap.dedent("""
    import hashlib, sys
    import numpy as np
    import nuv_sdk
    from threads import thread_names
    model = nuv_sdk.Model.from_file(sys.argv[1])
    otel = {"none": None, "off": nuv_sdk.OtelConfig(False), "on": nuv_sdk.OtelConfig(True)}[sys.argv[2]]
    p = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), otel)
    audio = np.random.default_rng(7).normal(0.0, 0.1, (20, 480)).astype(np.float32)
    digest = hashlib.sha256(b"".join(p.process(block).tobytes() for block in audio)).hexdigest()
    threads = thread_names().count("nuv-telemetry")
    p.terminate_session()
    print(threads, digest)
""")

ENVIRONMENT_CASES = [
    # id, environment (ENDPOINT/URL replaced by the receiver's), otel, exports, check of the requests
    ("enable-1", {"NUV_SDK_OTEL_ENABLE": "1"}, "none", True, lambda r: r.path == "/v1/metrics"),
    ("enable-true", {"NUV_SDK_OTEL_ENABLE": "true"}, "none", False, None),
    ("enable-spaced", {"NUV_SDK_OTEL_ENABLE": " 1"}, "none", False, None),
    ("enable-01", {"NUV_SDK_OTEL_ENABLE": "01"}, "none", False, None),
    ("enable-empty", {"NUV_SDK_OTEL_ENABLE": ""}, "none", False, None),
    ("config-off-wins", {"NUV_SDK_OTEL_ENABLE": "1"}, "off", False, None),
    ("config-on-wins", {"NUV_SDK_OTEL_ENABLE": "0"}, "on", True, None),
    (
        "base-with-slash",
        {"OTEL_EXPORTER_OTLP_ENDPOINT": "URL/otlp/"},
        "on",
        True,
        lambda r: r.path == "/otlp/v1/metrics",
    ),
    (
        "metrics-endpoint-unchanged",
        {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT": "URL/custom", "OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:9"},
        "on",
        True,
        lambda r: r.path == "/custom",
    ),
    (
        "metrics-endpoint-invalid",
        {"OTEL_EXPORTER_OTLP_METRICS_ENDPOINT": "not a url"},
        "on",
        True,
        lambda r: r.path == "/v1/metrics",
    ),
    (
        "headers",
        {"OTEL_EXPORTER_OTLP_HEADERS": "api-key=secret, auth = Bearer%20t0k ,broken,=x"},
        "on",
        True,
        lambda r: r.headers["api-key"] == "secret" and r.headers["auth"] == "Bearer t0k",
    ),
    (
        "metrics-headers-empty-wins",
        {"OTEL_EXPORTER_OTLP_METRICS_HEADERS": "", "OTEL_EXPORTER_OTLP_HEADERS": "api-key=secret"},
        "on",
        True,
        lambda r: "api-key" not in r.headers,
    ),
    (
        "header-injection",
        {"OTEL_EXPORTER_OTLP_HEADERS": "x=a%0D%0AInjected: yes,y=1"},
        "on",
        True,
        lambda r: "injected" not in r.headers and "x" not in r.headers and r.headers["y"] == "1",
    ),
    (
        "user-agent-replaced",
        {"OTEL_EXPORTER_OTLP_HEADERS": "User-Agent=mine"},
        "on",
        True,
        lambda r: r.values_of("user-agent") == ["mine"],
    ),
    (
        "content-type-replaced",
        {"OTEL_EXPORTER_OTLP_HEADERS": "content-TYPE=application/x-protobuf; v=1"},
        "on",
        True,
        lambda r: r.values_of("content-type") == ["application/x-protobuf; v=1"],
    ),
    (
        "framing-stays-with-the-exporter",
        {"OTEL_EXPORTER_OTLP_HEADERS": "Content-Length=5,transfer-encoding=gzip,y=1"},
        "on",
        True,
        lambda r: (
            r.values_of("content-length") == [str(len(r.body))]
            and r.values_of("transfer-encoding") == []
            and r.values_of("y") == ["1"]
        ),
    ),
    ("compression", {"OTEL_EXPORTER_OTLP_COMPRESSION": "gzip"}, "on", False, None),
    ("metrics-compression-empty", {"OTEL_EXPORTER_OTLP_METRICS_COMPRESSION": ""}, "on", False, None),
    (
        "temporality-delta",
        {"OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE": "Delta"},
        "on",
        True,
        lambda r: all(m.sum.aggregation_temporality == CUMULATIVE for m in metrics_of(r).values() if m.HasField("sum")),
    ),
    ("temporality-sum", {"OTEL_EXPORTER_OTLP_METRICS_TEMPORALITY_PREFERENCE": "sum"}, "on", False, None),
]


@pytest.fixture(scope="module")
def child_model(tmp_path_factory):
    path = tmp_path_factory.mktemp("child") / "default.nuvmodel"
    from tools.nuvmodel import DefaultEnhancement, Passthrough, model_file

    path.write_bytes(model_file("default", network=Passthrough(), metadata=DefaultEnhancement()))
    return path


@pytest.mark.parametrize(
    "case_id, environment, otel, exports, check", ENVIRONMENT_CASES, ids=[c[0] for c in ENVIRONMENT_CASES]
)
def test_the_environment_decides_metrics(case_id, environment, otel, exports, check, child_model):
    with Receiver() as r:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("OTEL_", "NUV_SDK_OTEL_"))}
        env["OTEL_EXPORTER_OTLP_ENDPOINT"] = r.url
        env.update({k: v.replace("URL", r.url) for k, v in environment.items()})
        env["PYTHONPATH"] = os.pathsep.join(sys.path)
        result = subprocess.run(
            [sys.executable, "-c", CHILD, str(child_model), otel],
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
            check=True,
        )
        threads, digest = result.stdout.split()
        requests = list(r.requests)
    assert (len(requests) > 0) == exports
    # Only an instance with metrics has the thread; audio is the same either way.
    assert int(threads) == (0 if otel == "off" or (otel == "none" and not exports) else 1)
    assert digest == reference_digest(child_model)
    if check is not None:
        assert all(check(request) for request in requests)


_digests = {}


def reference_digest(model_path):
    if model_path not in _digests:
        model = nuv_sdk.Model.from_file(model_path)
        p = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(False))
        audio = np.random.default_rng(7).normal(0.0, 0.1, (20, 480)).astype(np.float32)
        import hashlib

        _digests[model_path] = hashlib.sha256(b"".join(p.process(block).tobytes() for block in audio)).hexdigest()
    return _digests[model_path]


# ---- HTTPS with HTTP/2, through the test build of the library, which can trust a test root


@pytest.fixture(scope="module")
def session_program():
    root = pathlib.Path(__file__).resolve().parents[2]
    path = pathlib.Path(os.environ.get("NUV_TELEMETRY_SESSION", root / "build" / "nuv_telemetry_session"))
    if not path.exists():
        pytest.fail(f"{path} is missing: build the C++ tests first (or set NUV_TELEMETRY_SESSION)")
    return path


def run_session(program, model, url, session_id, blocks, ca=None, timeout_ms=None, tmp_path=None, before_end=None):
    """Runs the program; with `before_end`, calls it once the blocks may have been
    processed and ends the session only when it returns."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OTEL_", "NUV_SDK_OTEL_", "NUV_TEST_"))}
    env["OTEL_EXPORTER_OTLP_ENDPOINT"] = url
    if ca is not None:
        roots = tmp_path / "roots.pem"
        ca.cert_pem.write_to_path(str(roots))
        env["NUV_TEST_EXTRA_ROOTS"] = str(roots)
    if timeout_ms is not None:
        env["OTEL_EXPORTER_OTLP_TIMEOUT"] = str(timeout_ms)
    command = [str(program), str(model), session_id, str(blocks)] + (["wait"] if before_end else [])
    started = time.monotonic()
    with subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as child:
        if before_end:
            before_end()
        out, _ = child.communicate("\n", timeout=60)
        assert child.returncode == 0
    return int(out), started, time.monotonic()


def test_https_exports_over_http2_to_a_trusted_receiver(session_program, child_model, tmp_path):
    import trustme

    ca = trustme.CA()
    with Receiver(tls=ca) as r:
        r.answers = [500]

        def first_export_answered():
            r.wait_for(1)
            time.sleep(0.3)

        clipped, started, ended = run_session(
            session_program, child_model, r.url, "tls", 100, ca, tmp_path=tmp_path, before_end=first_export_answered
        )
        requests = list(r.requests)
    assert all(q.protocol == "HTTP/2" and q.path == "/v1/metrics" for q in requests)
    assert requests[0].at - started < 2.0
    assert requests[-1].at <= ended  # the end waited for the final export
    assert len(requests) == 3 and requests[1].body == requests[0].body  # the failed batch, again, then a fresh one
    values = {name: value_of(m) for name, m in metrics_of(requests[-1]).items()}
    assert values["usage.processed"] == 1000
    assert values["experimental.audio.input_clipping_samples"] == clipped


def test_https_a_delivered_export_is_not_sent_again(session_program, child_model, tmp_path):
    import trustme

    ca = trustme.CA()
    with Receiver(tls=ca) as r:

        def first_export_answered():
            r.wait_for(1)
            time.sleep(0.3)

        run_session(
            session_program, child_model, r.url, "tls", 5, ca, tmp_path=tmp_path, before_end=first_export_answered
        )
        requests = list(r.requests)
    # The first export, then only the final fresh one: the HTTP/2 answer counted as delivered.
    assert len(requests) == 2 and requests[1].body != requests[0].body
    assert all(q.values_of("content-type") == ["application/x-protobuf"] for q in requests)


def test_https_sends_nothing_to_an_untrusted_receiver(session_program, child_model, tmp_path):
    import trustme

    with Receiver(tls=trustme.CA()) as r:
        run_session(session_program, child_model, r.url, "untrusted", 5)
        assert r.requests == []


def test_https_a_stalled_receiver_holds_the_end_only_for_the_timeout(session_program, child_model, tmp_path):
    import trustme

    ca = trustme.CA()
    with Receiver(tls=ca) as r:
        r.stall.set()
        _, started, ended = run_session(
            session_program, child_model, r.url, "stalled", 5, ca, timeout_ms=300, tmp_path=tmp_path
        )
    # The first export, the failed batch again and a fresh one: each bounded by the timeout.
    assert ended - started < 3.0
