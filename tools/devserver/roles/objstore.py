"""Object store: path-style PUT /<bucket>/<key> signed with AWS Signature Version 4.

The role recomputes every signature with the keys the test configured, refuses mismatches with 403 and
keeps what it accepted in memory, so a test can read the object back.

Control (POST /_ctl/objstore/<command>, JSON body):
  config  {"access_key_id", "secret_key", "region", "stall": bool}   stall: accept, never answer
  object  {"bucket", "key"} -> {"found", "content_type", "content_length", "data_b64", "sha256_header"}
  log     -> {"accepted": [{"bucket", "key"}], "refused": [{"path", "reason"}]}
"""
import base64
import hashlib
import hmac
import json
import threading
import urllib.parse

STALL_LIMIT_S = 120


def _role(state):
    with state.lock:
        return state.data.setdefault("objstore", {
            "access_key_id": "", "secret_key": "", "region": "default", "stall": False,
            "objects": {}, "accepted": [], "refused": [],
        })


def _hmac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def _parse_authorization(value):
    scheme, _, rest = (value or "").partition(" ")
    if scheme != "AWS4-HMAC-SHA256":
        return None
    fields = {}
    for part in rest.split(","):
        name, _, val = part.strip().partition("=")
        fields[name] = val
    if not {"Credential", "SignedHeaders", "Signature"} <= fields.keys():
        return None
    return fields


def verify(req, body, role):
    """Returns None when the request is signed with the configured keys, else the reason."""
    auth = _parse_authorization(req.headers.get("Authorization"))
    if auth is None:
        return "missing or malformed Authorization"
    cred = auth["Credential"].split("/")
    if len(cred) != 5 or cred[3] != "s3" or cred[4] != "aws4_request":
        return "malformed credential scope"
    access_key, date, region = cred[0], cred[1], cred[2]
    if access_key != role["access_key_id"]:
        return "unknown access key"
    if region != role["region"]:
        return "wrong region"
    amz_date = req.headers.get("x-amz-date", "")
    if not amz_date.startswith(date):
        return "x-amz-date does not match the credential date"
    payload_hash = hashlib.sha256(body).hexdigest()
    if req.headers.get("x-amz-content-sha256") != payload_hash:
        return "payload hash mismatch"
    signed = auth["SignedHeaders"].split(";")
    if "host" not in signed or "x-amz-date" not in signed:
        return "host and x-amz-date must be signed"
    canonical_headers = ""
    for name in signed:
        value = req.headers.get(name)
        if value is None:
            return "signed header missing: " + name
        canonical_headers += name + ":" + " ".join(value.split()) + "\n"
    path, _, query = req.path.partition("?")
    canonical = "\n".join(["PUT", path, query, canonical_headers, auth["SignedHeaders"], payload_hash])
    scope = "/".join([date, region, "s3", "aws4_request"])
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = _hmac(("AWS4" + role["secret_key"]).encode(), date)
    for part in (region, "s3", "aws4_request"):
        key = _hmac(key, part)
    expected = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, auth["Signature"]):
        return "signature mismatch"
    return None


def register(router, state):
    stop = threading.Event()

    def put(req, m):
        role = _role(state)
        if role["stall"]:
            stop.wait(STALL_LIMIT_S)  # never answers within any sane client bound
            req.close_connection = True
            return
        body = req.body()
        reason = verify(req, body, role)
        with state.lock:
            if reason:
                role["refused"].append({"path": req.path, "reason": reason})
            else:
                role["objects"][(m["bucket"], urllib.parse.unquote(m["key"]))] = {
                    "content_type": req.headers.get("Content-Type", ""),
                    "content_length": int(req.headers.get("Content-Length") or 0),
                    "data": body,
                }
                role["accepted"].append({"bucket": m["bucket"], "key": urllib.parse.unquote(m["key"])})
        if reason:
            xml = "<Error><Code>SignatureDoesNotMatch</Code><Message>%s</Message></Error>" % reason
            req.send_bytes(403, xml.encode(), "application/xml")
        else:
            req.send_bytes(200, b"", "application/xml", {"ETag": '"%s"' % hashlib.md5(body).hexdigest()})

    def config(req, _m):
        role = _role(state)
        cfg = json.loads(req.body() or b"{}")
        with state.lock:
            for name in ("access_key_id", "secret_key", "region", "stall"):
                if name in cfg:
                    role[name] = cfg[name]
        req.send_json(200, {"ok": True})

    def get_object(req, _m):
        role = _role(state)
        cfg = json.loads(req.body() or b"{}")
        with state.lock:
            obj = role["objects"].get((cfg.get("bucket"), cfg.get("key")))
        if obj is None:
            req.send_json(200, {"found": False})
            return
        req.send_json(200, {"found": True, "content_type": obj["content_type"],
                            "content_length": obj["content_length"],
                            "data_b64": base64.b64encode(obj["data"]).decode()})

    def log(req, _m):
        role = _role(state)
        req.body()
        with state.lock:
            req.send_json(200, {"accepted": list(role["accepted"]), "refused": list(role["refused"])})

    # Path-style object address: a bucket name as S3 allows it, then the key.
    router.add("PUT", r"/(?P<bucket>[a-z0-9][a-z0-9.-]{1,61}[a-z0-9])/(?P<key>.+)", put)
    router.add("POST", r"/_ctl/objstore/config", config)
    router.add("POST", r"/_ctl/objstore/object", get_object)
    router.add("POST", r"/_ctl/objstore/log", log)
