#!/usr/bin/env python3
"""Loopback HTTP and HTTPS server for the request-client tests.

Makes its own certificate authority and certificates in DIR, serves plain HTTP, HTTPS with
a certificate of that authority (names localhost, 127.0.0.1 and *.quavimo.test) and HTTPS
with a self-signed certificate nobody trusts, prints the ports as one line
"http=P https=P badtls=P ca=PATH" and records every request it receives as
DIR/requests/<path>.<seq>.txt: a line "conn=N sni=NAME port=P", then the request head as
received, then the body.

The plain server is also a proxy: it answers requests for absolute addresses itself and
tunnels CONNECT to its own loopback ports, so a test sees what the proxy and, behind the
tunnel, the destination received.
"""
import itertools
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
REQ_DIR = os.path.join(DIR, "requests")
os.makedirs(REQ_DIR, exist_ok=True)
seq = itertools.count(1)
conn_ids = itertools.count(1)
lock = threading.Lock()


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=DIR, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certs():
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Quavimo Test CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(DIR, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:*.quavimo.test\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
            "server.key", "-out", "server.csr")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
            "-keyout", "rogue.key", "-out", "rogue.pem")


CHARSET_TEXT = "\u4e2d\u6587\u5b57"  # three Chinese characters every tested set holds


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn_id = next(conn_ids)

    def log_message(self, *args):
        pass

    def record(self, body):
        path = urllib.parse.urlsplit(self.path).path if "://" in self.path else self.path
        name = path.split("?")[0].strip("/").replace("/", "_") or "root"
        if self.command == "CONNECT":
            name = "CONNECT"
        head = self.requestline + "\r\n" + "".join(
            f"{k}: {v}\r\n" for k, v in self.headers.items())
        sni = getattr(self.connection, "sni", "") if hasattr(self.connection, "sni") else ""
        with lock:
            n = next(seq)
        with open(os.path.join(REQ_DIR, f"{name}.{n:06d}.txt"), "wb") as f:
            f.write(f"conn={self.conn_id} sni={sni} port={self.server.server_port}\n".encode())
            f.write(head.encode("latin-1") + b"\r\n" + body)

    def reply(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = url.path.strip("/").split("/")
        kind = parts[0] if parts else ""
        if "://" in self.path and kind != "redirect":  # a request for a proxy
            return self.reply(200, b"proxied")
        if kind == "status":
            return self.reply(int(parts[1]), b"status body")
        if kind == "redirect":
            # One Location line per "to", its bytes exactly as percent-escaped (also empty,
            # not UTF-8, or several).
            code = int(query.get("code", "302"))
            to = [v for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True,
                                                       encoding="latin-1") if k == "to"]
            return self.reply(code, b"" if code == 304 else b"moved",
                              [("Location", v) for v in to])
        if kind == "headers":
            # One header line per "h" ("Name: value"), its bytes exactly as percent-escaped.
            lines = [v for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True,
                                                          encoding="latin-1") if k == "h"]
            return self.reply(200, b"h", [tuple(v.split(": ", 1)) for v in lines])
        if kind == "loop":
            return self.reply(302, b"again", [("Location", "/loop")])
        if kind == "chain":  # /chain/N: N redirects in a row, then an answer
            n = int(parts[1])
            if n == 0:
                return self.reply(200, b"end of chain")
            return self.reply(302, b"again", [("Location", "/chain/%d" % (n - 1))])
        if kind == "cookies":
            return self.reply(200, b"c", [("Set-Cookie", "a=1; Path=/; HttpOnly"),
                                         ("set-cookie", "b=2"), ("SET-COOKIE", "c=3;")])
        if kind == "charset":
            cs = parts[1]
            pad = int(query.get("at", "0"))
            quote = query.get("q", '"')
            head = (" " * pad + f"<html><head><meta http-equiv={quote}Content-Type{quote} "
                    f"content={quote}text/html; charset={cs}{quote}></head><body>")
            if "raw" in query:  # the text as given bytes, in hex
                text = bytes.fromhex(query["raw"])
                return self.reply(200, head.encode() + text + b"</body></html>")
            return self.reply(200, (head + CHARSET_TEXT + "</body></html>").encode(cs))
        if kind == "zero":
            return self.reply(200, b"ab\x00cd")
        if kind == "size":
            return self.reply(200, b"x" * int(parts[1]))
        if kind == "die":  # declares more than it sends, then closes
            self.send_response(200)
            self.send_header("Content-Length", query.get("declared", "100000"))
            self.end_headers()
            self.wfile.write(b"y" * int(query.get("sent", "3000")))
            self.wfile.flush()
            time.sleep(0.2)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "hang":
            time.sleep(float(query.get("s", "20")))
            self.close_connection = True
            return
        if kind == "slowbody":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            time.sleep(float(query.get("s", "20")))
            self.close_connection = True
            return
        return self.reply(200, b"hello " + url.path.encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_TRACE = do_HEAD = handle_any

    def do_CONNECT(self):
        self.record(b"")
        self.close_connection = True
        host, _, port = self.path.rpartition(":")
        if host not in ("localhost", "127.0.0.1") or not port.isdigit():
            return self.reply(403, b"no tunnels here")
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            return self.reply(502, b"no way there")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        with upstream:
            ends = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls:
            request.settimeout(10)
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            request.settimeout(None)
        super().finish_request(request, client_address)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(DIR, cert), os.path.join(DIR, key))

    def on_sni(sock, name, _ctx):
        sock.sni = name or ""
    ctx.sni_callback = on_sni
    return ctx


def serve(tls=None):
    srv = Server(("127.0.0.1", 0), Handler)
    srv.tls = tls
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


make_certs()
plain = serve()
good = serve(tls_context("server.pem", "server.key"))
bad = serve(tls_context("rogue.pem", "rogue.key"))
print(f"http={plain.server_port} https={good.server_port} badtls={bad.server_port} "
      f"ca={os.path.join(DIR, 'ca.pem')}", flush=True)
# Runs until its parent closes our stdin.
sys.stdin.read()
