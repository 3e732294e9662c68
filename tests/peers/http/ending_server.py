#!/usr/bin/python3
"""An HTTP peer that ends its answers in every way a connection can end (standard library only).

Usage: ending_server.py [CERT KEY]   (with a certificate and key: HTTPS, else plain HTTP)
Listens on 127.0.0.1 on a free port, prints {"port": N} as one line, then serves each
connection on a thread of its own. Every answer is 200 with a body of 'x' bytes:
  /close-4096      no declared length, 4096 bytes, then the close (TLS: close_notify first)
  /cut-1000        no declared length, 1000 bytes, then the TCP close without close_notify
  /reset-1000      no declared length, 1000 bytes, then a reset
  /chunked-4096    chunked, 4096 bytes and the last chunk, then the close
  /chunked-cut     chunked, one chunk of 1000 bytes without the last chunk, then the close
  /length-cut      Content-Length 4096, 1000 bytes, then the close
"""
import json
import socket
import ssl
import struct
import sys
import threading


def serve(raw, context):
    conn = raw
    try:
        if context:
            conn = context.wrap_socket(raw, server_side=True)
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        path = request.split(b" ", 2)[1].decode()
        head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n"
        if path == "/close-4096":
            conn.sendall(head + b"\r\n" + b"x" * 4096)
        elif path in ("/cut-1000", "/reset-1000"):
            conn.sendall(head + b"\r\n" + b"x" * 1000)
        elif path == "/chunked-4096":
            conn.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n" +
                         b"1000\r\n" + b"x" * 4096 + b"\r\n0\r\n\r\n")
        elif path == "/chunked-cut":
            conn.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + b"x" * 1000 +
                         b"\r\n")
        elif path == "/length-cut":
            conn.sendall(head + b"Content-Length: 4096\r\n\r\n" + b"x" * 1000)
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        if path == "/reset-1000":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif context and path != "/cut-1000":
            conn = conn.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    context = None
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(json.dumps({"port": listener.getsockname()[1]}), flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()


if __name__ == "__main__":
    main()
