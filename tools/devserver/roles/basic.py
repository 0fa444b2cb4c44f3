"""Basic endpoints for client tests: a chosen status, an echo, a delay, a redirect and a cut connection.

Any method:
  /basic/status/<code>        answers <code> with the body "status <code>"
  /basic/echo                 answers 200 with JSON {"method", "path", "query", "headers": {name: value},
                              "body"} (body bytes as Latin-1 text, so every byte stays one character)
  /basic/echo-body            answers 200 with the request body, byte for byte
  /basic/delay/<ms>           waits <ms> milliseconds, then answers 200 with the body "delayed <ms>"
  /basic/redirect?to=<url>    answers 302 with Location: <url> (the url percent-decoded)
  /basic/cut                  announces a body of 1000 bytes, sends 10 and closes the connection
  /basic/close                reads the request and closes the connection without answering
Control:
  POST /_ctl/basic/log        -> {"requests": [{"method", "path"}...]} of every /basic request so far
  POST /_ctl/basic/reset      forgets them
"""
import json
import time
from urllib.parse import parse_qs


def register(router, state):
    def log():
        return state.data.setdefault("basic", {"requests": []})["requests"]

    def logged(func):
        def handler(req, m):
            body = req.body()
            with state.lock:
                log().append({"method": req.command, "path": req.path})
            func(req, m, body)
        return handler

    def status(req, m, _body):
        code = int(m.group(1))
        req.send_bytes(code, f"status {code}".encode(), "text/plain")

    def echo(req, _m, body):
        path, _, query = req.path.partition("?")
        req.send_json(200, {
            "method": req.command,
            "path": path,
            "query": query,
            "headers": {k: v for k, v in req.headers.items()},
            "body": body.decode("latin-1"),
        })

    def echo_body(req, _m, body):
        req.send_bytes(200, body, req.headers.get("Content-Type", "application/octet-stream"))

    def delay(req, m, _body):
        ms = int(m.group(1))
        time.sleep(ms / 1000.0)
        req.send_bytes(200, f"delayed {ms}".encode(), "text/plain")

    def redirect(req, _m, _body):
        query = parse_qs(req.path.partition("?")[2])
        target = query.get("to", [""])[0]
        req.send_bytes(302, b"", "text/plain", {"Location": target})

    def cut(req, _m, _body):
        req.send_response(200)
        req.send_header("Content-Type", "application/octet-stream")
        req.send_header("Content-Length", "1000")
        req.end_headers()
        req.wfile.write(b"0123456789")
        req.wfile.flush()
        req.close_connection = True
        req.connection.shutdown(2)

    def close(req, _m, _body):
        req.close_connection = True
        req.connection.shutdown(2)

    def ctl_log(req, _m):
        req.body()
        with state.lock:
            req.send_json(200, {"requests": list(log())})

    def ctl_reset(req, _m):
        req.body()
        with state.lock:
            log().clear()
        req.send_json(200, {})

    router.add("*", r"/basic/status/(\d{3})", logged(status))
    router.add("*", r"/basic/echo", logged(echo))
    router.add("*", r"/basic/echo-body", logged(echo_body))
    router.add("*", r"/basic/delay/(\d+)", logged(delay))
    router.add("*", r"/basic/redirect", logged(redirect))
    router.add("*", r"/basic/cut", logged(cut))
    router.add("*", r"/basic/close", logged(close))
    router.add("POST", r"/_ctl/basic/log", ctl_log)
    router.add("POST", r"/_ctl/basic/reset", ctl_reset)
