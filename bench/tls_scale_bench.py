"""Telemetry and downloads at server scale: what a server that keeps many processors
alive with metrics on pays per telemetry session (memory, open file descriptors,
CPU of the single "nuv-telemetry" thread), whether sessions started together all
deliver their first export in time, and how long os.fork() waits beside threads
downloading models over https.

Usage (from the repository root, with the module built with NUV_TEST_HOOKS and
installed, as scripts/test.sh installs it; trustme, h2 and opentelemetry-proto
come with the test dependencies):

    python3 bench/tls_scale_bench.py [--sessions 1000] [--batch 10] [--settle 15]
        [--steady 200] [--interval-ms 1000] [--window 5] [--threads 32] [--forks 200]
        [--bench-cpus 0-3] [--server-cpus 4-7] [--json FILE] [--quick]

The servers are real and on loopback, in this process: an OTLP/HTTP receiver over
https (HTTP/2, a trustme root) and one over plain HTTP/1.1 (tests/python/
otlp_receiver.py, one thread per kept-alive connection), and the artifact server
(tests/python/artifact_server.py). Every measurement runs in a fresh child process
of its own, pinned to --bench-cpus, while this process is pinned to --server-cpus,
so the servers' CPU never counts against the library. The children trust the test
roots through NUV_TEST_EXTRA_ROOTS and find the artifact server through
NUV_TEST_ARTIFACT_BASE_URL, which only a NUV_TEST_HOOKS build reads. The model is
the default Passthrough model from the fixture tool; every processor is created at
48000 Hz with blocks of 480 samples and processes one block.

Figures:
- per session, above a processor without metrics: --sessions processors with
  metrics on (over https, and over http) made --batch at a time, each batch waiting until
  the receiver has the first export of every session in it, beside the same count
  with metrics off in another child. What the resident set, the open descriptors
  and the telemetry thread's CPU time (schedstat, else utime+stime) grew by over
  them, divided by their count; measured after one session made first, which
  starts the thread (its own CPU is shown apart). Each first export opens a new
  connection, so the https CPU less the http CPU is the cost of a TLS connection.
  A session's first export, made at once, may come before its processor's first block:
  it then carries no data, so no session.id, and counts as the first export of one of
  the sessions made since the run began. A first export that never arrives holds its
  batch until the session's next export, a whole interval (60 s) later; such batches
  are counted.
- first exports in time: --sessions processors with metrics on made one right after
  another; how many first exports reached the receiver within the exporter's
  time-out (10 s) of their session's creation, and within --settle seconds, with
  the median and largest delay of those that arrived.
- telemetry CPU per steady export: --steady sessions exporting every --interval-ms
  on kept-alive connections; the thread's CPU over --window seconds divided by the
  exports the receiver counted meanwhile (and the new connections it accepted).
- os.fork(): --threads threads each calling Model.download in a loop (the file is
  removed after each, so every round fetches the manifest and the file over new
  TLS connections); the main thread times --forks forks, the child leaving at once
  with os._exit, with a random pause of up to twice --fork-gap-ms between them.
  The same without the downloading threads first.
"""

from __future__ import annotations

import argparse
import collections
import gc
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "tests" / "python"))

EXPORT_TIMEOUT_S = 10.0  # the exporter's default; the children run without OTEL_EXPORTER_OTLP_TIMEOUT
MODEL_ID = "bench"
RATE_WINDOW_S = 5.0  # seconds of downloads counted without forks
PACED_WAIT_S = 30.0  # beyond an export interval, for a batch's first exports
SESSION_ID = "session.id"
MiB = 1 << 20


# -- servers (this process)


def session_of(request) -> str:
    """The session.id attribute of a decoded export request ("" when it has none)."""
    for resource_metrics in request.resource_metrics:
        for scope_metrics in resource_metrics.scope_metrics:
            for metric in scope_metrics.metrics:
                points = metric.gauge.data_points if metric.HasField("gauge") else metric.sum.data_points
                for point in points:
                    for attribute in point.attributes:
                        if attribute.key == SESSION_ID:
                            return attribute.value.string_value
    return ""


def session_log_class():
    from opentelemetry.proto.collector.metrics.v1.metrics_service_pb2 import ExportMetricsServiceRequest
    from otlp_receiver import Receiver

    class SessionLog(Receiver):
        """The test receiver, keeping only when each session's requests arrived."""

        def __init__(self, tls=None):
            super().__init__(tls)
            self.arrivals = collections.defaultdict(list)
            self.unnamed = []  # arrivals of requests without a session.id: exports with no data
            self.rejected = 0  # bodies that did not decode

        def record(self, path, fields, body, protocol):
            at = time.monotonic()
            request = ExportMetricsServiceRequest()
            try:
                request.ParseFromString(body)
            except Exception:
                with self.arrived:
                    self.rejected += 1
                raise  # answered with 400
            session = session_of(request)
            with self.arrived:
                (self.arrivals[session] if session else self.unnamed).append(at)
                self.arrived.notify_all()
            return 200

        def _of(self, prefix):
            return {s: times for s, times in self.arrivals.items() if s.startswith(prefix)}

        def _unnamed_since(self, since):
            return [at for at in self.unnamed if since is not None and at >= since]

        def wait(self, prefix, count, timeout, first=False, since=None):
            """Waits until `count` sessions named `prefix`... have sent a request. A session's
            first export may come before its processor's first block, with no data and so
            no session.id: with `since` (a time.monotonic() of the asking process, the same
            clock), each request without one that arrived since then counts as one session's
            first export."""

            def delivered():
                return len(self._of(prefix)) + len(self._unnamed_since(since))

            with self.arrived:
                self.arrived.wait_for(lambda: delivered() >= count, timeout)
                sessions = self._of(prefix)
                unnamed = self._unnamed_since(since)
                reply = {
                    "sessions": len(sessions) + len(unnamed),
                    "unnamed": len(unnamed),
                    "requests": sum(map(len, sessions.values())) + len(unnamed),
                    "connections": self.connections,
                    "rejected": self.rejected,
                }
                if first:
                    reply["first"] = {s: times[0] for s, times in sessions.items()}
                    reply["unnamed_first"] = unnamed
                return reply

    return SessionLog


class Servers:
    """Both OTLP receivers and the artifact server, with the roots file the children trust."""

    def __init__(self, directory: pathlib.Path, model_bytes: bytes):
        import trustme
        from artifact_server import ArtifactServer, manifest, sha256

        session_log = session_log_class()
        ca = trustme.CA()
        self.receivers = {"https": session_log(tls=ca).__enter__(), "http": session_log().__enter__()}
        self.artifacts = ArtifactServer()
        self.artifacts.routes["/base/manifest.json"] = manifest(
            {MODEL_ID: {"v7": ("files/bench.bin", "bench.nuvmodel", sha256(model_bytes))}}
        )
        self.artifacts.routes["/base/files/bench.bin"] = model_bytes
        self.roots = directory / "roots.pem"
        self.roots.write_bytes(ca.cert_pem.bytes() + self.artifacts.ca.cert_pem.bytes())

    def environment(self, mode: str | None) -> dict:
        env = {
            k: v
            for k, v in os.environ.items()
            if not k.startswith(("OTEL_", "NUV_SDK_OTEL_", "NUV_TEST_")) and "proxy" not in k.lower()
        }
        env["NUV_TEST_EXTRA_ROOTS"] = str(self.roots)
        env["NUV_TEST_ARTIFACT_BASE_URL"] = self.artifacts.url("/base/")
        if mode in self.receivers:
            env["OTEL_EXPORTER_OTLP_ENDPOINT"] = self.receivers[mode].url
        return env

    def answer(self, mode: str, message: dict) -> dict:
        receiver = self.receivers[mode]
        return receiver.wait(
            message["prefix"],
            message.get("count", 0),
            message.get("timeout", 0),
            message.get("first"),
            message.get("since"),
        )

    def close(self):
        for receiver in self.receivers.values():
            receiver.__exit__(None, None, None)
        self.artifacts.close()


def run_child(servers: Servers, spec: dict) -> dict:
    """Runs one measurement in a fresh process and answers its questions to the receiver."""
    command = [sys.executable, str(pathlib.Path(__file__).resolve()), "--child", json.dumps(spec)]
    env = servers.environment(spec.get("mode"))
    with subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as child:
        result = None
        for line in child.stdout:
            message = json.loads(line)
            if message.pop("op") == "result":
                result = message
                break
            child.stdin.write(json.dumps(servers.answer(spec["mode"], message)) + "\n")
            child.stdin.flush()
        child.stdin.close()
        child.wait(timeout=60)
    if result is None:
        raise RuntimeError(f"the {spec['scenario']} run ended without a result (status {child.returncode})")
    if "error" in result:
        raise RuntimeError(f"the {spec['scenario']} run failed: {result['error']}")
    return result


# -- measurements (the children)


class Link:
    """The child's line to the servers' process: questions on the original stdout,
    answers on stdin. Anything else written to stdout goes to stderr instead."""

    def __init__(self):
        self._out = os.fdopen(os.dup(1), "w")
        os.dup2(2, 1)

    def ask(self, **message) -> dict:
        self.send(op="ask", **message)
        return json.loads(sys.stdin.readline())

    def send(self, **message):
        self._out.write(json.dumps(message) + "\n")
        self._out.flush()


def resident_bytes() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def thread_cpu_ns(tid: str) -> float:
    """CPU time of one thread of this process: the scheduler's nanoseconds where the
    kernel keeps them, else utime + stime in clock ticks."""
    try:
        with open(f"/proc/self/task/{tid}/schedstat") as schedstat:
            return float(schedstat.read().split()[0])
    except (OSError, ValueError, IndexError):
        with open(f"/proc/self/task/{tid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def telemetry_cpu_ns() -> float:
    """CPU time of the "nuv-telemetry" thread so far (0 before it starts)."""
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as comm:
                if comm.read().strip() == "nuv-telemetry":
                    return thread_cpu_ns(tid)
        except OSError:
            pass
    return 0.0


class Bench:
    """What every measurement needs: the module, the model and a processor maker."""

    def __init__(self, spec: dict):
        import numpy as np
        import nuv_sdk

        self.sdk = nuv_sdk
        self.spec = spec
        self.link = Link()
        self.model = nuv_sdk.Model.from_file(spec["model"])
        self.config = nuv_sdk.ProcessorConfig(48000, 480)
        self.block = np.zeros(480, np.float32)

    def processor(self, session_id: str, enable: bool = True, interval_ms: int = 0):
        otel = self.sdk.OtelConfig(enable, session_id, interval_ms)
        processor = self.sdk.Processor(self.model, self.config, otel)
        processor.process(self.block)
        return processor

    def paced(self, prefix: str, count: int, batch: int, interval_ms: int = 0) -> tuple[list, list]:
        """`count` sessions made `batch` at a time, each batch waiting for its first exports
        (a first export that failed is sent again a whole export interval later). Returns
        the processors and the seconds each batch waited."""
        kept, waits = [], []
        limit = PACED_WAIT_S + (interval_ms or 60_000) / 1000
        since = time.monotonic()
        while len(kept) < count:
            start = time.monotonic()
            for _ in range(min(batch, count - len(kept))):
                kept.append(self.processor(f"{prefix}{len(kept)}", interval_ms=interval_ms))
            # First exports without data count from the first batch on (SessionLog.wait); one
            # whose session a later export names counts twice, so a batch may end its wait one
            # export early, never late.
            reply = self.link.ask(prefix=prefix, count=len(kept), timeout=limit, since=since)
            waits.append(time.monotonic() - start)
            if reply["sessions"] < len(kept):
                raise RuntimeError(f"{reply['sessions']} of {len(kept)} paced sessions exported within {limit:.0f} s")
        return kept, waits


def measure_sessions(bench: Bench) -> dict:
    """N processors beside one made first (which starts the telemetry thread), made
    `batch` at a time, each batch waiting for its first exports: what they added to
    the resident set, the open descriptors and the telemetry thread's CPU time."""
    spec = bench.spec
    prefix, enable = spec["prefix"], spec["mode"] != "off"
    since = time.monotonic()
    first = bench.processor(f"{prefix}first", enable=enable)
    if enable and bench.link.ask(prefix=f"{prefix}first", count=1, timeout=30, since=since)["sessions"] < 1:
        raise RuntimeError("no export arrived within 30 s: is the module built with NUV_TEST_HOOKS?")
    gc.collect()
    rss, fds, cpu = resident_bytes(), open_fds(), telemetry_cpu_ns()
    connections = bench.link.ask(prefix=prefix, count=0)["connections"] if enable else 0
    if enable:
        kept, waits = bench.paced(f"{prefix}s", spec["count"], spec["batch"])
        connections = bench.link.ask(prefix=prefix, count=0)["connections"] - connections
    else:
        kept, waits = [bench.processor(f"{prefix}s{i}", enable=False) for i in range(spec["count"])], []
    gc.collect()
    result = {
        "rss_bytes": resident_bytes() - rss,
        "fds": open_fds() - fds,
        "telemetry_cpu_ns": telemetry_cpu_ns() - cpu,
        "first_session_cpu_ns": cpu,
        "connections": connections,
        "batch_waits_s": waits,
    }
    del first, kept
    return result


def measure_together(bench: Bench) -> dict:
    """N processors made one right after another: when each one's first export arrived."""
    spec = bench.spec
    count, prefix = spec["count"], spec["prefix"]
    created, kept = [], []
    for i in range(count):
        created.append(time.monotonic())
        kept.append(bench.processor(f"{prefix}{i}"))
    reply = bench.link.ask(prefix=prefix, count=count, timeout=spec["settle"], first=True, since=created[0])
    # A first export without data names no session: its delay is counted from the first
    # creation, an upper bound.
    delays = sorted(
        [reply["first"][f"{prefix}{i}"] - created[i] for i in range(count) if f"{prefix}{i}" in reply["first"]]
        + [at - created[0] for at in reply["unnamed_first"]]
    )
    del kept
    return {
        "creation_s": created[-1] - created[0],
        "delivered": len(delays),
        "in_time": sum(d <= EXPORT_TIMEOUT_S for d in delays),
        "delay_median_s": statistics.median(delays) if delays else None,
        "delay_max_s": delays[-1] if delays else None,
        "unnamed": reply["unnamed"],
        "connections": reply["connections"],
        "rejected": reply["rejected"],
    }


def measure_steady(bench: Bench) -> dict:
    """Telemetry-thread CPU per export of sessions already connected."""
    spec = bench.spec
    prefix = spec["prefix"]
    kept, _ = bench.paced(prefix, spec["count"], spec["batch"], spec["interval_ms"])
    time.sleep(2 * spec["interval_ms"] / 1000)
    first = bench.link.ask(prefix=prefix, count=0)
    before = telemetry_cpu_ns()
    time.sleep(spec["window"])
    after = telemetry_cpu_ns()
    last = bench.link.ask(prefix=prefix, count=0)
    del kept
    exports = last["requests"] - first["requests"]
    return {
        "exports": exports,
        "per_export_ns": (after - before) / exports if exports else None,
        "new_connections": last["connections"] - first["connections"],
    }


def fork_times(count: int, gap_ms: float) -> list:
    """Nanoseconds each of `count` os.fork() calls took in the parent."""
    times = []
    for _ in range(count):
        start = time.perf_counter_ns()
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        times.append(time.perf_counter_ns() - start)
        os.waitpid(pid, 0)
        time.sleep(random.uniform(0, 2 * gap_ms) / 1000)
    return times


def measure_fork(bench: Bench) -> dict:
    spec = bench.spec
    directory = pathlib.Path(spec["directory"])
    sdk = bench.sdk
    try:
        os.remove(sdk.Model.download(MODEL_ID, str(directory / "probe")))
    except sdk.ModelDownloadError as error:
        raise RuntimeError(f"{error.details}: is the module built with NUV_TEST_HOOKS?") from None
    idle = fork_times(spec["forks"], spec["gap_ms"])

    stop = threading.Event()
    done = [0] * spec["threads"]
    errors = []

    def download_loop(index: int):
        target = str(directory / str(index))
        while not stop.is_set():
            try:
                os.remove(sdk.Model.download(MODEL_ID, target))
            except Exception as error:  # reported below; the thread stops
                errors.append(repr(error))
                return
            done[index] += 1

    threads = [threading.Thread(target=download_loop, args=(i,), daemon=True) for i in range(spec["threads"])]
    for thread in threads:
        thread.start()
    deadline = time.monotonic() + 60
    while not all(done) and not errors and time.monotonic() < deadline:
        time.sleep(0.05)
    start, downloads = time.monotonic(), sum(done)
    time.sleep(RATE_WINDOW_S)
    rate_alone = (sum(done) - downloads) / (time.monotonic() - start)
    start, downloads = time.monotonic(), sum(done)
    busy = fork_times(spec["forks"], spec["gap_ms"])
    rate = (sum(done) - downloads) / (time.monotonic() - start)
    stop.set()
    for thread in threads:
        thread.join()
    if errors:
        raise RuntimeError(f"a download failed: {errors[0]}")
    return {"idle_ns": idle, "busy_ns": busy, "downloads_per_s": rate, "downloads_per_s_alone": rate_alone}


SCENARIOS = {
    "sessions": measure_sessions,
    "together": measure_together,
    "steady": measure_steady,
    "fork": measure_fork,
}


def child_main(spec: dict) -> None:
    os.sched_setaffinity(0, spec["cpus"])
    # Forking beside threads is the point of one measurement; CPython 3.12 and later warn of it.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    bench = Bench(spec)
    try:
        result = SCENARIOS[spec["scenario"]](bench)
    except RuntimeError as error:
        result = {"error": str(error)}
    bench.link.send(op="result", **result)
    os._exit(0)  # no final exports: the sessions' end is not measured here


# -- the report


def cpu_list(text: str) -> list:
    cpus = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.extend(range(int(low), int(high or low) + 1))
    return cpus


def ms(ns: float | None) -> str:
    return "-" if ns is None else f"{ns / 1e6:.2f}"


def quantile(values: list, q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sessions", type=int, default=1000, help="sessions per run (memory, fds, first exports)")
    parser.add_argument("--batch", type=int, default=10, help="sessions made at a time where they are paced")
    parser.add_argument("--settle", type=float, default=EXPORT_TIMEOUT_S + 5, help="seconds to wait for exports")
    parser.add_argument("--steady", type=int, default=200, help="sessions for the CPU per steady export")
    parser.add_argument("--interval-ms", type=int, default=1000, help="their export interval")
    parser.add_argument("--window", type=float, default=5.0, help="seconds of steady exports measured")
    parser.add_argument("--threads", type=int, default=32, help="threads downloading beside the forks")
    parser.add_argument("--forks", type=int, default=200, help="forks timed, with and without them")
    parser.add_argument("--fork-gap-ms", type=float, default=10.0, help="mean pause between forks")
    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    parser.add_argument("--bench-cpus", default=",".join(map(str, cpus[:half])), help="CPUs of the measured processes")
    parser.add_argument("--server-cpus", default=",".join(map(str, cpus[half:] or cpus)), help="CPUs of the servers")
    parser.add_argument("--json", help="also write every figure to this file")
    parser.add_argument("--quick", action="store_true", help="small counts: a check that everything runs")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        child_main(json.loads(args.child))
        return 0
    if args.quick:
        args.sessions, args.steady, args.window, args.threads, args.forks = 100, 40, 2.0, 8, 40

    bench_cpus, server_cpus = cpu_list(args.bench_cpus), cpu_list(args.server_cpus)
    os.sched_setaffinity(0, server_cpus)
    from tools.nuvmodel.default_model import main as write_default_model

    runs = {}
    for mode in ("off", "http", "https"):
        runs[f"sessions-{mode}"] = {"scenario": "sessions", "mode": mode, "count": args.sessions, "batch": args.batch}
    for mode in ("http", "https"):
        runs[f"together-{mode}"] = {"scenario": "together", "mode": mode, "count": args.sessions}
        runs[f"together-{mode}"]["settle"] = args.settle
    for mode in ("http", "https"):
        runs[f"steady-{mode}"] = {"scenario": "steady", "mode": mode, "count": args.steady, "batch": args.batch}
        runs[f"steady-{mode}"] |= {"interval_ms": args.interval_ms, "window": args.window}
    runs["fork"] = {"scenario": "fork", "mode": None, "threads": args.threads}
    runs["fork"] |= {"forks": args.forks, "gap_ms": args.fork_gap_ms}

    figures = {}
    with tempfile.TemporaryDirectory() as directory:
        directory = pathlib.Path(directory)
        model = directory / "default.nuvmodel"
        write_default_model(["default_model", str(model)])
        servers = Servers(directory, model.read_bytes())
        common = {"model": str(model), "cpus": bench_cpus, "directory": str(directory / "downloads")}
        try:
            for name, spec in runs.items():
                start = time.monotonic()
                figures[name] = run_child(servers, common | spec | {"prefix": f"{name}-"})
                figures[name]["run_s"] = time.monotonic() - start
                print(f"{name}: {figures[name]['run_s']:.0f} s", file=sys.stderr, flush=True)
        finally:
            servers.close()

    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(figures, indent=1))
    report(args, figures)
    return 0


def report(args, figures: dict) -> None:
    n = args.sessions
    off = figures["sessions-off"]

    def row(label, of):
        print(f"  {label:<48}" + "".join(f"{of(mode):>12}" for mode in ("https", "http")))

    def above_off(key, scale, digits):
        return lambda mode: f"{(figures[f'sessions-{mode}'][key] - off[key]) / n / scale:.{digits}f}"

    def delays(mode):
        together = figures[f"together-{mode}"]
        if together["delay_median_s"] is None:
            return "-"
        return f"{together['delay_median_s']:.1f}/{together['delay_max_s']:.1f}"

    print(
        f"nuv_sdk telemetry and downloads at server scale; measured on CPUs {args.bench_cpus}, servers on CPUs ", end=""
    )
    print(f"{args.server_cpus}; {EXPORT_TIMEOUT_S:.0f} s export time-out")
    print(f"{n} sessions made {args.batch} at a time, each batch waiting for its first exports:")
    print(f"  {'':<48}{'https':>12}{'http':>12}")
    row("memory per session above metrics off (MiB)", above_off("rss_bytes", MiB, 3))
    row("open fds per session above metrics off", above_off("fds", 1, 2))
    row("connections per session (at the receiver)", lambda m: f"{figures[f'sessions-{m}']['connections'] / n:.2f}")
    row("telemetry CPU per first export (ms)", lambda m: ms(figures[f"sessions-{m}"]["telemetry_cpu_ns"] / n))
    tls = (figures["sessions-https"]["telemetry_cpu_ns"] - figures["sessions-http"]["telemetry_cpu_ns"]) / n
    print(f"  {'  of which the new TLS connection (https - http)':<48}{ms(tls):>12}")
    row("telemetry CPU of the first session (ms)", lambda m: ms(figures[f"sessions-{m}"]["first_session_cpu_ns"]))
    row(
        f"batches waiting over {EXPORT_TIMEOUT_S:.0f} s (a first export lost)",
        lambda m: str(sum(w > EXPORT_TIMEOUT_S for w in figures[f"sessions-{m}"]["batch_waits_s"])),
    )
    print(f"  (a processor without metrics: {off['rss_bytes'] / n / MiB:.3f} MiB, {off['fds'] / n:.2f} fds)")
    creation = max(figures[f"together-{m}"]["creation_s"] for m in ("https", "http"))
    print(f"{n} sessions made together (within {creation:.2f} s):")
    row(
        f"first export within {EXPORT_TIMEOUT_S:.0f} s of creation",
        lambda m: f"{figures[f'together-{m}']['in_time']}/{n}",
    )
    row(f"first export within {args.settle:.0f} s", lambda m: f"{figures[f'together-{m}']['delivered']}/{n}")
    row("delay of those first exports, median/max (s)", delays)
    row("  of which without data (made before a block)", lambda m: str(figures[f"together-{m}"]["unnamed"]))
    print(f"{args.steady} sessions exporting every {args.interval_ms} ms, over {args.window} s:")
    row("telemetry CPU per steady export (ms)", lambda m: ms(figures[f"steady-{m}"]["per_export_ns"]))
    row("exports / new connections", lambda m: "{exports}/{new_connections}".format(**figures[f"steady-{m}"]))
    fork = figures["fork"]
    print(f"os.fork(), {args.forks} forks, the child leaving at once (ms):")
    for label, key in ((f"beside {args.threads} threads downloading over https", "busy_ns"), ("alone", "idle_ns")):
        times = fork[key]
        figures_ms = f"median {ms(statistics.median(times))}, p90 {ms(quantile(times, 0.9))}, max {ms(max(times))}"
        print(f"  {label:<48}{figures_ms}")
    print(
        f"  ({fork['downloads_per_s']:.0f} downloads a second during the forks, "
        f"{fork['downloads_per_s_alone']:.0f} in {RATE_WINDOW_S:.0f} s without them)"
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
