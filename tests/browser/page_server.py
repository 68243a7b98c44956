#!/usr/bin/env python3
"""Serves a folder on loopback for the browser tests: prints "port=P" once ready and appends
every request path it receives to LOG (one line each, flushed). Ends when its standard input
closes."""
import functools
import os
import sys
import threading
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


def end_with_parent():
    # The test program holds our standard input open; when it ends, so do we.
    sys.stdin.buffer.read()
    os._exit(0)


threading.Thread(target=end_with_parent, daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=ROOT))
print("port=%d" % server.server_address[1], flush=True)
server.serve_forever()
