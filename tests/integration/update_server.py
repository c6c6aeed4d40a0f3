#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the update-check tests.

It makes a test certificate authority and a server certificate for 127.0.0.1 (also named
localhost: Wine matches a host only against the certificate's DNS names)
with openssl, then serves:
  /files/<name>          the file <dir>/files/<name> (written by the test)
  /status/<code>         that status, with a valid manifest as body
  /redirect/<n>/<rest>   n redirects in a row (n >= 1), the last to /<rest>
  /to-http               a redirect to a plain-http address
  /ua                    a manifest whose one note is the User-Agent received
  /big                   a 300 KiB body
  /slow                  a manifest sent in pieces, 0.25 s apart
  /stall                 headers and a few bytes, then nothing
  /trickle               a manifest one byte every 0.1 s, for about a minute
  /quit                  ends the server
A second port accepts connections but never answers, a third is closed.
When ready it writes <dir>/ready.json. It ends by itself after --lifetime s.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import threading
import time

MANIFEST = {"vazizivivize": {"version": "9.0.0", "notes": "n", "url": "https://o.test/"}}


def make_certificates(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Orvel Test Authority",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    files_dir = ""

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        path = self.path
        parts = path.strip("/").split("/")
        if parts[0] == "files" and len(parts) == 2:
            try:
                with open(os.path.join(self.files_dir, parts[1]), "rb") as f:
                    self.send_body(200, f.read())
            except OSError:
                self.send_body(404, b"missing", "text/plain")
        elif parts[0] == "status" and len(parts) == 2:
            self.send_body(int(parts[1]), json.dumps(MANIFEST).encode())
        elif parts[0] == "redirect" and len(parts) >= 3:
            n = int(parts[1])
            rest = "/".join(parts[2:])
            self.redirect(f"/redirect/{n - 1}/{rest}" if n > 1 else "/" + rest)
        elif parts[0] == "to-http":
            host, port = self.server.server_address[:2]
            self.redirect(f"http://{host}:{port}/files/newer.json")
        elif parts[0] == "ua":
            entry = dict(MANIFEST["vazizivivize"], notes=self.headers.get("User-Agent", ""))
            self.send_body(200, json.dumps({"vazizivivize": entry}).encode())
        elif parts[0] == "big":
            head = json.dumps(MANIFEST)[:-1] + ', "pad": "'
            body = head + "x" * (300 * 1024 - len(head) - 2) + '"}'
            self.send_body(200, body.encode())
        elif parts[0] == "slow":
            body = json.dumps(MANIFEST).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            pieces = 10
            step = (len(body) + pieces - 1) // pieces
            for i in range(0, len(body), step):
                time.sleep(0.25)
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
        elif parts[0] == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"vazizivivize": ')
            self.wfile.flush()
            time.sleep(60)
        elif parts[0] == "trickle":
            body = (json.dumps(MANIFEST)[:-1] + ', "pad": "' + "x" * 600 + '"}').encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            try:
                for i in range(len(body)):
                    time.sleep(0.1)
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            except OSError:
                pass  # the client gave up
        elif parts[0] == "quit":
            self.send_body(200, b"{}")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self.send_body(404, b"unknown", "text/plain")


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        sock, address = super().get_request()
        # The handshake runs on the handler's thread, so a stalled client
        # holds up no one else.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(os.path.join(d, "files"), exist_ok=True)
    make_certificates(d)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
    Handler.files_dir = os.path.join(d, "files")
    TlsServer.context = context
    server = TlsServer(("127.0.0.1", 0), Handler)

    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)  # connections complete in the kernel and are never served

    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()

    ready = {"port": server.server_address[1], "silent_port": silent.getsockname()[1],
             "closed_port": closed_port, "ca": os.path.join(d, "ca.pem")}
    with open(os.path.join(d, "ready.tmp"), "w") as f:
        json.dump(ready, f)
    os.replace(os.path.join(d, "ready.tmp"), os.path.join(d, "ready.json"))

    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
