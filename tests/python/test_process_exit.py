"""Interpreter exit while threads are inside a TLS transfer: telemetry sessions
exporting over https, and daemon threads of the program inside Model.download, one
whose transfer goes on through the exit. Those threads are never
stopped before the process ends, so the exit must leave everything they use in place,
and they must keep off the interpreter once it finalises: every one of many exits is
clean. Nor may an export stuck in its name lookup, or a download's write to storage that
stalls, hold the exit (or a fork) up, and the exit waits for the final exports no longer
than twice the export timeout, however many sessions came before.

Each case of many exits runs twice: with nuv_sdk imported before anything that
initialises OpenSSL, and after asyncio (which imports ssl, as urllib does). OpenSSL's
own exit-time clean-up, which frees its process-wide state, is registered by whoever
initialises it first: in the second order it is registered, and runs at exit, whatever
the library does."""

import asyncio
import os
import socket
import ssl
import subprocess
import sys
import textwrap
import threading
import time

import pytest
import trustme
from artifact_server import PROXY_VARIABLES, Response, manifest, sha256
from otlp_receiver import Receiver
from slow_storage import WRITE_STALLS, slow_storage  # noqa: F401
from stalling_resolver import STALLED_HOST, STALLING, stalling_resolver  # noqa: F401
from test_model_download import BODY, hooks_environment, publish, server  # noqa: F401

from tools.nuvmodel import DefaultEnhancement, Passthrough, model_file

RUNS = 30
BATCH = 10  # children at a time
CHILD_TIMEOUT = 60

# What a child imports before nuv_sdk.
IMPORTED_FIRST = {"nuv_sdk-first": "", "asyncio-first": "import asyncio"}

EXPORTING = """
    import sys, threading, time
    {first}
    import nuv_sdk
    import numpy as np

    model = nuv_sdk.Model.from_file(sys.argv[1])

    def run():
        processor = nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True))
        block = np.zeros(480, np.float32)
        while True:
            processor.process(block)
            time.sleep(0.01)

    for _ in range(2):
        threading.Thread(target=run, daemon=True).start()
    time.sleep(0.01)
"""


def exit_statuses(commands, env, batch=BATCH):
    """Runs the commands, `batch` at a time; the exit status of each (None: it hung)."""
    statuses = []
    for start in range(0, len(commands), batch):
        children = [
            subprocess.Popen(c, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for c in commands[start : start + batch]
        ]
        for child in children:
            try:
                statuses.append(child.wait(timeout=CHILD_TIMEOUT))
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                statuses.append(None)
    return statuses


def child_environment(**variables):
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith(("OTEL_", "NUV_SDK_OTEL_", "NUV_TEST_")) and k not in PROXY_VARIABLES
    }
    env.update(variables)
    return env


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("exit") / "default.nuvmodel"
    path.write_bytes(model_file("default", network=Passthrough(), metadata=DefaultEnhancement()))
    return path


@pytest.mark.parametrize("first", IMPORTED_FIRST.values(), ids=IMPORTED_FIRST.keys())
@pytest.mark.parametrize("trusted", [False, True], ids=["untrusted-receiver", "trusted-receiver"])
def test_exit_with_two_sessions_exporting_over_https(trusted, first, model_path, tmp_path):
    ca = trustme.CA()
    with Receiver(tls=ca) as receiver:
        env = child_environment(OTEL_EXPORTER_OTLP_ENDPOINT=receiver.url)
        if trusted:
            roots = tmp_path / "roots.pem"
            ca.cert_pem.write_to_path(str(roots))
            env["NUV_TEST_EXTRA_ROOTS"] = str(roots)
        command = [sys.executable, "-c", textwrap.dedent(EXPORTING).format(first=first), str(model_path)]
        statuses = exit_statuses([command] * RUNS, env)
    assert statuses == [0] * RUNS


class StallControl:
    """Holds the transfer of file number N until released, and a plain TCP listener on
    loopback for the children: "arrived N" answers once that transfer is held,
    "release N" lets it go."""

    def __init__(self, count):
        self.arrived = {str(i): threading.Event() for i in range(count)}
        self.released = {str(i): threading.Event() for i in range(count)}
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def route(self, path):
        """The file's route: once released, a redirect over a new connection, so the
        client makes a new TLS handshake while its process ends."""
        number = path.rsplit("/m", 1)[1].removesuffix(".bin")
        self.arrived[number].set()
        self.released[number].wait(CHILD_TIMEOUT)
        return Response(status=302, headers=[("Location", f"m{number}.body"), ("Connection", "close")])

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        with connection:
            what, number = connection.recv(64).decode().split()
            if what == "arrived":
                self.arrived[number].wait(CHILD_TIMEOUT)
                connection.sendall(b"ok")
            else:
                self.released[number].set()

    def close(self):
        self.listener.close()
        for release in self.released.values():
            release.set()


@pytest.mark.parametrize("first", IMPORTED_FIRST.values(), ids=IMPORTED_FIRST.keys())
def test_exit_with_a_download_in_flight(first, server, tmp_path):  # noqa: F811
    """Each child starts a download on a daemon thread whose file transfer stalls, and
    ends its program. Its last exit handler (registered before nuv_sdk, so run after
    the module's) releases the transfer, which then connects again and reads the file
    while the process ends."""
    server.reset()
    stalls = StallControl(RUNS)
    server.routes["/base/manifest.json"] = manifest(
        {f"m{i}": {"v7": (f"files/m{i}.bin", f"m{i}.nuvmodel", sha256(BODY))} for i in range(RUNS)}
    )
    for i in range(RUNS):
        server.routes[f"/base/files/m{i}.bin"] = stalls.route
        server.routes[f"/base/files/m{i}.body"] = BODY
    code = textwrap.dedent(f"""
        import atexit, socket, sys

        def tell(what):
            with socket.create_connection(("127.0.0.1", {stalls.port})) as connection:
                connection.sendall(f"{{what}} {{sys.argv[1]}}".encode())
                return connection.recv(64)

        atexit.register(lambda: tell("release"))  # registered before nuv_sdk's handler: runs after it
        {first}
        import nuv_sdk
        import threading

        arguments = ("m" + sys.argv[1], {str(tmp_path)!r})
        threading.Thread(target=nuv_sdk.Model.download, args=arguments, daemon=True).start()
        tell("arrived")
    """)
    env = child_environment(**hooks_environment(server, server.ca_file))
    try:
        commands = [[sys.executable, "-c", code, str(i)] for i in range(RUNS)]
        statuses = exit_statuses(commands, env, batch=RUNS)
    finally:
        stalls.close()
    assert statuses == [0] * RUNS
    assert all(stalls.arrived[str(i)].is_set() for i in range(RUNS))


class SilentCollector:
    """An https collector on loopback that completes every TLS handshake, takes in what
    it is sent and never answers; `reached` is set at the first handshake."""

    def __init__(self, ca):
        self.reached = threading.Event()
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ca.issue_cert("127.0.0.1").configure_cert(self._context)
        self._context.set_alpn_protocols(["h2", "http/1.1"])
        listening = threading.Event()
        self._thread = threading.Thread(target=asyncio.run, args=(self._serve(listening),), daemon=True)
        self._thread.start()
        assert listening.wait(10)
        self.url = f"https://127.0.0.1:{self._port}"

    async def _serve(self, listening):
        self._loop = asyncio.get_running_loop()
        self._stop = asyncio.Event()
        server = await asyncio.start_server(self._swallow, "127.0.0.1", 0, ssl=self._context, backlog=1024)
        self._port = server.sockets[0].getsockname()[1]
        listening.set()
        async with server:
            await self._stop.wait()

    async def _swallow(self, reader, writer):
        self.reached.set()
        try:
            while await reader.read(1 << 16):
                pass
        except OSError:
            pass  # the client gave up on the request
        writer.close()

    def close(self):
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join(10)


MANY_SESSIONS = """
    import sys
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])
    config = nuv_sdk.ProcessorConfig(48000, 480)
    live = nuv_sdk.Processor(model, config, nuv_sdk.OtelConfig(True))
    input()  # its first export is stuck at the collector
    for _ in range(3000):
        nuv_sdk.Processor(model, config, nuv_sdk.OtelConfig(True))
    print("exiting", flush=True)
"""


def test_exit_after_many_sessions_waits_at_most_twice_the_timeout_for_a_silent_collector(model_path, tmp_path):
    """The live session ends at exit, and its end waits for the final exports of all the
    sessions before it, which the one telemetry thread works through in turn, each
    bounded by the timeout: the wait gives up after twice the timeout, however long
    that backlog takes."""
    timeout = 2.0
    ca = trustme.CA()
    roots = tmp_path / "roots.pem"
    ca.cert_pem.write_to_path(str(roots))
    collector = SilentCollector(ca)
    try:
        env = child_environment(
            OTEL_EXPORTER_OTLP_ENDPOINT=collector.url,
            OTEL_EXPORTER_OTLP_TIMEOUT=str(int(timeout * 1000)),
            NUV_TEST_EXTRA_ROOTS=str(roots),
        )
        command = [sys.executable, "-c", textwrap.dedent(MANY_SESSIONS), str(model_path)]
        with subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as child:
            assert collector.reached.wait(CHILD_TIMEOUT), "no export reached the collector"
            child.stdin.write("\n")
            child.stdin.flush()
            assert child.stdout.readline() == "exiting\n"
            exiting = time.monotonic()
            status = child.wait(CHILD_TIMEOUT)
            took = time.monotonic() - exiting
    finally:
        collector.close()
    assert status == 0
    assert took < 2 * timeout + 2.0, f"the exit took {took:.1f} s"


STALLED_DOWNLOADS = """
    import os, socket, sys, threading, time
    {first}
    import nuv_sdk

    # Never accepts, so nobody answers the connections the system completes: every
    # transfer waits in its TLS handshake until the finalising interpreter, clearing
    # this module, closes the listener, and then ends while the interpreter finalises.
    stalled = socket.create_server(("127.0.0.1", 0))
    os.environ["NUV_TEST_ARTIFACT_BASE_URL"] = f"https://127.0.0.1:{{stalled.getsockname()[1]}}/base/"
    for _ in range(20):
        threading.Thread(target=nuv_sdk.Model.download, args=("m", sys.argv[1]), daemon=True).start()
    time.sleep(0.5)
"""


@pytest.mark.parametrize("first", IMPORTED_FIRST.values(), ids=IMPORTED_FIRST.keys())
def test_exit_with_daemon_threads_in_a_stalled_download(first, tmp_path):
    command = [sys.executable, "-c", textwrap.dedent(STALLED_DOWNLOADS).format(first=first), str(tmp_path)]
    runs = RUNS // len(IMPORTED_FIRST)
    assert exit_statuses([command] * runs, child_environment()) == [0] * runs


LOOKUP_STALLED_EXPORT = """
    import sys, threading, time
    import nuv_sdk

    model = nuv_sdk.Model.from_file(sys.argv[1])

    def start():
        return nuv_sdk.Processor(model, nuv_sdk.ProcessorConfig(48000, 480), nuv_sdk.OtelConfig(True))

    def hold():
        processor = start()
        threading.Event().wait()

    if sys.argv[2] == "daemon":
        threading.Thread(target=hold, daemon=True).start()
    else:
        processor = start()
    time.sleep(float(sys.argv[3]))
    print("ending", flush=True)
"""

EXPORT_TIMEOUT_MS = 200


@pytest.mark.parametrize(
    "holder, runs_for",
    [
        # Released while the interpreter finalises, before the export in its lookup has
        # timed out: the session's end abandons that export, and both final exports
        # time out in lookups of their own.
        ("module", 0.05),
        # Never released: the export has timed out in its lookup before the exit.
        ("daemon", 0.5),
    ],
    ids=["released-at-exit", "held-by-a-daemon-thread"],
)
def test_exit_with_an_export_in_a_stalled_name_lookup(holder, runs_for, stalling_resolver, model_path):
    env = child_environment(
        LD_PRELOAD=str(stalling_resolver),
        OTEL_EXPORTER_OTLP_ENDPOINT=f"https://{STALLED_HOST}:4318",
        OTEL_EXPORTER_OTLP_TIMEOUT=str(EXPORT_TIMEOUT_MS),
    )
    command = [sys.executable, "-c", textwrap.dedent(LOOKUP_STALLED_EXPORT), str(model_path), holder, str(runs_for)]
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ending\n"
        ending = time.monotonic()
        _, err = child.communicate(timeout=CHILD_TIMEOUT)
        ended = time.monotonic()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert STALLING in err
    # Each lookup stalls for STALL_SECONDS; final exports take their timeout.
    exit_seconds = round(ended - ending, 1)
    assert exit_seconds < 3


WRITING_DOWNLOAD = """
    import os, sys, threading, time
    import nuv_sdk

    def download():
        try:
            nuv_sdk.Model.download("enh", sys.argv[1])
        finally:
            os._exit(3)  # ended before the program: the test fails instead of waiting

    threading.Thread(target=download, daemon=True).start()
    input()  # the download is in one of its writes
    if sys.argv[2] == "fork":
        forking = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        print(f"forked in {time.monotonic() - forking:.3f}", flush=True)
        os.waitpid(pid, 0)
    print("ending", flush=True)
"""


@pytest.mark.parametrize("then", ["exit", "fork"])
def test_exit_and_fork_beside_a_download_whose_writes_stall(then, server, slow_storage, tmp_path):  # noqa: F811
    """A daemon thread downloads into storage where every write takes seconds (a hung
    network file system): neither a fork nor the program's end waits for the writes."""
    server.reset()
    publish(server)
    env = child_environment(
        LD_PRELOAD=str(slow_storage), SLOW_WRITE_DIR=str(tmp_path), **hooks_environment(server, server.ca_file)
    )
    command = [sys.executable, "-c", textwrap.dedent(WRITING_DOWNLOAD), str(tmp_path), then]
    child = subprocess.Popen(
        command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert any(WRITE_STALLS in line for line in child.stderr)
        child.stdin.write("\n")
        child.stdin.flush()
        if then == "fork":
            forked = child.stdout.readline()
            assert forked.startswith("forked in "), forked
            assert float(forked.split()[-1]) < 1.0  # a write takes seconds
        assert child.stdout.readline() == "ending\n"
        ending = time.monotonic()
        child.wait(CHILD_TIMEOUT)
        ended = time.monotonic()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0
    exit_seconds = round(ended - ending, 1)
    assert exit_seconds < 1.5
