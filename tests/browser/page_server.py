#!/usr/bin/env python3
"""Serves a folder on loopback for the browser tests: prints "port=P" once ready and appends
every request path it receives to LOG (one line each, flushed)."""
import functools
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

ROOT, LOG = sys.argv[1], sys.argv[2]


class Handler(SimpleHTTPRequestHandler):
    def send_head(self):
        with open(LOG, "a") as f:
            f.write(self.path + "\n")
        return super().send_head()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=ROOT))
print("port=%d" % server.server_address[1], flush=True)
server.serve_forever()
