"""A real OTLP/HTTP metrics receiver on loopback for the telemetry tests: every body
is decoded with the official OpenTelemetry protobuf definitions. Plain HTTP/1.1 by
default; with `tls` (a trustme CA) it speaks HTTPS and HTTP/2 when ALPN offers it.
Every request keeps its header fields as they came, in order and with repeats.
Either server takes many connections at once (a listen backlog of `BACKLOG`, one
thread per connection) and keeps each open across requests; `connections` counts
the connections accepted."""

import http.server
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field

from opentelemetry.proto.collector.metrics.v1.metrics_service_pb2 import ExportMetricsServiceRequest

# An answer (in `Receiver.answers`) that is not a status: the reply ends inside its header
# block ("HTTP/1.1 200 OK\r\nContent-Le") and the connection closes. Plain HTTP only.
CUT_OFF = "cut-off"

# Connections that may wait to be accepted: many sessions starting together connect at once.
BACKLOG = 1024


@dataclass
class Received:
    at: float  # time.monotonic() when the body was complete
    path: str
    headers: dict  # lower-case names; of a repeated field, the last
    body: bytes
    protocol: str  # "HTTP/1.1" or "HTTP/2"
    request: ExportMetricsServiceRequest = field(repr=False)
    fields: list = field(default_factory=list)  # (name, value) as sent, in order, repeats kept

    def values_of(self, name):
        """Every value sent under `name`, compared without regard to case."""
        return [v for k, v in self.fields if k.lower() == name.lower()]


class Receiver:
    """`answers` is a list of statuses (or `CUT_OFF`) given in turn (200 once it is empty); while
    `stall` is set, requests are held until it is cleared (or the peer gives up)."""

    def __init__(self, tls=None):
        self.requests = []
        self.answers = []
        self.stall = threading.Event()
        self.arrived = threading.Condition()
        self.connections = 0
        self._lock = threading.Lock()
        self._tls = tls
        self._server = None

    # -- lifecycle

    def __enter__(self):
        if self._tls is None:
            self._server = _HttpServer(("127.0.0.1", 0), _Http1Handler)
            self._server.receiver = self
            threading.Thread(target=self._server.serve_forever, daemon=True).start()
            self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        else:
            self._server = _H2Server(self)
            self.url = f"https://127.0.0.1:{self._server.port}"
        return self

    def __exit__(self, *exc):
        self.stall.clear()
        self._server.shutdown()

    # -- used by the servers

    def connected(self):
        with self._lock:
            self.connections += 1

    def record(self, path, fields, body, protocol):
        while self.stall.is_set():
            time.sleep(0.01)
        request = ExportMetricsServiceRequest()
        request.ParseFromString(body)
        with self._lock:
            status = self.answers.pop(0) if self.answers else 200
        headers = {k.lower(): v for k, v in fields}
        with self.arrived:
            self.requests.append(Received(time.monotonic(), path, headers, body, protocol, request, fields))
            self.arrived.notify_all()
        return status

    # -- used by the tests

    def wait_for(self, count, timeout=10.0):
        """Waits until `count` requests arrived; returns them all."""
        with self.arrived:
            assert self.arrived.wait_for(lambda: len(self.requests) >= count, timeout), (
                f"{len(self.requests)} of {count} requests arrived"
            )
            return list(self.requests)


class _HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = BACKLOG

    def process_request(self, request, client_address):
        self.receiver.connected()
        super().process_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that gave up on a stalled request


class _Http1Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        try:
            status = self.server.receiver.record(self.path, self.headers.items(), body, "HTTP/1.1")
        except Exception:
            status = 400
        if status == CUT_OFF:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Le")
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class _H2Server:
    """HTTPS with ALPN "h2" (then "http/1.1"), one thread per connection, built on h2."""

    def __init__(self, receiver):
        self.receiver = receiver
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        receiver._tls.issue_cert("localhost", "127.0.0.1").configure_cert(context)
        context.set_alpn_protocols(["h2", "http/1.1"])
        self._context = context
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=BACKLOG)
        self.port = self._listener.getsockname()[1]
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def shutdown(self):
        self._closed = True
        self._listener.close()

    def _accept(self):
        while not self._closed:
            try:
                raw, _ = self._listener.accept()
            except OSError:
                return
            self.receiver.connected()
            threading.Thread(target=self._serve_quietly, args=(raw,), daemon=True).start()

    def _serve_quietly(self, raw):
        try:
            self._serve(raw)
        except (OSError, ValueError):
            pass  # a client that refused our certificate or gave up on a stalled request
        finally:
            raw.close()

    def _serve(self, raw):
        import h2.config
        import h2.connection
        import h2.events

        conn_tls = self._context.wrap_socket(raw, server_side=True)
        if conn_tls.selected_alpn_protocol() != "h2":
            conn_tls.close()  # this receiver only speaks HTTP/2 over TLS
            return
        conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
        conn.initiate_connection()
        conn_tls.sendall(conn.data_to_send())
        streams = {}
        with conn_tls:
            while True:
                data = conn_tls.recv(65536)
                if not data:
                    return
                for event in conn.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        streams[event.stream_id] = [[(k.decode(), v.decode()) for k, v in event.headers], b""]
                    elif isinstance(event, h2.events.DataReceived):
                        streams[event.stream_id][1] += event.data
                        conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                    elif isinstance(event, h2.events.StreamEnded):
                        fields, body = streams.pop(event.stream_id)
                        path = dict(fields).get(":path")
                        status = self.receiver.record(path, fields, body, "HTTP/2")
                        conn.send_headers(
                            event.stream_id, [(":status", str(status)), ("content-length", "0")], end_stream=True
                        )
                conn_tls.sendall(conn.data_to_send())


def metrics_of(received):
    """{name: Metric} of one decoded request (its single resource and scope)."""
    (resource_metrics,) = received.request.resource_metrics
    scopes = resource_metrics.scope_metrics
    return {m.name: m for scope in scopes for m in scope.metrics}


def value_of(metric):
    """The single data point's value of a gauge or sum."""
    points = metric.gauge.data_points if metric.HasField("gauge") else metric.sum.data_points
    (point,) = points
    return point.as_double if point.HasField("as_double") else point.as_int
