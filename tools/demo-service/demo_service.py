#!/usr/bin/env python3
"""Local stand-in for the web services Quavimo talks to.

Serves the recommendation feed, the information API, the watermark-free address service, the
avatar pictures and the videos over https and http on loopback, with a certificate authority
made at start. Prints the program's settings (QUAVIMO_CONNECT_TO, QUAVIMO_CA_FILE) as shell
export lines; see README.md next to this file for the endpoints and the test hooks.
"""

import argparse
import base64
import contextlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import assets  # noqa: E402
import catalogue as cat  # noqa: E402

MAX_REQUEST_BODY = 1 << 20
FEED_ITEMS_PER_ANSWER = 3

# What each failure rule may set; see README.md.
RULE_TARGETS = {"feed", "details", "user", "comments", "nowm", "redirect", "video", "avatar",
                "cover", "music", "share", "any"}
RULE_MODES = {"status", "empty", "body", "slow", "hold", "drop", "no-paren", "cut-early"}


def _dumps(value, ascii_only=False):
    return json.dumps(value, ensure_ascii=ascii_only, separators=(",", ":"))


class State:
    """Everything the handler threads share, behind one lock."""

    def __init__(self, catalogue, test_mode, log_file):
        self.lock = threading.Lock()
        self.catalogue = catalogue
        self.test_mode = test_mode
        self.log = []
        self.log_file = log_file
        self.feed_order = list(catalogue.feed_ids)
        self.feed_cursor = 0
        self.rules = []
        # Set when the rules are removed: the requests that "hold" rules keep waiting go on.
        self.released = threading.Event()
        self.play_base = None  # set once the ports are known

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.log) + 1
            self.log.append(entry)

    def finish(self, entry, status):
        with self.lock:
            entry["status"] = status
            if self.log_file and not self.log_file.closed:
                self.log_file.write(_dumps(entry) + "\n")
                self.log_file.flush()

    def next_feed_ids(self):
        with self.lock:
            start = self.feed_cursor
            self.feed_cursor += 1
            order = self.feed_order
        return [order[(start + i) % len(order)] for i in range(min(FEED_ITEMS_PER_ANSWER, len(order)))]

    def take_rule(self, target, request_target):
        """The first rule that applies to this request, counting down its uses."""
        with self.lock:
            for rule in self.rules:
                if rule["target"] not in (target, "any"):
                    continue
                if rule.get("match") and rule["match"] not in request_target:
                    continue
                if rule.get("times") is not None:
                    if rule["times"] <= 0:
                        continue
                    rule["times"] -= 1
                return dict(rule, released=self.released)
        return None


def parse_rule(rule):
    if not isinstance(rule, dict):
        raise ValueError("a rule is a JSON object")
    if rule.get("target") not in RULE_TARGETS:
        raise ValueError("target must be one of %s" % sorted(RULE_TARGETS))
    if rule.get("mode") not in RULE_MODES:
        raise ValueError("mode must be one of %s" % sorted(RULE_MODES))
    times = rule.get("times")
    if times is not None and (not isinstance(times, int) or times < 0):
        raise ValueError("times must be a non-negative integer")
    delay = rule.get("delay", {"slow": 3, "hold": 60}.get(rule["mode"], 0))
    if not isinstance(delay, (int, float)) or delay < 0 or delay > 600:
        raise ValueError("delay must be 0..600 seconds")
    rate = rule.get("rate")
    if rate is not None and (not isinstance(rate, int) or rate <= 0):
        raise ValueError("rate must be a positive number of bytes a second")
    out = dict(rule, delay=delay)
    out.setdefault("status", 500 if rule["mode"] == "status" else 200)
    return out


def parse_rule_option(text):
    """--fail TARGET:MODE[:TIMES] from the command line."""
    parts = text.split(":")
    if len(parts) not in (2, 3):
        raise argparse.ArgumentTypeError("expected TARGET:MODE[:TIMES]")
    rule = {"target": parts[0], "mode": parts[1]}
    if len(parts) == 3:
        rule["times"] = int(parts[2])
    try:
        return parse_rule(rule)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e))


class Answer:
    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8",
                 headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type
        self.headers = headers or []
        self.file = None  # (path, content type) for a file answer with ranges


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuavimoDemo/1"
    timeout = 120  # idle keep-alive connections end instead of holding a thread forever
    # Headers and body go out in two writes: without this, a kept-alive connection waits for
    # the client's delayed acknowledgement (about 40 ms) on every answer.
    disable_nagle_algorithm = True

    # ---- plumbing -------------------------------------------------------------------------

    def log_message(self, fmt, *args):  # quiet; the request log is the record
        if self.server.verbose:
            sys.stderr.write("demo-service: " + (fmt % args) + "\n")

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size < 0 or size > MAX_REQUEST_BODY - len(body):
                    raise ValueError("request body too large")
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_REQUEST_BODY:
            raise ValueError("request body too large")
        return self.rfile.read(length) if length else b""

    def _host(self):
        host = self.headers.get("Host", "").strip().lower()
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    def _send(self, answer, head_only=False):
        self.send_response(answer.status)
        self.send_header("Content-Type", answer.content_type)
        for name, value in answer.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(answer.body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(answer.body)

    def do_GET(self):
        self._dispatch("GET")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def do_POST(self):
        self._dispatch("POST")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_PUT(self):
        self._dispatch("PUT")

    def _dispatch(self, method):
        state = self.server.state
        try:
            body = self._read_body()
        except (ValueError, OSError):
            self.close_connection = True
            self._send(Answer(413, "request body too large\n"))
            return
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/__"):
            self._send(self._control(method, path, body), method == "HEAD")
            return
        entry = {
            "time": round(time.time(), 3),
            "scheme": self.server.scheme,
            "method": method,
            "host": self._host(),
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
        }
        state.record(entry)
        status = 0
        try:
            target, answer = self._route(method, body)
            rule = state.take_rule(target, self.path) if target else None
            if rule:
                if rule["mode"] == "hold":
                    rule["released"].wait(rule["delay"])
                elif rule["delay"]:
                    time.sleep(rule["delay"])
                answer = self._apply_rule(rule, target, answer)
            if answer is None:  # drop: close without an answer
                self.close_connection = True
                status = -1
                return
            if answer.file:
                self._send_file(answer, method == "HEAD", rule.get("rate") if rule else None,
                                rule["released"] if rule else None)
            else:
                self._send(answer, method == "HEAD")
            status = answer.status
        finally:
            state.finish(entry, status)

    # ---- routing --------------------------------------------------------------------------

    def _route(self, method, body):
        """(rule target, answer) for a service request."""
        host, scheme = self._host(), self.server.scheme
        split = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        for key, (name, wanted_scheme) in cat.HOSTS.items():
            if host == name:
                if scheme != wanted_scheme:
                    return None, Answer(404, "%s is served over %s only\n" % (name, wanted_scheme))
                return getattr(self, "_" + key)(method, split.path, query, body)
        if host == urllib.parse.urlsplit(self.server.state.play_base).hostname:
            return self._video(method, split.path, query, body)
        return None, Answer(404, "unknown host %r\n" % host)

    def _feed(self, method, path, query, body):
        if method not in ("GET", "HEAD") or path != "/api/dou-yin/recommend/":
            return None, Answer(404, "not found\n")
        state = self.server.state
        c = state.catalogue
        items = []
        for aweme_id in state.next_feed_ids():
            v = c.by_id[aweme_id]
            a = c.authors[v["author"]]
            items.append({
                "aweme_id": aweme_id,
                "desc": v["desc"],
                "share_url": c.share_url(v),
                "author": {"uid": a["uid"], "nickname": a["nickname"], "short_id": a["short_id"]},
                "statistics": self._statistics(v),
                "video": {"duration": 6000, "ratio": "540p"},
            })
        callback = query.get("callback", ["showData"])[0]
        if not re.fullmatch(r"[A-Za-z_$][\w$]{0,63}", callback):
            callback = "showData"
        data = {"status_code": 0, "has_more": 1, "max_cursor": int(time.time()), "data": items}
        answer = Answer(200, "%s(%s);" % (callback, _dumps(data)),
                        "application/javascript; charset=utf-8")
        answer.feed_data = data
        return "feed", answer

    def _statistics(self, v):
        return {"aweme_id": v["aweme_id"],
                "comment_count": self.server.state.catalogue.comment_count(v),
                "digg_count": v["digg_count"], "share_count": v["share_count"],
                "play_count": v["digg_count"] * 13 + 7}

    def _info(self, method, path, query, body):
        if method not in ("GET", "HEAD") or path != "/tools/douyin.php":
            return None, Answer(404, "not found\n")
        c = self.server.state.catalogue
        act = query.get("act", [""])[0]
        html = "text/html; charset=UTF-8"
        if act == "getAwemeInFo":
            v = c.by_id.get(query.get("aweme_id", [""])[0])
            if not v:
                return "details", Answer(200, _dumps({"status_code": 2053, "status_msg": "作品不存在",
                                                      "aweme_details": []}), html)
            a = c.authors[v["author"]]
            share = c.share_url(v)
            detail = {
                "aweme_id": v["aweme_id"],
                "desc": v["desc"],
                "create_time": 1532424000,
                "author_user_id": int(a["uid"]),
                "share_url": share,
                "statistics": self._statistics(v),
                "share_info": {"share_url": share, "share_title": v["desc"],
                               "share_desc": "在抖音，记录美好生活"},
                "author": {"uid": a["uid"], "nickname": a["nickname"]},
                "video": {"duration": 6000, "width": 288, "height": 512},
            }
            return "details", Answer(200, _dumps({"status_code": 0, "aweme_details": [detail]}), html)
        if act == "getUserInfo":
            a = c.authors.get(query.get("user_id", [""])[0])
            if not a:
                return "user", Answer(200, _dumps({"status_code": 2096, "status_msg": "用户不存在"}),
                                      html)
            return "user", Answer(200, _dumps({"status_code": 0, "user": self._user(a)}), html)
        if act == "getCommentList":
            aweme_id = query.get("aweme_id", [""])[0]
            try:
                page = max(1, int(query.get("page", ["1"])[0]))
            except ValueError:
                page = 1
            pages = c.pages.get(aweme_id)
            if pages is None:
                return "comments", Answer(200, _dumps({"status_code": 0, "comments": [], "has_more": 0,
                                                       "total": 0, "cursor": 0}), html)
            comments = pages[page - 1] if page <= len(pages) else []
            answer = {"status_code": 0, "comments": comments,
                      "has_more": 1 if page < len(pages) else 0,
                      "total": sum(len(p) for p in pages),
                      "cursor": sum(len(p) for p in pages[:page])}
            return "comments", Answer(200, _dumps(answer), html)
        return None, Answer(200, _dumps({"status_code": 1, "status_msg": "unknown act"}), html)

    def _user(self, a):
        img = cat.HOSTS["img"][0]
        avatar = a["avatar"]["uri"]
        u = {k: a[k] for k in ("uid", "short_id", "nickname", "custom_verify", "birthday", "location",
                               "signature", "school_name", "dongtai_count", "favoriting_count",
                               "following_count", "follower_count", "total_favorited")}
        u["aweme_count"] = a["dongtai_count"]
        u["avatar_larger"] = {"uri": avatar,
                              "url_list": ["https://%s/aweme/1080x1080/%s.jpeg" % (img, avatar)]}
        u["avatar_thumb"] = {"uri": avatar,
                             "url_list": ["https://%s/aweme/100x100/%s.jpeg" % (img, avatar)]}
        return u

    def _nowm(self, method, path, query, body):
        # Only ASCII in these answers: the client reads them without any code-page conversion.
        if method != "POST" or path != "/douyin":
            return None, Answer(404, "not found\n")
        js = "application/json; charset=utf-8"
        try:
            source = json.loads(body.decode("utf-8"))["sourceURL"]
            if not isinstance(source, str):
                raise ValueError
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            return "nowm", Answer(200, _dumps({"code": 400, "msg": "bad request body"}, True), js)
        share_prefix = "https://%s/share/video/" % cat.HOSTS["share"][0]
        aweme_id = source[len(share_prefix):].split("/")[0] if source.startswith(share_prefix) else ""
        c = self.server.state.catalogue
        if aweme_id not in c.by_id:
            return "nowm", Answer(200, _dumps({"code": 404, "msg": "video not found"}, True), js)
        vhost, img = cat.HOSTS["video"][0], cat.HOSTS["img"][0]
        data = {"videoURL": "https://%s/nwm/%s?ratio=540p&line=0" % (vhost, aweme_id),
                "coverURL": "https://%s/cover/%s.jpeg" % (img, aweme_id),
                "musicURL": "https://%s/music/%s.m4a" % (vhost, aweme_id)}
        return "nowm", Answer(200, _dumps({"code": 200, "msg": "success", "data": data}, True), js)

    def _video(self, method, path, query, body):
        if method not in ("GET", "HEAD"):
            return None, Answer(405, "method not allowed\n")
        media = self.server.media
        c = self.server.state.catalogue
        m = re.fullmatch(r"/nwm/(\d+)", path)
        if m and m.group(1) in c.by_id:
            location = "%s/play/%s.mp4" % (self.server.state.play_base, m.group(1))
            return "redirect", Answer(302, '<a href="%s">Found</a>\n' % location,
                                      "text/html; charset=utf-8", [("Location", location)])
        m = re.fullmatch(r"/play/(\d+)\.mp4", path)
        if m and m.group(1) in c.by_id:
            answer = Answer()
            answer.file = (media.video(m.group(1)), "video/mp4")
            return "video", answer
        m = re.fullmatch(r"/music/(\d+)\.m4a", path)
        if m and m.group(1) in c.by_id:
            answer = Answer()
            answer.file = (media.music(m.group(1)), "audio/mp4")
            return "music", answer
        return None, Answer(404, "not found\n")

    def _img(self, method, path, query, body):
        if method not in ("GET", "HEAD"):
            return None, Answer(405, "method not allowed\n")
        media = self.server.media
        c = self.server.state.catalogue
        m = re.fullmatch(r"/aweme/(\d+)x\d+/(.+)\.jpeg", path)
        if m:
            for a in c.authors.values():
                if a["avatar"]["uri"] and a["avatar"]["uri"] == m.group(2):
                    size = 100 if m.group(1) == "100" else 300
                    with open(media.avatar(a["avatar"]["uri"], size), "rb") as f:
                        # Labelled as the name says, whatever the bytes are: clients sniff.
                        return "avatar", Answer(200, f.read(), "image/jpeg")
        m = re.fullmatch(r"/cover/(\d+)\.jpeg", path)
        if m and m.group(1) in c.by_id:
            with open(media.cover(m.group(1)), "rb") as f:
                return "cover", Answer(200, f.read(), "image/jpeg")
        return None, Answer(404, "not found\n")

    def _share(self, method, path, query, body):
        m = re.fullmatch(r"/share/video/(\d+)/", path)
        c = self.server.state.catalogue
        if method in ("GET", "HEAD") and m and m.group(1) in c.by_id:
            v = c.by_id[m.group(1)]
            page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>%s</title></head>'
                    "<body><p>%s</p></body></html>\n") % (
                        _html_escape(v["desc"]), _html_escape(v["desc"]))
            return "share", Answer(200, page, "text/html; charset=utf-8")
        return None, Answer(404, "not found\n")

    # ---- failures -------------------------------------------------------------------------

    def _apply_rule(self, rule, target, answer):
        mode = rule["mode"]
        if mode in ("slow", "hold"):
            return answer
        if mode == "drop":
            return None
        if mode == "empty":
            return Answer(rule["status"], b"", answer.content_type)
        if mode == "status":
            return Answer(rule["status"], rule.get("body", "failure %d\n" % rule["status"]))
        if mode == "body":
            return Answer(rule["status"], rule.get("body", ""),
                          rule.get("content_type", answer.content_type))
        data = getattr(answer, "feed_data", None)
        if data is None:  # the two feed modes on another target leave its answer alone
            return answer
        if mode == "no-paren":
            text = _dumps(data).replace("(", "\uff08")
            return Answer(200, text, answer.content_type)
        # cut-early: a ");" inside the JSON, ahead of its real end.
        data = json.loads(_dumps(data))
        data["data"][0]["desc"] = "提前结束);" + data["data"][0]["desc"]
        return Answer(200, "showData(%s);" % _dumps(data), answer.content_type)

    # ---- files with ranges ----------------------------------------------------------------

    def _send_file(self, answer, head_only, rate=None, released=None):
        path, content_type = answer.file
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        wanted = self.headers.get("Range")
        if wanted:
            m = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", wanted)
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
                else:
                    start = max(0, size - int(m.group(2)))
                if start >= size or start > end:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    answer.status = 416
                    return
                status = 206
            # A multi-range or malformed header gets the whole file, as servers may do.
        answer.status = status
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        if head_only:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            # At `rate` bytes a second (a tenth of it every tenth of a second, or a byte at a
            # time below 10) until the rules are removed: then the rest at once, so a test's
            # trickle lasting hours ends with the test's clean-up.
            piece = max(1, rate // 10) if rate else 65536
            while left > 0:
                slow = rate and not released.is_set()
                chunk = f.read(min(piece if slow else 65536, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
                if slow and left > 0:
                    self.wfile.flush()
                    released.wait(len(chunk) / rate)

    # ---- control --------------------------------------------------------------------------

    def _control(self, method, path, body):
        state = self.server.state
        js = "application/json; charset=utf-8"
        if path == "/__log" and method == "GET":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            try:
                since = int(query.get("since", ["0"])[0])
            except ValueError:
                return Answer(400, "since must be a number\n")
            with state.lock:
                return Answer(200, _dumps([e for e in state.log if e["seq"] > since]), js)
        if path == "/__log" and method == "DELETE":
            with state.lock:
                state.log.clear()
            return Answer(200, "{}", js)
        if path == "/__settings" and method == "GET":
            return Answer(200, _dumps(self.server.settings), js)
        if path == "/__catalogue" and method == "GET":
            return Answer(200, _dumps(state.catalogue.to_json()), js)
        if not state.test_mode:
            return Answer(403, "start the service with --test to use %s\n" % path)
        try:
            request = json.loads(body.decode("utf-8") or "{}")
        except (ValueError, UnicodeDecodeError):
            return Answer(400, "body must be JSON\n")
        if path == "/__fail" and method == "POST":
            try:
                rules = [parse_rule(r) for r in (request if isinstance(request, list) else [request])]
            except ValueError as e:
                return Answer(400, str(e) + "\n")
            with state.lock:
                state.rules.extend(rules)
            return Answer(200, "{}", js)
        if path == "/__fail" and method == "DELETE":
            with state.lock:
                state.rules.clear()
                state.released.set()
                state.released = threading.Event()
            return Answer(200, "{}", js)
        if path == "/__feed" and method == "POST":
            order = request.get("order", state.catalogue.feed_ids) if isinstance(request, dict) else None
            if (not isinstance(order, list) or not order
                    or any(i not in state.catalogue.by_id for i in order)):
                return Answer(400, "order must be a non-empty list of known video ids\n")
            with state.lock:
                state.feed_order = list(order)
                state.feed_cursor = 0
            return Answer(200, "{}", js)
        return Answer(404, "unknown control request\n")


def _html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("\n", "<br>"))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, scheme, state, media, tls_context, verbose):
        super().__init__(address, Handler)
        self.scheme = scheme
        self.state = state
        self.media = media
        self.tls_context = tls_context
        self.verbose = verbose
        self.settings = {}

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a slow or broken
        # client cannot hold up the accept loop.
        if self.tls_context:
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, ssl.SSLError, socket.timeout)):
            return
        super().handle_error(request, client_address)


def settings_for(https_port, http_port, ca_file):
    connect = []
    for host, _ in cat.HOSTS.values():
        connect.append("%s:443:127.0.0.1:%d" % (host, https_port))
        connect.append("%s:80:127.0.0.1:%d" % (host, http_port))
    return {
        "QUAVIMO_CONNECT_TO": ",".join(connect),
        "QUAVIMO_CA_FILE": ca_file,
        "QUAVIMO_DEMO_HTTPS_PORT": str(https_port),
        "QUAVIMO_DEMO_HTTP_PORT": str(http_port),
        "QUAVIMO_DEMO_URL": "http://127.0.0.1:%d" % http_port,
    }


def _shell_quote(value):
    return "'" + value.replace("'", "'\\''") + "'"


def _write_file_atomically(path, text):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".tmp-")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def default_data_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "quavimo-demo")


def main(argv=None):
    try:
        return serve(argv)
    except (RuntimeError, OSError) as e:
        sys.stderr.write("demo-service: %s\n" % e)
        return 1


def serve(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--https-port", type=int, default=0, help="default: a free port")
    parser.add_argument("--http-port", type=int, default=0, help="default: a free port")
    parser.add_argument("--data-dir", default=default_data_dir(),
                        help="cache of the generated media (default: %(default)s)")
    parser.add_argument("--state-dir", help="where the certificates go (default: a temporary "
                        "directory removed at exit)")
    parser.add_argument("--ready-file", help="written, with the export lines, once serving")
    parser.add_argument("--env-file", help="also write the export lines here")
    parser.add_argument("--log-file", help="append each request as a JSON line")
    parser.add_argument("--play-base", help="scheme://host[:port] of the playable files that the "
                        "redirect names; 'loopback' means http://127.0.0.1:<http port>, "
                        "'loopback-https' https://127.0.0.1:<https port> "
                        "(default: https://%s)" % cat.HOSTS["video"][0])
    parser.add_argument("--test", action="store_true",
                        help="enable the control requests and the test-only catalogue items")
    parser.add_argument("--fail", action="append", type=parse_rule_option, default=[],
                        metavar="TARGET:MODE[:TIMES]", help="a failure rule from the start")
    parser.add_argument("--verbose", action="store_true", help="print each request on stderr")
    args = parser.parse_args(argv)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    catalogue = cat.Catalogue(include_test_items=args.test)
    media = assets.Media(args.data_dir)
    media.ensure(catalogue, lambda text: sys.stderr.write("demo-service: %s\n" % text))

    with contextlib.ExitStack() as cleanup:
        if args.state_dir:
            state_dir = args.state_dir
            os.makedirs(state_dir, exist_ok=True)
        else:
            state_dir = tempfile.mkdtemp(prefix="quavimo-demo-")
            cleanup.callback(shutil.rmtree, state_dir, ignore_errors=True)
        ca_file, cert, key = assets.make_certificates(state_dir, [h for h, _ in cat.HOSTS.values()])
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)

        log_file = None
        if args.log_file:
            log_file = cleanup.enter_context(open(args.log_file, "a", encoding="utf-8"))
        state = State(catalogue, args.test, log_file)
        state.rules.extend(args.fail)
        servers = []
        for scheme, port, context in (("https", args.https_port, tls), ("http", args.http_port, None)):
            server = Server(("127.0.0.1", port), scheme, state, media, context, args.verbose)
            cleanup.callback(server.server_close)
            servers.append(server)
        https_port, http_port = (s.server_address[1] for s in servers)
        if args.play_base == "loopback":
            state.play_base = "http://127.0.0.1:%d" % http_port
        elif args.play_base == "loopback-https":
            state.play_base = "https://127.0.0.1:%d" % https_port
        else:
            state.play_base = (args.play_base or "https://%s" % cat.HOSTS["video"][0]).rstrip("/")

        settings = settings_for(https_port, http_port, ca_file)
        for server in servers:
            server.settings = settings
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                             daemon=True).start()
            cleanup.callback(server.shutdown)
        exports = "".join("export %s=%s\n" % (k, _shell_quote(v)) for k, v in settings.items())
        sys.stdout.write(exports)
        sys.stdout.flush()
        if args.env_file:
            _write_file_atomically(args.env_file, exports)
        if args.ready_file:
            _write_file_atomically(args.ready_file, exports)
            cleanup.callback(lambda: os.path.exists(args.ready_file) and os.unlink(args.ready_file))
        while not stop.wait(0.5):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
