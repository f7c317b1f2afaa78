#!/usr/bin/env python3
"""A loopback HTTPS peer for tests: answers from a script, records every request it receives.

Bounded: it serves at most --max-requests requests and lives at most --max-seconds, then stops
by itself. It binds 127.0.0.1 only. The port is printed as "PORT <n>" on the first stdout line.

Script (JSON): {"routes": {"<path without query>": ROUTE, ...}, "default": ROUTE}
ROUTE: status (int), headers ([[name, value], ...]), body (text), body_b64 (bytes, in place of
body), repeat ({"byte": "a", "count": n}, appended to body), content_length (announced in place of
the real length; the connection closes after the body), stall_ms (wait before the head),
stall_body_ms (wait after the head), chunked (bool: no Content-Length), cut_body (bool: promise
more bytes than sent, close).
Record: one JSON line per request: method, path, headers ([[name, value], ...] as received),
body (text, invalid UTF-8 replaced), body_hex.
"""
import argparse
import base64
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--max-requests", type=int, default=64)
    ap.add_argument("--max-seconds", type=float, default=30.0)
    args = ap.parse_args()

    with open(args.script, "r", encoding="utf-8") as f:
        script = json.load(f)
    routes = script.get("routes", {})
    default = script.get("default", {"status": 404, "body": "not found"})
    lock = threading.Lock()
    served = [0]
    record = open(args.record, "a", encoding="utf-8")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            headers = []
            for name, value in self.headers.items():
                raw = value.encode("latin-1", "replace")
                headers.append([name, raw.decode("utf-8", "replace")])
            entry = {"method": self.command, "path": self.path, "headers": headers,
                     "body": body.decode("utf-8", "replace"), "body_hex": body.hex()}
            with lock:
                served[0] += 1
                record.write(json.dumps(entry) + "\n")
                record.flush()
                if served[0] >= args.max_requests:
                    threading.Thread(target=server.shutdown, daemon=True).start()
            route = routes.get(self.path.split("?", 1)[0], default)
            self.answer(route)

        def answer(self, route):
            if "body_b64" in route:
                payload = base64.b64decode(route["body_b64"])
            else:
                payload = route.get("body", "").encode("utf-8")
            rep = route.get("repeat")
            if rep:
                payload += rep["byte"].encode("utf-8") * int(rep["count"])
            time.sleep(route.get("stall_ms", 0) / 1000.0)
            try:
                self.send_response(route.get("status", 200))
                for name, value in route.get("headers", []):
                    self.send_header(name, value)
                chunked = route.get("chunked", False)
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                elif "content_length" in route:
                    self.send_header("Content-Length", str(route["content_length"]))
                    self.close_connection = True
                elif route.get("cut_body", False):
                    self.send_header("Content-Length", str(len(payload) + 1000))
                else:
                    self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.flush()
                time.sleep(route.get("stall_body_ms", 0) / 1000.0)
                if chunked:
                    for i in range(0, len(payload), 65536):
                        part = payload[i:i + 65536]
                        self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    self.wfile.write(payload)
                self.wfile.flush()
                if route.get("cut_body", False):
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any

        def __getattr__(self, name):
            # Extension methods (PURGE, QUERY, ...) are answered like any other.
            if name.startswith("do_"):
                return self.handle_any
            raise AttributeError(name)

    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    timer = threading.Timer(args.max_seconds, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever(poll_interval=0.05)
    record.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
