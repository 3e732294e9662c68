#!/usr/bin/python3
"""A local HTTP file server for the firmware download tests (Python's standard library).

Usage: file_server.py HOME_DIR
Listens on 127.0.0.1 on a free port, prints {"port": N} as one line, then one line
{"get": PATH, "status": CODE} per request, and serves the files of HOME_DIR until killed.
"/endless" answers with chunks of zeros and no declared length until the client stops reading
(at most 256 MB), then prints {"endless": BYTES_SENT}.
Stalled peers: "/trickle" answers 200 and then one byte every 2 s; "/silent" (and a PUT to any
path outside "/store/") reads the request and never answers. Each prints {"stalled": PATH} once
it holds the request, and {"gone": PATH} when the client has left.
"/short" announces 4096 bytes, sends 1000 and closes the connection.
"/paced/NAME" answers with the file NAME of HOME_DIR in PIECES (16) pieces, each sent slowly
(in 8 parts 15 ms apart) once a line arrives on standard input; prints {"paced": PATH} once the
header is out and {"piece": I} after each piece.
A PUT to "/store/NAME[?QUERY]" stores the body as HOME_DIR/store/NAME (the name decoded, a
plain file name only) and prints {"stored": NAME, "query": QUERY, "bytes": N}; while that
folder does not exist it answers 503 and prints {"refused": PATH}.
"""
import functools
import http.server
import json
import os
import sys
import time
import urllib.parse

PIECES = 16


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
        if not self.path.startswith("/store/"):
            return self.stall(False)
        path, _, query = self.path.partition("?")
        name = urllib.parse.unquote(path[len("/store/"):])
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        folder = os.path.join(self.directory, "store")
        if not os.path.isdir(folder):
            print(json.dumps({"refused": self.path}), flush=True)
            self.send_response(503)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name in ("", ".", "..") or "/" in name or "\0" in name:
            self.send_response(400)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(os.path.join(folder, name), "wb") as out:
            out.write(body)
        # Before the answer: a client that has its answer finds the line.
        print(json.dumps({"stored": name, "query": query, "bytes": len(body)}), flush=True)
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def paced(self):
        with open(os.path.join(self.directory, self.path[len("/paced/"):]), "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        print(json.dumps({"paced": self.path}), flush=True)
        size = -(-len(data) // PIECES)
        try:
            for i in range(PIECES):
                if not sys.stdin.readline():
                    break
                piece = data[i * size:(i + 1) * size]
                part = -(-len(piece) // 8)
                for j in range(0, len(piece), part):
                    self.wfile.write(piece[j:j + part])
                    self.wfile.flush()
                    time.sleep(0.015)
                print(json.dumps({"piece": i + 1}), flush=True)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def do_GET(self):
        if self.path in ("/trickle", "/silent"):
            return self.stall(self.path == "/trickle")
        if self.path.startswith("/paced/"):
            return self.paced()
        if self.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "4096")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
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
