"""An artifact server on loopback that speaks HTTP/2 only (TLS with ALPN "h2", built on
h2), as content delivery networks do: `routes` maps request paths to bodies, sent as
fast as the client's flow-control windows allow; `protocols` lists the protocol each
connection chose."""

import socket
import ssl
import threading

import h2.config
import h2.connection
import h2.events
import trustme


class Http2ArtifactServer:
    def __init__(self, routes):
        self.routes = routes
        self.protocols = []
        self.ca = trustme.CA()
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ca.issue_cert("127.0.0.1").configure_cert(self._context)
        self._context.set_alpn_protocols(["h2"])
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path="/"):
        return f"https://127.0.0.1:{self.port}{path}"

    def close(self):
        self._listener.close()

    def _accept(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            with self._context.wrap_socket(connection, server_side=True) as tls:
                self.protocols.append(tls.selected_alpn_protocol())
                self._exchange(tls)
        except (OSError, ssl.SSLError):
            pass  # the client went away

    def _exchange(self, tls):
        h2_connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        h2_connection.initiate_connection()
        tls.sendall(h2_connection.data_to_send())
        unsent = {}  # stream: the rest of its body
        while data := tls.recv(65536):
            for event in h2_connection.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    body = self.routes.get(dict(event.headers)[b":path"].decode())
                    status = "200" if body is not None else "404"
                    body = body or b""
                    h2_connection.send_headers(
                        event.stream_id, [(":status", status), ("content-length", str(len(body)))]
                    )
                    unsent[event.stream_id] = body
            # Whatever the windows, opened by the frames just read, now let through.
            for stream, body in list(unsent.items()):
                while body:
                    size = min(
                        h2_connection.local_flow_control_window(stream),
                        h2_connection.max_outbound_frame_size,
                        len(body),
                    )
                    if size <= 0:
                        break
                    h2_connection.send_data(stream, body[:size])
                    body = body[size:]
                unsent[stream] = body
                if not body:
                    h2_connection.end_stream(stream)
                    del unsent[stream]
            tls.sendall(h2_connection.data_to_send())
