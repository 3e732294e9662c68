#!/usr/bin/python3
"""A local HTTP file server for the firmware download tests (Python's standard library).

Usage: file_server.py HOME_DIR
Listens on 127.0.0.1 on a free port, prints {"port": N} as one line, then one line
{"get": PATH, "status": CODE} per request, and serves the files of HOME_DIR until killed.
"""
import functools
import http.server
import json
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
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
