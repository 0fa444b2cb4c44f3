"""The maker's platform: configuration server, server-list files and an independent request signer.

Configuration server: POST <base>/pc/launcher/config/page with a signed form body. Every base path (the
text before "/pc/launcher/config/page", for example "/hu" or "/s2") is its own server, so one listener
plays the default server, the list entries and the fallback. The role checks the body's signature with the
key the test configured and refuses a mismatch with 403; a valid request gets the answer configured for
its base (404 when none is).

Server-list files: GET <location>/server.txt, built by the role from a list the test gives (signed with the
server-list key and scrambled like the launcher expects), or served as raw text.

Control (POST /_ctl/platform/<command>, JSON body):
  keys        {"sign_key", "list_key", "pairs": [[a, b], ...]}
  server      {"base": "/hu", "status": 200, "body": text | "json": value, "stall_s": seconds}
  serverlist  {"location": "/l1", "status": 200, "list": [...] | "payload": value | "text": raw,
               "upper_sign": bool, "delay_ms": answer only after this long}
  sign        {"params": {...}, "timestamp": "123"} -> {"body": the signed form body}
  log         -> {"requests": [{"base", "valid", "reason", "params", "pcode", "timestamp"}],
                  "lists": [{"location", "query"}]}
"""
import base64
import hashlib
import json
import threading
import urllib.parse

CONFIG_PATH = "/pc/launcher/config/page"
PRODUCT_CODE = "17312"
DEFAULT_PARAMS = {"gid": "2252", "sdk": "1", "languageCode": "zh-cn", "cid": "240"}
_URL_SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._")


def _role(state):
    with state.lock:
        return state.data.setdefault("platform", {
            "sign_key": "", "list_key": "", "pairs": [], "servers": {}, "lists": {},
            "requests": [], "list_fetches": [],
        })


def swap(text, pairs):
    if len(text) <= 51:
        return text
    chars = list(text)
    for a, b in pairs:
        chars[a], chars[b] = chars[b], chars[a]
    return "".join(chars)


def url_encode(text):
    return "".join(chr(b) if b in _URL_SAFE else "%%%02X" % b for b in text.encode())


def payload_of(params, pairs):
    merged = dict(DEFAULT_PARAMS)
    merged.update(params)
    text = json.dumps(merged, sort_keys=True, separators=(",", ":"), ensure_ascii=True) + "\n"
    return swap(base64.b64encode(text.encode()).decode(), pairs)


def signature(data, timestamp, key):
    text = "data=" + data + "&pcode=" + PRODUCT_CODE + "&timestamp=" + timestamp + "&" + key
    return hashlib.md5(text.encode()).hexdigest()


def signed_body(params, timestamp, key, pairs):
    data = payload_of(params, pairs)
    return ("data=" + url_encode(data) + "&pcode=" + PRODUCT_CODE + "&timestamp=" + timestamp +
            "&sign=" + signature(data, timestamp, key))


def check_request(body, role):
    """(valid, reason, fields, params) of a configuration request body."""
    try:
        fields = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
    except (UnicodeDecodeError, ValueError) as e:
        return False, "malformed form: %s" % e, {}, None
    names = [name for name, _ in fields]
    if names != ["data", "pcode", "timestamp", "sign"]:
        return False, "fields %s" % names, {}, None
    f = dict(fields)
    if f["pcode"] != PRODUCT_CODE or not f["timestamp"].isdigit():
        return False, "bad pcode or timestamp", f, None
    if f["sign"] != signature(f["data"], f["timestamp"], role["sign_key"]):
        return False, "signature mismatch", f, None
    try:
        params = json.loads(base64.b64decode(swap(f["data"], role["pairs"]), validate=True))
    except ValueError as e:
        return False, "payload does not decode: %s" % e, f, None
    return True, "", f, params


def server_list_text(cfg, role):
    if "text" in cfg:
        return cfg["text"]
    payload = cfg["payload"] if "payload" in cfg else {"list": cfg.get("list", [])}
    data = swap(base64.b64encode(json.dumps(payload).encode()).decode(), role["pairs"])
    sign = hashlib.md5(("data=" + data + "&" + role["list_key"]).encode()).hexdigest()
    if cfg.get("upper_sign"):
        sign = sign.upper()
    return sign + "&" + data + "\n"


def register(router, state):
    stop = threading.Event()

    def config_page(req, m):
        role = _role(state)
        base = m["base"]
        valid, reason, fields, params = check_request(req.body(), role)
        with state.lock:
            role["requests"].append({"base": base, "valid": valid, "reason": reason, "params": params,
                                     "pcode": fields.get("pcode"), "timestamp": fields.get("timestamp")})
            answer = dict(role["servers"].get(base, {"status": 404, "body": "no such server"}))
        if not valid:
            req.send_json(403, {"code": 403, "msg": reason})
            return
        if answer.get("stall_s"):
            stop.wait(answer["stall_s"])
            req.close_connection = True
            return
        body = json.dumps(answer["json"]) if "json" in answer else answer.get("body", "")
        req.send_bytes(answer.get("status", 200), body.encode(), "application/json")

    def server_txt(req, m):
        role = _role(state)
        location = m["location"]
        with state.lock:
            role["list_fetches"].append({"location": location, "query": req.path.partition("?")[2]})
            cfg = role["lists"].get(location)
        if cfg is None:
            req.send_bytes(404, b"not found", "text/plain")
            return
        if cfg.get("delay_ms"):
            stop.wait(cfg["delay_ms"] / 1000)
        req.send_bytes(cfg.get("status", 200), server_list_text(cfg, role).encode(), "text/plain")

    def ctl(command):
        def handle(req, _m):
            role = _role(state)
            cfg = json.loads(req.body() or b"{}")
            with state.lock:
                if command == "keys":
                    for name in ("sign_key", "list_key", "pairs"):
                        if name in cfg:
                            role[name] = cfg[name]
                elif command == "server":
                    role["servers"][cfg["base"]] = cfg
                elif command == "serverlist":
                    role["lists"][cfg["location"]] = cfg
                elif command == "sign":
                    body = signed_body(cfg.get("params", {}), cfg["timestamp"], role["sign_key"], role["pairs"])
                    req.send_json(200, {"body": body})
                    return
                elif command == "log":
                    req.send_json(200, {"requests": list(role["requests"]), "lists": list(role["list_fetches"])})
                    return
            req.send_json(200, {"ok": True})
        return handle

    router.add("POST", r"(?P<base>(/[^/]+)*)" + CONFIG_PATH, config_page)
    router.add("GET", r"(?P<location>(/[^/]+)*)/server\.txt", server_txt)
    for command in ("keys", "server", "serverlist", "sign", "log"):
        router.add("POST", r"/_ctl/platform/" + command, ctl(command))
