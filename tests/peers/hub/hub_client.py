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
"""

import argparse
import asyncio
import json
import socket
import sys
import time
import urllib.parse

import websockets


def emit(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


def silent(url, client_id):
    parsed = urllib.parse.urlparse(url)
    sock = socket.create_connection((parsed.hostname, parsed.port), timeout=10)
    request = (
        f"GET /{client_id} HTTP/1.1\r\n"
        f"Host: {parsed.hostname}:{parsed.port}\r\n"
        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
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


async def run(url, client_id, boot, reencode=False):
    async with websockets.connect(f"{url}/{client_id}", ping_interval=None) as ws:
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
    emit({"event": "closed"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True, help="ws://127.0.0.1:<port>")
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--boot", default="{}", help="field map of the BootNotification")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--reencode", action="store_true")
    args = parser.parse_args()
    if args.silent:
        silent(args.url, args.client_id)
    else:
        asyncio.run(run(args.url, args.client_id, json.loads(args.boot), args.reencode))


if __name__ == "__main__":
    main()
