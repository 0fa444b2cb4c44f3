"""HTTP tracker: POST /v3/track/pc/data?app_id=..&cid=..&sdk_version=.. with a body that is base64 of
AES-CBC (PKCS#7) of a JSON array of events: the 32-byte key is the 16-character tracker key written twice,
the IV the tracker key itself.

The role decrypts every report with the key the test configured (an AES of its own, the standard library
has none) and records the events, or why a body was refused.

Control (POST /_ctl/tracker/<command>, JSON body):
  config  {"key": 16 characters}
  events  -> {"reports": [{"query": {...}, "content_type", "events": [...]}], "refused": [{"reason"}]}
"""
import base64
import binascii
import json
import urllib.parse

TRACK_PATH = "/v3/track/pc/data"

# --- AES decryption (FIPS-197), 128- and 256-bit keys ---------------------------------------------------------------

def _xtime(a):
    a <<= 1
    return (a ^ 0x1B) & 0xFF if a & 0x100 else a


def _mul(a, b):
    out = 0
    while b:
        if b & 1:
            out ^= a
        a = _xtime(a)
        b >>= 1
    return out


def _make_sbox():
    sbox = [0] * 256
    for x in range(256):
        inv = 0 if x == 0 else next(y for y in range(1, 256) if _mul(x, y) == 1)
        s = inv
        for shift in range(1, 5):
            s ^= ((inv << shift) | (inv >> (8 - shift))) & 0xFF
        sbox[x] = s ^ 0x63
    inv_sbox = [0] * 256
    for x, s in enumerate(sbox):
        inv_sbox[s] = x
    return sbox, inv_sbox


SBOX, INV_SBOX = _make_sbox()


def _expand_key(key):
    nk = len(key) // 4
    rounds = nk + 6
    words = [list(key[i:i + 4]) for i in range(0, len(key), 4)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        w = list(words[i - 1])
        if i % nk == 0:
            w = w[1:] + w[:1]
            w = [SBOX[b] for b in w]
            w[0] ^= rcon
            rcon = _xtime(rcon)
        elif nk > 6 and i % nk == 4:
            w = [SBOX[b] for b in w]
        words.append([a ^ b for a, b in zip(words[i - nk], w)])
    return [sum(words[r * 4:r * 4 + 4], []) for r in range(rounds + 1)]


def _decrypt_block(block, round_keys):
    s = [a ^ b for a, b in zip(block, round_keys[-1])]
    for rnd in range(len(round_keys) - 2, -1, -1):
        # inverse shift rows (state is column-major: index = row + 4 * column)
        s = [s[(r + 4 * ((c - r) % 4))] for c in range(4) for r in range(4)]
        s = [INV_SBOX[b] for b in s]
        s = [a ^ b for a, b in zip(s, round_keys[rnd])]
        if rnd:
            out = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                out += [_mul(a[0], 14) ^ _mul(a[1], 11) ^ _mul(a[2], 13) ^ _mul(a[3], 9),
                        _mul(a[0], 9) ^ _mul(a[1], 14) ^ _mul(a[2], 11) ^ _mul(a[3], 13),
                        _mul(a[0], 13) ^ _mul(a[1], 9) ^ _mul(a[2], 14) ^ _mul(a[3], 11),
                        _mul(a[0], 11) ^ _mul(a[1], 13) ^ _mul(a[2], 9) ^ _mul(a[3], 14)]
            s = out
    return bytes(s)


def decrypt_cbc(data, key, iv):
    """AES-CBC with PKCS#7 padding; raises ValueError on a bad length or padding."""
    if len(key) not in (16, 32) or len(iv) != 16:
        raise ValueError("bad key or IV length")
    if not data or len(data) % 16:
        raise ValueError("ciphertext is not a whole number of blocks")
    round_keys = _expand_key(key)
    prev, out = iv, b""
    for i in range(0, len(data), 16):
        block = data[i:i + 16]
        out += bytes(a ^ b for a, b in zip(_decrypt_block(block, round_keys), prev))
        prev = block
    pad = out[-1]
    if not 1 <= pad <= 16 or out[-pad:] != bytes([pad]) * pad:
        raise ValueError("bad padding")
    return out[:-pad]

# --- role ------------------------------------------------------------------------------------------


def _role(state):
    with state.lock:
        return state.data.setdefault("tracker", {"key": "", "reports": [], "refused": []})


def register(router, state):
    def track(req, _m):
        role = _role(state)
        body = req.body()
        query = dict(urllib.parse.parse_qsl(req.path.partition("?")[2]))
        try:
            key = role["key"].encode()
            plain = decrypt_cbc(base64.b64decode(body, validate=True), key + key, key)
            events = json.loads(plain.decode("utf-8"))
            if not isinstance(events, list):
                raise ValueError("not a JSON array")
        except (ValueError, binascii.Error, UnicodeDecodeError) as e:
            with state.lock:
                role["refused"].append({"reason": str(e)})
            req.send_json(400, {"code": 400, "msg": "bad body"})
            return
        with state.lock:
            role["reports"].append({"query": query, "content_type": req.headers.get("Content-Type", ""),
                                    "events": events})
        req.send_json(200, {"code": 0})

    def config(req, _m):
        role = _role(state)
        cfg = json.loads(req.body() or b"{}")
        with state.lock:
            role["key"] = cfg.get("key", role["key"])
        req.send_json(200, {"ok": True})

    def events(req, _m):
        role = _role(state)
        req.body()
        with state.lock:
            req.send_json(200, {"reports": list(role["reports"]), "refused": list(role["refused"])})

    router.add("POST", TRACK_PATH, track)
    router.add("POST", r"/_ctl/tracker/config", config)
    router.add("POST", r"/_ctl/tracker/events", events)
