#!/usr/bin/env python3
"""Development platform server: plays the launcher's peers on loopback ports.

Every role (CDN, configuration server, trackers, log service, object store, plain test endpoints) is a
module in roles/ with a register(router, state) function. All listeners share one router, so a second
port is just another host name for the same content (the CDN's second host, for example).

Usage: devserver.py [--root DIR] [--listeners main,cdn2] [--stdin-lifeline]
Prints "listening NAME PORT" per listener, then "ready", and serves until SIGTERM (or, with
--stdin-lifeline, until standard input closes).
Per-test behaviour is set through POST /_ctl/<role>/<command> with a JSON body.
"""
import argparse
import importlib
import os
import json
import pkgutil
import re
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import roles


class Router:
    def __init__(self):
        self.routes = []  # (method, compiled regex, function)

    def add(self, method, pattern, func):
        """func(request, match) handles a request whose path matches pattern in full."""
        self.routes.append((method, re.compile(pattern), func))

    def find(self, method, path):
        for m, rx, func in self.routes:
            if m in (method, "*"):
                match = rx.fullmatch(path)
                if match:
                    return func, match
        return None, None


class State:
    """Shared by all roles: root folder, listener ports and a lock for role data."""

    def __init__(self, root):
        self.root = root
        self.ports = {}
        self.lock = threading.Lock()
        self.data = {}


class Request(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorDevServer/1"
    router = None
    state = None

    def log_message(self, fmt, *args):  # keep test output readable
        pass

    def body(self):
        if not hasattr(self, "_body"):
            length = int(self.headers.get("Content-Length") or 0)
            self._body = self.rfile.read(length) if length > 0 else b""
        return self._body

    def send_bytes(self, code, data, content_type="application/octet-stream", headers=None):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_json(self, code, obj):
        self.send_bytes(code, json.dumps(obj).encode(), "application/json")

    def _dispatch(self):
        # One handler serves every request of a kept-alive connection: forget the previous request's body.
        self.__dict__.pop("_body", None)
        path = self.path.split("?", 1)[0]
        func, match = self.router.find(self.command, path)
        if func is None:
            self.body()
            self.send_json(404, {"error": "no route", "path": path})
            return
        try:
            func(self, match)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = _dispatch


class Server(ThreadingHTTPServer):
    # Clients open many connections at once (parallel transfers, bursts of requests); the default backlog
    # of 5 drops their SYNs into second-long retransmit waits.
    request_queue_size = 128


def control(router, state):
    def ports(req, _m):
        req.send_json(200, state.ports)

    router.add("GET", r"/_ctl/ports", ports)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=".")
    ap.add_argument("--listeners", default="main,cdn2")
    ap.add_argument("--stdin-lifeline", action="store_true",
                    help="exit when standard input closes (tests hold it open, so no server outlives them)")
    args = ap.parse_args()

    state = State(args.root)
    router = Router()
    control(router, state)
    for mod in pkgutil.iter_modules(roles.__path__):
        importlib.import_module("roles." + mod.name).register(router, state)

    Request.router = router
    Request.state = state
    servers = []
    for name in args.listeners.split(","):
        srv = Server(("127.0.0.1", 0), Request)
        srv.daemon_threads = True
        state.ports[name] = srv.server_address[1]
        servers.append(srv)
        threading.Thread(target=srv.serve_forever, daemon=True).start()
        print(f"listening {name} {srv.server_address[1]}", flush=True)
    print("ready", flush=True)

    # Nothing here needs an orderly shutdown: every request finishes its own writes. Ending at once also
    # avoids taking a lock inside a signal handler, which can deadlock against the interrupted thread.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if args.stdin_lifeline:
        threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        signal.pause()

if __name__ == "__main__":
    main()
