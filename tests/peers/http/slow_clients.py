#!/usr/bin/python3
"""Slow HTTP clients for the connection-limit tests (Python's standard library).

Usage: slow_clients.py PORT COUNT BODY_BYTES [--wait]
With --wait it first waits for a line on stdin. Opens COUNT connections to 127.0.0.1:PORT one after the other; on each it sends a POST header
announcing 1000000 body bytes and BODY_BYTES of them, then leaves the request unfinished. Prints
{"opened": COUNT, "closed": N} once all are open (N: those the server had already closed), and
holds the connections until killed.
"""
import json
import socket
import sys
import time


def main():
    port, count, body = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    if "--wait" in sys.argv[4:]:
        sys.stdin.readline()
    head = (b"POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/octet-stream\r\nContent-Length: 1000000\r\n\r\n")
    chunk = b"x" * body
    held = []
    closed = 0
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            sock.sendall(head + chunk)
        except OSError:
            closed += 1
        held.append(sock)
    print(json.dumps({"opened": count, "closed": closed}), flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
