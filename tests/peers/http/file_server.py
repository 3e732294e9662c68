#!/usr/bin/python3
"""A local HTTP file server for the firmware download tests (Python's standard library).

Usage: file_server.py HOME_DIR
Listens on 127.0.0.1 on a free port, prints {"port": N} as one line, then one line
{"get": PATH, "status": CODE} per request, and serves the files of HOME_DIR until killed.
"/endless" answers with chunks of zeros and no declared length until the client stops reading
(at most 256 MB), then prints {"endless": BYTES_SENT}.
Stalled peers: "/trickle" answers 200 and then one byte every 2 s; "/silent" (and a PUT to any
path) reads the request and never answers. Each prints {"stalled": PATH} once it holds the
request, and {"gone": PATH} when the client has left.
"""
import functools
import http.server
import json
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def stall(self, trickle):
        print(json.dumps({"stalled": self.path}), flush=True)
        if trickle:
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
        try:
            while True:
                if trickle:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(2)
                else:
                    # The client's end shows as a readable socket with nothing to read.
                    self.connection.settimeout(2)
                    try:
                        if self.connection.recv(65536) == b"":
                            break
                    except TimeoutError:
                        pass
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
        self.close_connection = True
        print(json.dumps({"gone": self.path}), flush=True)

    def do_PUT(self):
        self.stall(False)

    def do_GET(self):
        if self.path in ("/trickle", "/silent"):
            return self.stall(self.path == "/trickle")
        if self.path != "/endless":
            return super().do_GET()
        self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"0" * 65536
        sent = 0
        try:
            while sent < 256 * 1024 * 1024:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                sent += len(chunk)
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True
        print(json.dumps({"endless": sent}), flush=True)

    def log_request(self, code="-", size="-"):
        print(json.dumps({"get": self.path, "status": int(code) if str(code).isdigit() else 0}),
              flush=True)

    def log_message(self, format, *args):
        pass


def main():
    home = sys.argv[1]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=home))
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
