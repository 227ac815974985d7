"""The roots every TLS connection of the library trusts: one store per process, shared by
the downloader and every metrics exporter, to the server and to an https proxy, and the
checks made against it: a peer outside the roots is refused, and so is a peer whose
certificate names another host, whether it is the server or an https proxy."""

import os
import pathlib
import socket
import ssl
import subprocess
import threading

import pytest
import trustme
from artifact_server import ConnectProxy
from otlp_receiver import Receiver
from test_model_download import (  # noqa: F401
    BODY,
    artifacts,
    check_download_through_https_proxy,
    download_error,
    publish,
    server,
)
from test_process_exit import child_environment, model_path  # noqa: F401
from test_telemetry import child_model, run_session, session_program  # noqa: F401

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def connections_program():
    path = pathlib.Path(os.environ.get("NUV_TLS_CONNECTIONS", ROOT / "build" / "nuv_tls_connections"))
    if not path.exists():
        pytest.fail(f"{path} is missing: build the C++ tests first (or set NUV_TLS_CONNECTIONS)")
    return path


def certified_for(ca, *names):
    """A server context with a certificate from `ca` for `names` only."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ca.issue_cert(*names).configure_cert(context)
    return context


class CertifiedServer:
    """HTTPS on 127.0.0.1 with a certificate from `ca` for `names` only: answers each request
    404 and logs its path in `paths`."""

    def __init__(self, ca, *names):
        self.context = certified_for(ca, *names)
        self.paths = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                raw, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(raw,), daemon=True).start()

    def _serve(self, raw):
        try:
            connection = self.context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            self.paths.append(request.split(b" ")[1].decode())
            connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def close(self):
        self.listener.close()


class MisnamingCA:
    """A trustme CA that certifies `name` whatever names a server asks for."""

    def __init__(self, ca, name):
        self.ca, self.name = ca, name

    def issue_cert(self, *names):
        return self.ca.issue_cert(self.name)


def test_every_connection_of_a_process_and_of_its_forked_children_shares_one_store_per_set_of_roots(
    connections_program,
    server,  # noqa: F811
    model_path,  # noqa: F811
    tmp_path,
):
    """Downloads on two threads, telemetry sessions one after another, and forked children
    that download while those threads shake hands: the built-in roots are parsed into one
    store, and the test's roots make one more, in the parent and in every child."""
    server.reset()
    publish(server)
    ca = trustme.CA()
    roots = tmp_path / "roots.pem"
    roots.write_bytes(ca.cert_pem.bytes() + server.ca_file.read_bytes())
    downloads, sessions, forks = 6, 6, 8
    with Receiver(tls=ca) as receiver:
        env = child_environment(
            NUV_TEST_EXTRA_ROOTS=str(roots),
            NUV_TEST_ARTIFACT_BASE_URL=server.url("/base/"),
            OTEL_EXPORTER_OTLP_ENDPOINT=receiver.url,
        )
        command = [str(connections_program), str(model_path), str(tmp_path / "models")]
        command += [str(downloads), str(sessions), str(forks)]
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
        exported = len(receiver.requests)
    assert result.returncode == 0, result.stderr
    report = dict(line.rsplit(" ", 1) for line in result.stdout.splitlines())
    assert report == {
        "downloads": str(2 * downloads),
        "sessions": str(sessions),
        "stores_built": "2",  # the built-in roots, and those with the test's roots
        **{f"child {k}": "2" for k in range(forks)},
    }, result.stderr
    assert exported >= sessions  # each session's final export at least
    assert server.requests().count("/base/files/enh.bin") == 2 * downloads + forks


@pytest.mark.parametrize(
    "names, accepted", [(("127.0.0.1",), True), (("localhost",), False), (("misnamed.example",), False)]
)
def test_a_server_certificate_for_another_host_is_refused(artifacts, tmp_path, monkeypatch, names, accepted):  # noqa: F811
    # A trusted issuer: only the name is wrong.
    certified = CertifiedServer(artifacts.ca, *names)
    try:
        monkeypatch.setenv("NUV_TEST_ARTIFACT_BASE_URL", f"https://127.0.0.1:{certified.port}/base/")
        details = download_error("enh", tmp_path / "new")
        if accepted:
            assert details == "Failed to download manifest: http status: 404"
            assert certified.paths == ["/base/manifest.json"]
        else:
            assert details.startswith("Failed to download manifest: ") and "certificate" in details
            assert certified.paths == []
        assert not (tmp_path / "new").exists()
    finally:
        certified.close()


@pytest.mark.parametrize(
    "names, accepted", [(("127.0.0.1",), True), (("localhost",), False), (("proxy.example",), False)]
)
def test_an_https_proxy_certificate_for_another_host_is_refused(artifacts, tmp_path, monkeypatch, names, accepted):  # noqa: F811
    proxy = ConnectProxy()
    proxy.context = certified_for(artifacts.ca, *names)  # a trusted issuer: only the name is wrong
    check_download_through_https_proxy(proxy, artifacts, tmp_path, monkeypatch, accepted)


def test_https_sends_nothing_to_a_receiver_certified_for_another_host(session_program, child_model, tmp_path):  # noqa: F811
    ca = trustme.CA()
    with Receiver(tls=MisnamingCA(ca, "misnamed.example")) as r:
        run_session(session_program, child_model, r.url, "misnamed", 5, ca, tmp_path=tmp_path)
        assert r.requests == []
