#!/usr/bin/python3
"""Scripted control-hub client for tests.

Connects to <url>/<client id>, sends the boot notification given as a JSON field map and then:
- prints every message it receives on stdout, one JSON text per line;
- sends every line it reads on stdin (a JSON message {"messageType", "payload", "isResponse"})
  as it is; the line "close" closes the connection and ends the script.
It prints {"event": "connected"} once the boot notification is out and {"event": "closed"}
when the connection ends.

With --reencode it prints each received message as Python's json module reads and writes it
(non-finite numbers come out as Infinity, -Infinity, NaN).

With --silent it only performs the WebSocket upgrade over a raw socket and then reads nothing
(it never answers a ping), until it is killed.

The upgrade carries the credential of the client id under --secret (the charger's default
secret unless given); --no-credential leaves it out. A refused upgrade prints
{"event": "refused", "status": CODE}.
"""

import argparse
import asyncio
import hashlib
import hmac
import json
import socket
import sys
import time
import urllib.parse

import websockets


def emit(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


DEFAULT_SECRET = "dravon-hub-default-secret"


def authorization(secret, client_id):
    if secret is None:
        return {}
    digest = hmac.new(secret.encode(), client_id.encode(), hashlib.sha256).hexdigest()
    return {"Authorization": "Bearer " + digest}


def silent(url, client_id, headers):
    parsed = urllib.parse.urlparse(url)
    sock = socket.create_connection((parsed.hostname, parsed.port), timeout=10)
    request = (
        f"GET /{client_id} HTTP/1.1\r\n"
        f"Host: {parsed.hostname}:{parsed.port}\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
        + "".join(f"{name}: {value}\r\n" for name, value in headers.items()) +
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
    )
    sock.sendall(request.encode())
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = sock.recv(1024)
        if not chunk:
            emit({"event": "closed"})
            return
        response += chunk
    emit({"event": "connected", "status": response.split(b"\r\n")[0].decode()})
    while True:
        time.sleep(3600)


async def run(url, client_id, boot, headers, reencode=False):
    try:
        ws = await websockets.connect(f"{url}/{client_id}", ping_interval=None,
                                      extra_headers=headers)
    except websockets.InvalidStatusCode as refused:
        emit({"event": "refused", "status": refused.status_code})
        return
    try:
        await ws.send(json.dumps({"messageType": "BootNotification", "payload": boot,
                                  "isResponse": False}))
        emit({"event": "connected"})
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

        async def forward_stdin():
            while True:
                line = await reader.readline()
                if not line or line.strip() == b"close":
                    await ws.close()
                    return
                await ws.send(line.decode().strip())

        sender = asyncio.ensure_future(forward_stdin())
        try:
            async for message in ws:
                emit(json.dumps(json.loads(message)) if reencode else message)
        except websockets.ConnectionClosed:
            pass
        sender.cancel()
    finally:
        await ws.close()
    emit({"event": "closed"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True, help="ws://127.0.0.1:<port>")
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--boot", default="{}", help="field map of the BootNotification")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--reencode", action="store_true")
    parser.add_argument("--secret", default=DEFAULT_SECRET)
    parser.add_argument("--no-credential", action="store_true")
    args = parser.parse_args()
    headers = authorization(None if args.no_credential else args.secret, args.client_id)
    if args.silent:
        silent(args.url, args.client_id, headers)
    else:
        asyncio.run(run(args.url, args.client_id, json.loads(args.boot), headers, args.reencode))


if __name__ == "__main__":
    main()
