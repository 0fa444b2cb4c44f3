"""CDN: the files under --root served with byte ranges, on every listener (each listener plays one host).

GET|HEAD /cdn/<path>     the file root/<path> (percent-decoded, never outside root); "Range: bytes=a-b" (also "a-" and "-n") answers 206 with
                         Content-Range, an unsatisfiable range 416; without Range 200 with the whole file
Control (JSON bodies):
  POST /_ctl/cdn/fault   queue one fault: {"path": "/cdn/x" (default: any), "listener": "main" (default: any),
                         "count": n (default 1; -1: every matching request), and what happens:
                           "status": code            answer code with a short body
                           "cut_after": n            announce the whole answer, send n body bytes, close
                           "stall_ms": t, "stall_after": n   send n body bytes (default 0), then nothing for
                                                             t ms, then the rest
                           "throttle": bytes_per_sec pace the body
                           "ignore_range": true      answer 200 with the whole file whatever Range says
                           "short_body": n           answer as usual, but with a body (and Content-Length)
                                                     of only n bytes
                           "redirect": url           answer 302 to url}
                         Faults are matched in the order they were queued; the first one that applies and
                         has requests left is used.
  POST /_ctl/cdn/log     -> {"requests": [{"listener", "method", "path", "range", "status", "fault"}...]}
  POST /_ctl/cdn/reset   forget faults and the log
"""
import json
import os
import re
import socket
import time
from urllib.parse import unquote

CHUNK = 64 * 1024
RANGE = re.compile(r"bytes=(\d*)-(\d*)")


def register(router, state):
    def data():
        return state.data.setdefault("cdn", {"faults": [], "log": []})

    def listener_of(req):
        port = req.server.server_address[1]
        for name, p in state.ports.items():
            if p == port:
                return name
        return ""

    def local_file(rel):
        root = os.path.realpath(state.root)
        full = os.path.realpath(os.path.join(root, rel))
        if full != root and full.startswith(root + os.sep) and os.path.isfile(full):
            return full
        return None

    def take_fault(path, listener):
        for fault in data()["faults"]:
            if fault["count"] == 0:
                continue
            if fault.get("path") not in (None, path) or fault.get("listener") not in (None, listener):
                continue
            if fault["count"] > 0:
                fault["count"] -= 1
            return fault
        return None

    def parse_range(header, size):
        """(first, last) of a satisfiable single range, "bad" for an unsatisfiable one, None without one."""
        match = RANGE.fullmatch(header.strip()) if header else None
        if not match or (match.group(1) == "" and match.group(2) == ""):
            return None
        if match.group(1) == "":
            n = int(match.group(2))
            if n == 0 or size == 0:
                return "bad"
            return max(0, size - n), size - 1
        first = int(match.group(1))
        last = int(match.group(2)) if match.group(2) else size - 1
        if first >= size or last < first:
            return "bad"
        return first, min(last, size - 1)

    def send_body(req, full, first, last, fault):
        cut = fault.get("cut_after") if fault else None
        stall_after = fault.get("stall_after", 0) if fault and "stall_ms" in fault else None
        throttle = fault.get("throttle") if fault else None
        sent = 0
        started = time.monotonic()
        with open(full, "rb") as f:
            f.seek(first)
            left = last - first + 1
            while left > 0:
                n = min(CHUNK, left)
                if cut is not None:
                    n = min(n, cut - sent)
                # Up to the stall and no further: with none to send first, the stall comes before any byte.
                if stall_after is not None and sent <= stall_after:
                    n = min(n, stall_after - sent)
                if throttle:
                    n = min(n, max(1, throttle // 10))
                if n > 0:
                    chunk = f.read(n)
                    req.wfile.write(chunk)
                    sent += len(chunk)
                    left -= len(chunk)
                if cut is not None and sent >= cut:
                    req.wfile.flush()
                    req.close_connection = True
                    req.connection.shutdown(socket.SHUT_RDWR)
                    return
                if stall_after is not None and sent >= stall_after:
                    req.wfile.flush()
                    time.sleep(fault["stall_ms"] / 1000.0)
                    stall_after = None
                if throttle:
                    req.wfile.flush()
                    ahead = sent / throttle - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)

    def serve(req, m):
        req.body()
        path = req.path.split("?", 1)[0]
        listener = listener_of(req)
        range_header = req.headers.get("Range")
        with state.lock:
            fault = take_fault(path, listener)
            entry = {"listener": listener, "method": req.command, "path": path, "range": range_header,
                     "status": 0, "fault": {k: v for k, v in fault.items() if k != "count"} if fault else None}
            data()["log"].append(entry)

        def answer(code):
            with state.lock:
                entry["status"] = code

        if fault and "status" in fault:
            answer(fault["status"])
            req.send_bytes(fault["status"], b"fault requested by the test", "text/plain")
            return
        if fault and "redirect" in fault:
            answer(302)
            req.send_bytes(302, b"", "text/plain", {"Location": fault["redirect"]})
            return
        full = local_file(unquote(m.group(1)))
        if full is None:
            answer(404)
            req.send_bytes(404, b"no such file", "text/plain")
            return
        size = os.path.getsize(full)
        wanted = None if fault and fault.get("ignore_range") else parse_range(range_header, size)
        if wanted == "bad":
            answer(416)
            req.send_bytes(416, b"", "text/plain", {"Content-Range": f"bytes */{size}"})
            return
        code, first, last = (200, 0, size - 1) if wanted is None else (206, wanted[0], wanted[1])
        answer(code)
        req.send_response(code)
        req.send_header("Content-Type", "application/octet-stream")
        if code == 206:
            req.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        if fault and "short_body" in fault:
            last = min(last, first + int(fault["short_body"]) - 1)
        req.send_header("Content-Length", str(last - first + 1))
        req.send_header("Accept-Ranges", "bytes")
        req.end_headers()
        if req.command != "HEAD" and last >= first:
            send_body(req, full, first, last, fault)

    def ctl_fault(req, _m):
        try:
            fault = json.loads(req.body() or b"{}")
            fault["count"] = int(fault.get("count", 1))
        except (ValueError, TypeError):
            req.send_json(400, {"error": "not a fault"})
            return
        with state.lock:
            data()["faults"].append(fault)
        req.send_json(200, {"queued": True})

    def ctl_log(req, _m):
        req.body()
        with state.lock:
            requests = [dict(e) for e in data()["log"]]
        req.send_json(200, {"requests": requests})

    def ctl_reset(req, _m):
        req.body()
        with state.lock:
            state.data["cdn"] = {"faults": [], "log": []}
        req.send_json(200, {"reset": True})

    router.add("GET", r"/cdn/(.+)", serve)
    router.add("HEAD", r"/cdn/(.+)", serve)
    router.add("POST", r"/_ctl/cdn/fault", ctl_fault)
    router.add("POST", r"/_ctl/cdn/log", ctl_log)
    router.add("POST", r"/_ctl/cdn/reset", ctl_reset)
