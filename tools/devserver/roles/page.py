"""What the launcher page reports about itself, for click-throughs that drive the real window.

A click-through adds web/dev/probe.js to its own copy of the page; the probe sends the page's visible
state here whenever it changes. The page is a local file, so these answers carry CORS headers.

  POST /page/state          the probe's JSON snapshot (kept as the latest; answers 204)
  OPTIONS /page/state       CORS preflight
Control:
  POST /_ctl/page/state     -> {"seq": n, "state": the latest snapshot or null}
"""
import json

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "POST, OPTIONS",
    "Access-Control-Allow-Headers": "Content-Type",
    "Access-Control-Max-Age": "600",
}


def register(router, state):
    def role():
        return state.data.setdefault("page", {"seq": 0, "state": None})

    def post_state(req, _m):
        try:
            snapshot = json.loads(req.body() or b"null")
        except ValueError:
            req.send_bytes(400, b"not JSON", "text/plain", CORS)
            return
        with state.lock:
            r = role()
            r["seq"] += 1
            r["state"] = snapshot
        req.send_bytes(204, b"", "text/plain", CORS)

    def preflight(req, _m):
        req.send_bytes(204, b"", "text/plain", CORS)

    def ctl_state(req, _m):
        req.body()
        with state.lock:
            r = role()
            answer = {"seq": r["seq"], "state": r["state"]}
        req.send_json(200, answer)

    router.add("POST", r"/page/state", post_state)
    router.add("OPTIONS", r"/page/state", preflight)
    router.add("POST", r"/_ctl/page/state", ctl_state)
