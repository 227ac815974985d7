"""Model.download against a real HTTPS artifact server on loopback: placement,
reuse and replacement, checksum rules, manifest failures, HTTP failures,
redirects, certificates, proxies, links, what sits at the final name, signals
during a stalled transfer, name lookup or file write, and concurrent writers."""

import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import nuv_sdk
import pytest
import trustme
from artifact_server import PROXY_VARIABLES, ArtifactServer, ConnectProxy, Response, Stall, manifest, sha256
from http2_artifact_server import Http2ArtifactServer
from slow_storage import WRITE_SECONDS, WRITE_STALLS, slow_storage  # noqa: F401
from stalling_resolver import STALLED_HOST, STALLING, stalling_resolver  # noqa: F401

MANIFEST = "/base/manifest.json"
FILE = "/base/files/enh.bin"
BODY = bytes(range(256)) * 4099  # about 1 MiB, not a multiple of the read chunk
MISMATCH = "Checksum mismatch for downloaded model"
MANIFEST_LIMIT = 10 * 1024 * 1024


def hooks_environment(server, ca_file):
    return {"NUV_TEST_EXTRA_ROOTS": str(ca_file), "NUV_TEST_ARTIFACT_BASE_URL": server.url("/base/")}


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    server = ArtifactServer()
    ca_file = tmp_path_factory.mktemp("ca") / "ca.pem"
    server.ca.cert_pem.write_to_path(str(ca_file))
    server.ca_file = ca_file
    # A module built without the test hooks would ask the real artifact server:
    # a dead loopback proxy stops that request before it leaves the machine.
    saved = dict(os.environ)
    os.environ.update(hooks_environment(server, ca_file), ALL_PROXY="http://127.0.0.1:9", NO_PROXY="127.0.0.1")
    try:
        with pytest.raises(nuv_sdk.ModelDownloadError):
            nuv_sdk.Model.download("probe", str(tmp_path_factory.mktemp("probe")))
    finally:
        os.environ.clear()
        os.environ.update(saved)
    if MANIFEST not in server.requests():
        server.close()
        pytest.fail("nuv_sdk was built without NUV_TEST_HOOKS; install it with -Ccmake.define.NUV_TEST_HOOKS=ON")
    yield server
    server.close()


@pytest.fixture
def artifacts(server, monkeypatch):
    server.reset()
    for name in PROXY_VARIABLES + ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"):
        monkeypatch.delenv(name, raising=False)
    for name, value in hooks_environment(server, server.ca_file).items():
        monkeypatch.setenv(name, value)
    return server


def publish(server, body=BODY, filename="enh.nuvmodel", checksum=None, key="v7", model_id="enh"):
    server.routes[MANIFEST] = manifest(
        {model_id: {key: ("files/enh.bin", filename, sha256(body) if checksum is None else checksum)}}
    )
    server.routes[FILE] = body


def download_error(model_id, directory):
    with pytest.raises(nuv_sdk.ModelDownloadError) as info:
        nuv_sdk.Model.download(model_id, directory)
    error = info.value
    assert error.message == "Model download error: " + error.details
    return error.details


def test_download_places_the_verified_file_and_a_second_call_keeps_it(artifacts, tmp_path):
    publish(artifacts)
    directory = tmp_path / "a" / "b"
    path = nuv_sdk.Model.download("enh", directory)
    assert path == str(directory / "enh.nuvmodel")
    assert pathlib.Path(path).read_bytes() == BODY
    assert os.listdir(directory) == ["enh.nuvmodel"]
    assert artifacts.requests() == [MANIFEST, FILE]

    # The manifest is fetched again, the model file is not.
    assert nuv_sdk.Model.download(model_id="enh", download_dir=str(directory)) == path
    assert artifacts.requests() == [MANIFEST, FILE, MANIFEST]
    # A failing server fails the call even though the file is there.
    artifacts.routes[MANIFEST] = Response(b"", 503)
    assert download_error("enh", directory) == "Failed to download manifest: http status: 503"


@pytest.mark.parametrize(
    "directory, expected", [("models", "models/enh.nuvmodel"), ("models/", "models/enh.nuvmodel"), ("", "enh.nuvmodel")]
)
def test_final_path_joins_the_directory_and_the_file_name(artifacts, tmp_path, monkeypatch, directory, expected):
    monkeypatch.chdir(tmp_path)
    publish(artifacts)
    assert nuv_sdk.Model.download("enh", directory) == expected
    assert (tmp_path / expected).read_bytes() == BODY


def test_directory_bytes_that_are_not_utf8_are_kept_on_disk_and_replaced_in_the_result(
    artifacts, tmp_path, monkeypatch
):
    monkeypatch.chdir(tmp_path)
    publish(artifacts)
    assert nuv_sdk.Model.download("enh", "d\udcff") == "d\ufffd/enh.nuvmodel"
    assert os.listdir(tmp_path) == [os.fsdecode(b"d\xff")]
    assert (tmp_path / "d\udcff" / "enh.nuvmodel").read_bytes() == BODY


def test_existing_file_with_another_checksum_is_replaced(artifacts, tmp_path):
    publish(artifacts)
    (tmp_path / "enh.nuvmodel").write_bytes(b"stale model")
    assert nuv_sdk.Model.download("enh", tmp_path) == str(tmp_path / "enh.nuvmodel")
    assert (tmp_path / "enh.nuvmodel").read_bytes() == BODY
    assert os.listdir(tmp_path) == ["enh.nuvmodel"]


LARGE_BODY = os.urandom(8 * 1024 * 1024 + 4099)


def test_a_body_many_times_the_transfer_buffer_arrives_whole(artifacts, tmp_path):
    # The body waits in a bounded buffer between the network and the file, and the
    # transfer pauses while that is full: every byte must arrive once, in order.
    publish(artifacts, body=LARGE_BODY)
    assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == LARGE_BODY
    assert os.listdir(tmp_path) == ["enh.nuvmodel"]


def test_a_large_body_over_http2_arrives_whole(artifacts, tmp_path, monkeypatch):
    # Pausing and resuming an HTTP/2 stream goes through its flow-control window.
    routes = {
        "/base/manifest.json": manifest({"enh": {"v7": ("files/enh.bin", "enh.nuvmodel", sha256(LARGE_BODY))}}),
        "/base/files/enh.bin": LARGE_BODY,
    }
    server = Http2ArtifactServer(routes)
    try:
        roots = tmp_path / "roots.pem"
        server.ca.cert_pem.write_to_path(str(roots))
        monkeypatch.setenv("NUV_TEST_EXTRA_ROOTS", str(roots))
        monkeypatch.setenv("NUV_TEST_ARTIFACT_BASE_URL", server.url("/base/"))
        path = pathlib.Path(nuv_sdk.Model.download("enh", tmp_path / "models"))
    finally:
        server.close()
    assert path.read_bytes() == LARGE_BODY
    assert os.listdir(tmp_path / "models") == ["enh.nuvmodel"]
    assert set(server.protocols) == {"h2"}


def test_checksum_letters_match_in_either_case(artifacts, tmp_path):
    publish(artifacts, checksum=sha256(BODY).upper())
    assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY


@pytest.mark.parametrize(
    "checksum",
    [sha256(b"other"), sha256(BODY)[:63], sha256(BODY) + "0", ""],
    ids=["other", "63 digits", "65 digits", "empty"],
)
def test_checksum_mismatch_removes_the_download_and_keeps_the_existing_file(artifacts, tmp_path, checksum):
    publish(artifacts, checksum=checksum)
    (tmp_path / "enh.nuvmodel").write_bytes(b"existing")
    assert download_error("enh", tmp_path) == MISMATCH
    assert os.listdir(tmp_path) == ["enh.nuvmodel"]
    assert (tmp_path / "enh.nuvmodel").read_bytes() == b"existing"
    assert artifacts.requests() == [MANIFEST, FILE]


def test_unknown_model_and_missing_version(artifacts, tmp_path):
    publish(artifacts, key="v8")
    directory = tmp_path / "new"
    assert nuv_sdk.get_compatible_model_version() == 7
    assert download_error("enh", directory) == "Model `enh` missing compatible version v7"
    assert download_error("enx", directory) == "Model `enx` not found in manifest"
    assert not directory.exists()
    assert artifacts.requests() == [MANIFEST, MANIFEST]


@pytest.mark.parametrize("filename", ["", ".", "..", "/x", "../x", "a/b", "a\u0000b"])
def test_file_names_that_are_not_plain_are_refused_before_anything_is_written(artifacts, tmp_path, filename):
    publish(artifacts, filename=filename)
    directory = tmp_path / "new"
    details = download_error("enh", directory)
    assert details.startswith("Failed to parse manifest: ") and repr(filename)[1:-1] in repr(details)
    assert not directory.exists()
    assert os.listdir(tmp_path) == []
    assert artifacts.requests() == [MANIFEST]


ENTRY = '{"file": "files/enh.bin", "filename": "enh.nuvmodel", "checksum": "%s"}' % sha256(BODY)
TRAILING = '{"models": {"enh": {"versions": {"v7": ' + ENTRY + "}}}} x"


@pytest.mark.parametrize(
    "body, details",
    [
        ('[{"enh": [{"v7": ["files/enh.bin", "enh.nuvmodel", "%s"]}]}]' % sha256(BODY), None),
        ('{"v": 2, "models": {"enh": {"tags": [1, {}], "versions": {"v7": %s}}}, "x": null}' % ENTRY, None),
        (
            '{"models": {"enh": {"versions": {"v7": {"file": "a",\n  "file": "b"}}}}}',
            "duplicate field `file` at line 2 column 8",
        ),
        (
            '{"models": {"enh": {"versions": {"v7": {"file": "a", "checksum": "c"}}}}}',
            "missing field `filename` at line 1 column 69",
        ),
        (
            '{"models": {"enh": {"versions": {"v7": ["a", "b"]}}}}',
            "invalid length 2, expected struct ModelMetadata with 3 elements at line 1 column 49",
        ),
        (TRAILING, " at line 1 column %d" % len(TRAILING)),
    ],
    ids=["arrays", "unknown keys", "duplicate", "missing", "short array", "trailing"],
)
def test_manifest_forms_and_decoding_errors(artifacts, tmp_path, body, details):
    artifacts.routes[MANIFEST] = body.encode()
    artifacts.routes[FILE] = BODY
    if details is None:
        assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
    else:
        text = download_error("enh", tmp_path)
        assert text.startswith("Failed to parse manifest: ") and text.endswith(details)
        assert artifacts.requests() == [MANIFEST]


def test_manifest_body_limit(artifacts, tmp_path):
    empty = b'{"models": {}}'
    artifacts.routes[MANIFEST] = empty + b" " * (MANIFEST_LIMIT - len(empty))
    assert download_error("enh", tmp_path) == "Model `enh` not found in manifest"
    artifacts.routes[MANIFEST] = empty + b" " * (MANIFEST_LIMIT + 1 - len(empty))
    assert download_error("enh", tmp_path).startswith("Failed to download manifest: ")
    artifacts.routes[MANIFEST] = b'{"models": {"\xff": {}}}'
    assert download_error("enh", tmp_path).startswith("Failed to download manifest: ")


def test_error_statuses(artifacts, tmp_path):
    assert download_error("enh", tmp_path) == "Failed to download manifest: http status: 404"
    publish(artifacts)
    for status in (404, 500, 599):
        artifacts.routes[FILE] = Response(b"gone", status)
        assert download_error("enh", tmp_path) == f"Failed to download model file: http status: {status}"
    assert os.listdir(tmp_path) == []


def redirect_chain(server, hops):
    """Routes /hop/<n>/<rest> to /hop/<n-1>/<rest> and /hop/1/<rest> to /<rest>:
    `hops` redirects from /hop/<hops>/."""

    def route(path):
        _, _, n, rest = path.split("/", 3)
        target = f"/hop/{int(n) - 1}/{rest}" if int(n) > 1 else "/" + rest
        return Response(status=302, headers=[("Location", target)])

    for path in (MANIFEST, FILE):
        for n in range(1, hops + 1):
            server.routes[f"/hop/{n}{path}"] = route


@pytest.mark.parametrize("hops", [10, 11])
def test_redirects_are_followed_ten_times(artifacts, tmp_path, monkeypatch, hops):
    publish(artifacts)
    redirect_chain(artifacts, hops)
    monkeypatch.setenv("NUV_TEST_ARTIFACT_BASE_URL", artifacts.url(f"/hop/{hops}/base/"))
    if hops == 10:
        assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
    else:
        assert download_error("enh", tmp_path).startswith("Failed to download manifest: ")
        assert len(artifacts.requests()) == 11  # the first request and ten redirects


def test_redirect_to_plain_http_is_refused(artifacts, tmp_path):
    publish(artifacts)
    artifacts.routes[FILE] = Response(status=301, headers=[("Location", f"http://127.0.0.1:{artifacts.port}/x")])
    assert download_error("enh", tmp_path).startswith("Failed to download model file: ")
    assert artifacts.requests() == [MANIFEST, FILE]
    assert os.listdir(tmp_path) == []


def test_server_outside_the_builtin_roots_is_refused_whatever_the_environment_says(artifacts, tmp_path, monkeypatch):
    publish(artifacts)
    monkeypatch.delenv("NUV_TEST_EXTRA_ROOTS")
    for name in ("SSL_CERT_FILE", "CURL_CA_BUNDLE"):
        monkeypatch.setenv(name, str(artifacts.ca_file))
    monkeypatch.setenv("SSL_CERT_DIR", str(artifacts.ca_file.parent))
    details = download_error("enh", tmp_path / "new")
    assert details.startswith("Failed to download manifest: ") and "certificate" in details
    assert not (tmp_path / "new").exists()


def test_unreachable_server_fails_before_creating_the_directory(artifacts, tmp_path, monkeypatch):
    with socket_closed_port() as port:
        monkeypatch.setenv("NUV_TEST_ARTIFACT_BASE_URL", f"https://127.0.0.1:{port}/")
        assert download_error("enh", tmp_path / "new").startswith("Failed to download manifest: ")
    assert not (tmp_path / "new").exists()


class socket_closed_port:
    """A loopback port with nothing listening, held by a bound socket that never listens."""

    def __enter__(self):
        import socket

        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        return self.socket.getsockname()[1]

    def __exit__(self, *exc):
        self.socket.close()


def test_arguments_that_cannot_name_a_model_or_directory_fail_before_any_request(artifacts, tmp_path):
    publish(artifacts)
    assert download_error("e\0nh", tmp_path) == "Model `e\0nh` not found in manifest"
    assert download_error("enh", str(tmp_path) + "/a\0b").startswith("I/O error: ")
    for model_id, directory in ((b"enh", tmp_path), ("enh", bytes(tmp_path)), ("enh", 5)):
        with pytest.raises(TypeError):
            nuv_sdk.Model.download(model_id, directory)
    assert artifacts.requests() == []


def test_file_address_that_is_not_a_plain_url_path_is_not_requested(artifacts, tmp_path):
    publish(artifacts)
    artifacts.routes[MANIFEST] = manifest({"enh": {"v7": ("x\r\nHost: evil", "enh.nuvmodel", sha256(BODY))}})
    assert download_error("enh", tmp_path).startswith("Failed to download model file: ")
    assert artifacts.requests() == [MANIFEST]


@pytest.mark.parametrize(
    "proxies, through",
    [
        ({"ALL_PROXY": "{proxy}"}, True),
        ({"https_proxy": "{proxy}", "http_proxy": "http://127.0.0.1:9"}, True),
        ({"all_proxy": "ftp://127.0.0.1:9", "HTTP_PROXY": "{proxy}"}, True),
        ({"ALL_PROXY": "{proxy}", "NO_PROXY": "localhost,127.0.0.0/8"}, False),
        ({"HTTPS_PROXY": "{proxy}", "no_proxy": "127.0.0.1"}, False),
        ({}, False),
    ],
)
def test_proxy_choice(artifacts, tmp_path, monkeypatch, proxies, through):
    proxy = ConnectProxy()
    try:
        for name, value in proxies.items():
            monkeypatch.setenv(name, value.format(proxy=proxy.url()))
        publish(artifacts)
        assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
        expected = [f"127.0.0.1:{artifacts.port}"] * 2 if through else []
        assert proxy.targets == expected
    finally:
        proxy.close()


@pytest.mark.parametrize(
    "exclusions, through",
    [
        ({}, ["127.0.0.1", "localhost"]),
        ({"NO_PROXY": "localhost"}, ["127.0.0.1"]),
        ({"NO_PROXY": "127.0.0.1"}, ["localhost"]),
        ({"no_proxy": "127.0.0.0/8"}, ["localhost"]),
        ({"NO_PROXY": "localhost,127.0.0.1"}, []),
    ],
)
def test_proxy_is_chosen_again_for_the_host_of_each_redirect(artifacts, tmp_path, monkeypatch, exclusions, through):
    # Both requests go to 127.0.0.1 first and are sent on to localhost, another
    # host to the exclusion rules although the same server.
    proxy = ConnectProxy()
    try:
        monkeypatch.setenv("HTTPS_PROXY", proxy.url())
        for name, value in exclusions.items():
            monkeypatch.setenv(name, value)
        publish(artifacts)
        for path in (MANIFEST, FILE):
            artifacts.routes["/r" + path] = Response(
                status=302, headers=[("Location", artifacts.url(path, "localhost"))]
            )
        monkeypatch.setenv("NUV_TEST_ARTIFACT_BASE_URL", artifacts.url("/r/base/"))
        assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
        assert artifacts.requests() == ["/r" + MANIFEST, MANIFEST, "/r" + FILE, FILE]
        assert proxy.targets == [f"{host}:{artifacts.port}" for host in through] * 2
    finally:
        proxy.close()


def check_download_through_https_proxy(proxy, artifacts, tmp_path, monkeypatch, accepted):
    """A download through `proxy`: whole when it is `accepted`, else refused before anything
    passes through it."""
    try:
        monkeypatch.setenv("HTTPS_PROXY", proxy.url())
        publish(artifacts)
        if accepted:
            assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
            assert proxy.targets == [f"127.0.0.1:{artifacts.port}"] * 2
        else:
            assert download_error("enh", tmp_path).startswith("Failed to download manifest: ")
            assert proxy.targets == [] and artifacts.requests() == []
    finally:
        proxy.close()


@pytest.mark.parametrize("trusted", [True, False])
def test_https_proxy_is_checked_against_the_trusted_roots(artifacts, tmp_path, monkeypatch, trusted):
    proxy = ConnectProxy(artifacts.ca if trusted else trustme.CA())
    check_download_through_https_proxy(proxy, artifacts, tmp_path, monkeypatch, accepted=trusted)


class FifoWatchdog:
    """A FIFO at `path`. After `limit` seconds, readers blocked on it are let go,
    until stop(), by a writer that opens and closes it (so a faulty build fails
    instead of hanging)."""

    def __init__(self, path, limit=10):
        self.path, self.limit = path, limit
        os.mkfifo(path)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        if self.done.wait(self.limit):
            return
        while not self.done.wait(0.05):
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass  # no reader now

    def stop(self):
        self.done.set()
        self.thread.join()


def test_fifo_at_the_final_name_is_an_error_without_blocking(artifacts, tmp_path):
    publish(artifacts)
    fifo = tmp_path / "enh.nuvmodel"
    watchdog = FifoWatchdog(fifo)
    try:
        start = time.monotonic()
        details = download_error("enh", tmp_path)
        elapsed = time.monotonic() - start
    finally:
        watchdog.stop()
    assert details == f"I/O error: not a regular file: {fifo}"
    assert elapsed < watchdog.limit
    assert fifo.is_fifo() and os.listdir(tmp_path) == ["enh.nuvmodel"]
    assert artifacts.requests() == [MANIFEST]


def test_link_to_a_device_at_the_final_name_is_an_error_and_stays(artifacts, tmp_path):
    publish(artifacts)
    link = tmp_path / "enh.nuvmodel"
    link.symlink_to("/dev/null")
    assert download_error("enh", tmp_path) == f"I/O error: not a regular file: {link}"
    assert os.readlink(link) == "/dev/null" and os.listdir(tmp_path) == ["enh.nuvmodel"]


def wait_for_temporary_file(directory, limit=20):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if any(name.endswith(".download") for name in os.listdir(directory)):
            return True
        time.sleep(0.01)
    return False


def stalled_download(server):
    """Publishes the model with a transfer that stalls after its first 64 KiB."""
    publish(server)
    stall = Stall(BODY, sent=65536)
    server.routes[FILE] = stall
    return stall


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("handler_raises", [True, False])
def test_signal_handler_runs_during_a_stalled_transfer(artifacts, tmp_path, handler_raises):
    # The handler's exception ends the download at once and the partial file
    # goes; a handler that returns lets the transfer go on.
    stall = stalled_download(artifacts)
    sent = []

    def handler(signum, frame):
        if handler_raises:
            raise Interrupted
        stall.release.set()

    def interrupt():
        if stall.started.wait(20) and wait_for_temporary_file(tmp_path):
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, handler)
    thread = threading.Thread(target=interrupt)
    try:
        thread.start()
        if handler_raises:
            with pytest.raises(Interrupted):
                nuv_sdk.Model.download("enh", tmp_path)
        else:
            assert pathlib.Path(nuv_sdk.Model.download("enh", tmp_path)).read_bytes() == BODY
        ended = time.monotonic()
        thread.join()
    finally:
        stall.release.set()
        thread.join()
        signal.signal(signal.SIGINT, previous)
    assert len(sent) == 1
    # The transfer stalls for 20 s: ending well before shows the signal ended it.
    assert ended - sent[0] < 5
    assert os.listdir(tmp_path) == ([] if handler_raises else ["enh.nuvmodel"])


# Python keeps SIGINT ignored when it starts with it ignored, as a job started in
# the background by a shell without job control (a CI runner, say) does: the child
# takes the handler an interactive start would give it.
INTERRUPTED_DOWNLOAD = (
    "import signal, sys, nuv_sdk\n"
    "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
    "try:\n"
    "    nuv_sdk.Model.download('enh', sys.argv[1])\n"
    "except KeyboardInterrupt:\n"
    "    sys.exit(42)\n"
)


def interrupt_when_ready(process, ready, cleanup=None):
    """Sends SIGINT to `process` once `ready()` holds, and waits for it to end (killing it
    on a failure). Returns its standard error and the seconds it took to end after the signal."""
    try:
        assert ready()
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
        return err, round(time.monotonic() - sent, 1)
    finally:
        if cleanup is not None:
            cleanup()
        if process.poll() is None:
            process.kill()
            process.wait()


def test_ctrl_c_during_a_stalled_transfer_raises_keyboard_interrupt(artifacts, tmp_path):
    stall = stalled_download(artifacts)
    process = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_DOWNLOAD, str(tmp_path)], stderr=subprocess.PIPE, text=True
    )
    err, interrupt_seconds = interrupt_when_ready(
        process, lambda: stall.started.wait(20) and wait_for_temporary_file(tmp_path), stall.release.set
    )
    assert process.returncode == 42, err
    assert interrupt_seconds < 5
    assert os.listdir(tmp_path) == []


def test_ctrl_c_during_a_stalled_name_lookup_raises_keyboard_interrupt(artifacts, stalling_resolver, tmp_path):
    # Ending the transfer must not wait for libcurl's resolver thread to finish the lookup.
    env = dict(
        os.environ, LD_PRELOAD=str(stalling_resolver), NUV_TEST_ARTIFACT_BASE_URL=f"https://{STALLED_HOST}/base/"
    )
    process = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_DOWNLOAD, str(tmp_path)], env=env, stderr=subprocess.PIPE, text=True
    )
    err, interrupt_seconds = interrupt_when_ready(process, lambda: any(STALLING in line for line in process.stderr))
    assert process.returncode == 42, err
    # The lookup stalls for STALL_SECONDS.
    assert interrupt_seconds < 3
    assert os.listdir(tmp_path) == []


def test_ctrl_c_during_a_stalled_file_write_ends_the_download_once_that_write_returns(
    artifacts, slow_storage, tmp_path
):
    # Every write to the download folder takes WRITE_SECONDS, and the whole body is
    # there to be written: the signal is seen between two writes, not after the body.
    publish(artifacts)
    env = dict(os.environ, LD_PRELOAD=str(slow_storage), SLOW_WRITE_DIR=str(tmp_path))
    process = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_DOWNLOAD, str(tmp_path)], env=env, stderr=subprocess.PIPE, text=True
    )
    err, interrupt_seconds = interrupt_when_ready(process, lambda: any(WRITE_STALLS in line for line in process.stderr))
    assert process.returncode == 42, err
    assert interrupt_seconds < 2 * WRITE_SECONDS
    assert os.listdir(tmp_path) == []


def run_download_process(directory, plant=None):
    """Runs Model.download in a new process (whose temporary-name counter starts
    at 0); `plant` is a link target to place at its first temporary name first."""
    code = (
        "import os, sys, nuv_sdk\n"
        "d, plant = sys.argv[1], sys.argv[2]\n"
        "if plant: os.symlink(plant, os.path.join(d, f'enh.nuvmodel.{os.getpid()}.0.download'))\n"
        "print(nuv_sdk.Model.download('enh', d))\n"
    )
    return subprocess.Popen(
        [sys.executable, "-c", code, str(directory), str(plant or "")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def test_link_planted_at_the_temporary_name_is_not_followed(artifacts, tmp_path):
    publish(artifacts)
    victim = tmp_path / "victim"
    victim.write_bytes(b"victim")
    directory = tmp_path / "models"
    directory.mkdir()
    process = run_download_process(directory, plant=victim)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    assert out.strip() == str(directory / "enh.nuvmodel")
    assert victim.read_bytes() == b"victim"
    assert (directory / "enh.nuvmodel").read_bytes() == BODY
    links = [p for p in directory.iterdir() if p.is_symlink()]
    assert len(links) == 1 and sorted(p.name for p in directory.iterdir() if not p.is_symlink()) == ["enh.nuvmodel"]


def test_concurrent_threads_and_processes_end_with_one_good_file(artifacts, tmp_path):
    publish(artifacts)
    directory = tmp_path / "models"
    results = []
    barrier = threading.Barrier(2)

    def run():
        barrier.wait()
        results.append(nuv_sdk.Model.download("enh", directory))

    processes = [run_download_process(directory) for _ in range(2)]
    threads = [threading.Thread(target=run) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for process in processes:
        out, err = process.communicate(timeout=60)
        assert process.returncode == 0, err
        results.append(out.strip())
    assert results == [str(directory / "enh.nuvmodel")] * 4
    assert os.listdir(directory) == ["enh.nuvmodel"]
    assert (directory / "enh.nuvmodel").read_bytes() == BODY
