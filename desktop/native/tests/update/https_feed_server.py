#!/usr/bin/python3
"""Serves a folder over HTTPS on loopback for the updater tests and benchmarks.

Usage: https_feed_server.py CERT KEY FOLDER. Prints the bound port on its first line.
"/to-http/NAME" answers with a redirect to plain http, which a client must not follow.
"/slow/NAME" announces NAME's length, then sends one byte every half second (a stalled peer).
"/short-first/NAME" announces NAME's length and sends its first 16,000 bytes in a record of their
own, as peers whose body starts in the headers' last record do (a body read by doubling a buffer
then doubles last just before 512 MiB); "/unsized/NAME" does the same without announcing the
length, so the end of the connection ends it.
"""
import http.server
import os
import shutil
import ssl
import sys
import time
from functools import partial


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/to-http/"):
            self.send_response(302)
            port = self.server.server_address[1]
            self.send_header("Location", f"http://127.0.0.1:{port}/{self.path[9:]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        for prefix, send in (("/slow/", self.trickle),
                             ("/short-first/", partial(self.short_first, announce=True)),
                             ("/unsized/", partial(self.short_first, announce=False))):
            if self.path.startswith(prefix):
                path = os.path.join(self.directory, self.path[len(prefix):])
                with open(path, "rb") as f:
                    try:
                        send(f, os.fstat(f.fileno()).st_size)
                    except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                        pass  # the client gave up
                return
        super().do_GET()

    def trickle(self, f, size):
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        while byte := f.read(1):
            self.wfile.write(byte)
            self.wfile.flush()
            time.sleep(0.5)

    def short_first(self, f, size, announce):
        self.send_response(200)
        if announce:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.write(f.read(16000))
        self.wfile.flush()
        shutil.copyfileobj(f, self.wfile)

    def log_message(self, *args):
        pass


def main():
    cert, key, folder = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), partial(Handler, directory=folder))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
