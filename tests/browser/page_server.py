#!/usr/bin/env python3
"""Serves a folder on loopback for the browser tests: prints "port=P" once ready and appends
every request path it receives to LOG (one line each, flushed). Ends when its standard input
closes.

Besides plain files, any address may name what to answer in its query:
  file=NAME         the bytes of ROOT/NAME, whatever the path says
  type=T            its Content-Type (default application/octet-stream)
  disposition=D     a Content-Disposition header
  chunk=N&pause=S   the body in pieces of N bytes, S seconds apart (a slow server)
  status=N          its status (default 200)
  need=agent,cookie 403 unless the request names a User-Agent (agent) and carries the cookie
                    pass=1 (cookie)
  cookie=C          a Set-Cookie header C (also on a redirect)
  cookies=A;B       403 unless the request carries exactly one Cookie line, holding exactly the
                    cookies A and B in any order; empty: no Cookie line at all
  line=NAME:V       403 unless the request carries exactly one NAME header line whose value is V
                    byte for byte; NAME: with nothing after it: no NAME line at all (may repeat)
  cut=N             the body stops after N bytes and the connection closes (the Content-Length
                    still names the whole); with cuts=K only the first K requests of the address
                    are cut
  etag=E            a strong validator E: a request whose Range and If-Range match gets the rest
                    of the body from that offset (206)
and /redirect?to=ADDRESS answers 302 with that Location and a short page (host=NAME: on host
NAME, this port); with hops=N it takes N redirects to get there. The checks cookies= and line=
apply to it too, and
  hold=S            the redirect says Connection: close, names no length and keeps its
                    connection open after its page for S seconds, or until the client leaves
  hint=ADDRESS      an interim answer (103) with Location ADDRESS comes first"""
import functools
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT, LOG = sys.argv[1], sys.argv[2]
# Requests seen per address, for cuts=K.
seen = {}
seen_lock = threading.Lock()


class Handler(SimpleHTTPRequestHandler):
    def log_request_path(self):
        with open(LOG, "a") as f:
            f.write(self.path + "\n")

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True))
        if split.path == "/redirect" and "to" in query:
            self.log_request_path()
            if self.refused_headers(split.query, query):
                return
            hops = int(query.get("hops", "1"))
            if hops > 1:
                query["hops"] = str(hops - 1)
                location = "/redirect?" + urllib.parse.urlencode(query)
            else:
                # The bytes exactly as percent-escaped, raw UTF-8 too.
                location = dict(urllib.parse.parse_qsl(split.query, encoding="latin-1"))["to"]
                if "host" in query:
                    location = "http://%s:%d%s" % (query["host"], self.server.server_address[1],
                                                   location)
            if "hint" in query:
                self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLocation: %s\r\n\r\n"
                                 % query["hint"].encode("latin-1"))
            self.send_response(302)
            self.send_header("Location", location)
            if "cookie" in query:
                self.send_header("Set-Cookie", query["cookie"])
            # As most servers do: a page for a client that does not follow.
            body = b"<p>Moved</p>"
            self.send_header("Content-Type", "text/html")
            if "hold" in query:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            if "hold" in query:
                self.wfile.flush()
                self.hold_until_client_leaves(float(query["hold"]))
        elif "file" in query:
            self.log_request_path()
            if not self.refused_headers(split.query, query):
                self.send_named_file(query)
        else:
            super().do_GET()

    def hold_until_client_leaves(self, seconds):
        """Keeps the connection open, reading and dropping whatever comes, until the client closes
        it or `seconds` pass."""
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                readable, _, _ = select.select([self.connection], [], [],
                                               max(0.0, end - time.monotonic()))
                if readable and not self.connection.recv(4096):
                    return
        except OSError:
            pass  # reset by the client: gone too

    def refused_headers(self, raw_query, query):
        """Answers 403 when the request's header lines fail the cookies= or line= checks."""
        refused = False
        if "cookies" in query:
            lines = self.headers.get_all("Cookie") or []
            wanted = sorted(c for c in query["cookies"].split(";") if c)
            got = sorted(c.strip() for c in lines[0].split(";")) if len(lines) == 1 else None
            refused = bool(lines or wanted) and got != wanted
        # Latin-1 both sides: the header values as http.server decoded their bytes.
        items = urllib.parse.parse_qsl(raw_query, keep_blank_values=True, encoding="latin-1")
        for check in (v for k, v in items if k == "line"):
            name, _, value = check.partition(":")
            value = value.lstrip(" ")
            if (self.headers.get_all(name) or []) != ([value] if value else []):
                refused = True
        if refused:
            self.send_error(403)
        return refused

    def send_named_file(self, query):
        path = os.path.join(ROOT, os.path.basename(query["file"]))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        need = query.get("need", "").split(",")
        if ("agent" in need and not self.headers.get("User-Agent")) or (
                "cookie" in need and "pass=1" not in self.headers.get("Cookie", "")):
            self.send_error(403)
            return
        with open(path, "rb") as f:
            body = f.read()
        with seen_lock:
            seen[self.path] = seen.get(self.path, 0) + 1
            nth = seen[self.path]
        start = 0
        etag = '"%s"' % query["etag"] if "etag" in query else None
        ranged = self.headers.get("Range", "")
        if etag and ranged.startswith("bytes=") and self.headers.get("If-Range") == etag:
            start = min(int(ranged[6:].split("-")[0]), len(body))
        if etag:
            # Only an HTTP/1.1 answer is resumed by ranges.
            self.protocol_version = "HTTP/1.1"
        self.send_response(206 if start else int(query.get("status", "200")))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
        if etag:
            self.send_header("ETag", etag)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Connection", "close")
        if "cookie" in query:
            self.send_header("Set-Cookie", query["cookie"])
        self.send_header("Content-Type", query.get("type", "application/octet-stream"))
        if "disposition" in query:
            self.send_header("Content-Disposition", query["disposition"])
        self.send_header("Content-Length", str(len(body) - start))
        self.end_headers()
        end = len(body)
        if "cut" in query and nth <= int(query.get("cuts", nth)):
            end = min(start + int(query["cut"]), end)
            self.close_connection = True
        chunk = int(query.get("chunk", "0")) or len(body) or 1
        pause = float(query.get("pause", "0"))
        try:
            for at in range(start, end, chunk):
                self.wfile.write(body[at:min(at + chunk, end)])
                self.wfile.flush()
                if pause and at + chunk < end:
                    time.sleep(pause)
            if end < len(body):
                self.connection.shutdown(socket.SHUT_RDWR)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away: a cancelled download

    def send_head(self):
        self.log_request_path()
        return super().send_head()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def end_with_parent():
    # The test program holds our standard input open; when it ends, so do we.
    sys.stdin.buffer.read()
    os._exit(0)


threading.Thread(target=end_with_parent, daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=ROOT))
server.daemon_threads = True
print("port=%d" % server.server_address[1], flush=True)
server.serve_forever()
