"""Log service: receives the batches that the log-service producer posts and keeps every item.

POST /logservice/v1/<project>/<logstore>   a batch {"items": [{"time": ms, "contents": {...}}, ...]}
Control:
  POST /_ctl/logservice/items     -> {"items": [{"project", "logstore", "key_id", "time", "contents"}...],
                                      "requests": number of batches answered, "refused": number refused}
  POST /_ctl/logservice/config    {"secret": text}      check each request's signature with this secret
                                  {"fail_status": code, "fail_count": n}  answer the next n batches
                                                                         with that status (n < 0: all)
                                  {"stall": true|false}  hold answers until stall is set false again
  POST /_ctl/logservice/reset     forget items and settings
"""
import hashlib
import hmac
import json
import re
import threading
from urllib.parse import unquote

AUTH = re.compile(r"QLOG-HMAC-SHA256 Credential=([^,]*), Signature=([0-9a-f]+)")


def register(router, state):
    def data():
        return state.data.setdefault("logservice", {
            "items": [], "requests": 0, "refused": 0, "secret": None,
            "fail_status": 0, "fail_count": 0, "released": _released(),
        })

    def _check_signature(req, secret):
        match = AUTH.fullmatch(req.headers.get("Authorization", ""))
        if not match:
            return None
        key_id, signature = match.groups()
        if secret is None:
            return key_id
        date = req.headers.get("X-Quor-Date", "")
        body_sha = hashlib.sha256(req.body()).hexdigest()
        if req.headers.get("X-Quor-Content-Sha256", "") != body_sha:
            return None
        path = req.path.split("?", 1)[0]
        text = "POST\n" + path + "\n" + date + "\n" + body_sha
        expected = hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()
        return key_id if hmac.compare_digest(expected, signature) else None

    def receive(req, m):
        req.body()
        with state.lock:
            d = data()
            released = d["released"]
        released.wait()
        with state.lock:
            d = data()
            key_id = _check_signature(req, d["secret"])
            if key_id is None:
                d["refused"] += 1
                req.send_json(401, {"error": "bad signature"})
                return
            if d["fail_count"] != 0:
                if d["fail_count"] > 0:
                    d["fail_count"] -= 1
                d["refused"] += 1
                req.send_json(d["fail_status"], {"error": "failure requested by the test"})
                return
            try:
                items = json.loads(req.body())["items"]
            except (ValueError, KeyError, TypeError):
                d["refused"] += 1
                req.send_json(400, {"error": "not a batch"})
                return
            for item in items:
                d["items"].append({"project": unquote(m.group(1)), "logstore": unquote(m.group(2)), "key_id": key_id,
                                   "time": item.get("time"), "contents": item.get("contents")})
            d["requests"] += 1
        req.send_json(200, {"accepted": len(items)})

    def ctl_items(req, _m):
        req.body()
        with state.lock:
            d = data()
            answer = {"items": list(d["items"]), "requests": d["requests"], "refused": d["refused"]}
        req.send_json(200, answer)

    def ctl_config(req, _m):
        cfg = json.loads(req.body() or b"{}")
        with state.lock:
            d = data()
            if "secret" in cfg:
                d["secret"] = cfg["secret"]
            if "fail_status" in cfg:
                d["fail_status"] = int(cfg["fail_status"])
                d["fail_count"] = int(cfg.get("fail_count", -1))
            if "stall" in cfg:
                if cfg["stall"]:
                    d["released"].clear()
                else:
                    d["released"].set()
        req.send_json(200, {"ok": True})

    def ctl_reset(req, _m):
        req.body()
        with state.lock:
            old = state.data.pop("logservice", None)
        if old:
            old["released"].set()
        req.send_json(200, {"ok": True})

    router.add("POST", r"/logservice/v1/([^/]+)/([^/]+)", receive)
    router.add("POST", r"/_ctl/logservice/items", ctl_items)
    router.add("POST", r"/_ctl/logservice/config", ctl_config)
    router.add("POST", r"/_ctl/logservice/reset", ctl_reset)


def _released():
    event = threading.Event()
    event.set()
    return event
