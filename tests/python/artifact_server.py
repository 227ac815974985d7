"""A real artifact server on loopback for the Model.download tests: HTTPS with a
trustme certificate authority, routes set per test, and a log of the request
paths. Also a CONNECT proxy on loopback that logs the addresses it tunnels to.

The module must be built with NUV_TEST_HOOKS, which makes the downloader read
its base address from NUV_TEST_ARTIFACT_BASE_URL and trust the extra roots in
NUV_TEST_EXTRA_ROOTS."""

import hashlib
import http.server
import json
import select
import socket
import socketserver
import ssl
import threading

import trustme

PROXY_VARIABLES = (
    "ALL_PROXY",
    "all_proxy",
    "HTTPS_PROXY",
    "https_proxy",
    "HTTP_PROXY",
    "http_proxy",
    "NO_PROXY",
    "no_proxy",
)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def manifest(models):
    """The manifest body of {model_id: {version_key: (file, filename, checksum)}}."""
    return json.dumps(
        {
            "models": {
                model_id: {
                    "versions": {key: {"file": f, "filename": n, "checksum": c} for key, (f, n, c) in versions.items()}
                }
                for model_id, versions in models.items()
            }
        }
    ).encode()


class Response:
    def __init__(self, body=b"", status=200, headers=()):
        self.body, self.status, self.headers = body, status, list(headers)


class Stall:
    """A 200 response that sends the first `sent` bytes of `body`, sets `started`,
    and sends the rest only once `release` is set (or after `limit` seconds)."""

    def __init__(self, body, sent, limit=20):
        self.body, self.sent, self.limit = body, sent, limit
        self.started = threading.Event()
        self.release = threading.Event()

    def serve(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(self.body)))
        handler.end_headers()
        handler.wfile.write(self.body[: self.sent])
        self.started.set()
        self.release.wait(self.limit)
        try:
            handler.wfile.write(self.body[self.sent :])
        except OSError:
            pass  # the client gave up meanwhile


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server.owner
        with server.lock:
            server.log.append(self.path)
            route = server.routes.get(self.path)
        if callable(route):
            route = route(self.path)
        if isinstance(route, Stall):
            route.serve(self)
            return
        if route is None:
            route = Response(b"not found", 404)
        elif isinstance(route, bytes):
            route = Response(route)
        self.send_response(route.status)
        for name, value in route.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(route.body)))
        self.end_headers()
        self.wfile.write(route.body)

    def log_message(self, *args):
        pass


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128  # many downloading threads connect at once


class ArtifactServer:
    """Serves `routes` (request path → bytes, Response, Stall or a function of the path)
    over HTTPS on 127.0.0.1; `log` lists the request paths in order."""

    def __init__(self):
        self.ca = trustme.CA()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ca.issue_cert("127.0.0.1", "localhost").configure_cert(context)
        self.routes = {}
        self.log = []
        self.lock = threading.Lock()
        self.httpd = _ThreadingServer(("127.0.0.1", 0), _Handler)
        self.httpd.owner = self
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/", host="127.0.0.1"):
        """The address of `path`; `host` may also be "localhost", which the
        certificate names too (the server listens on 127.0.0.1 only)."""
        return f"https://{host}:{self.port}{path}"

    def requests(self):
        with self.lock:
            return list(self.log)

    def reset(self):
        with self.lock:
            self.routes.clear()
            self.log.clear()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ConnectProxy:
    """An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests; `targets` lists
    the host:port of each tunnel. With a trustme `ca`, clients reach it over TLS
    (an https proxy) with a certificate from that authority."""

    def __init__(self, ca=None):
        self.targets = []
        self.context = None
        if ca is not None:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ca.issue_cert("127.0.0.1").configure_cert(self.context)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def url(self):
        return f"{'https' if self.context else 'http'}://127.0.0.1:{self.port}"

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._tunnel, args=(client,), daemon=True).start()

    def _tunnel(self, client):
        if self.context is not None:
            try:
                client = self.context.wrap_socket(client, server_side=True)
            except (ssl.SSLError, OSError):
                client.close()
                return
        with client:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = client.recv(4096)
                if not chunk:
                    return
                request += chunk
            method, target = request.split(b" ")[:2]
            if method != b"CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            self.targets.append(target.decode())
            host, port = target.decode().rsplit(":", 1)
            with socket.create_connection((host, int(port))) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                sockets = [client, upstream]
                while True:
                    # Decrypted bytes already buffered in the TLS layer are not seen by select.
                    buffered = [client] if isinstance(client, ssl.SSLSocket) and client.pending() else []
                    readable = buffered or select.select(sockets, [], [], 10)[0]
                    if not readable:
                        return
                    for s in readable:
                        data = s.recv(65536)
                        if not data:
                            return
                        (upstream if s is client else client).sendall(data)

    def close(self):
        self.listener.close()
