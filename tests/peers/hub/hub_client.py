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
secret unless given) for the time of the upgrade; --no-credential leaves it out. When the hub
refuses it as out of date and tells its time ("Dravon-Time", Unix milliseconds), the upgrade is
made once more for the hub's time. A refused upgrade prints {"event": "refused", "status": CODE}.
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


def authorization(secret, client_id, millis=None):
    """The Authorization header: "Bearer <ms>.<hex HMAC-SHA256 of '<client id>\\n<ms>'>"."""
    if secret is None:
        return {}
    if millis is None:
        millis = int(time.time() * 1000)
    digest = hmac.new(secret.encode(), f"{client_id}\n{millis}".encode(), hashlib.sha256).hexdigest()
    return {"Authorization": f"Bearer {millis}.{digest}"}


def hub_time(headers):
    """The hub's time from a refusal's headers, or None."""
    value = headers.get("Dravon-Time") if headers is not None else None
    return int(value) if value and value.isdigit() else None


def silent(url, client_id, headers, credential=None):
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
    head = response.split(b"\r\n\r\n")[0].decode(errors="replace").split("\r\n")
    if credential and " 401 " in head[0] + " ":
        fields = dict(line.split(": ", 1) for line in head[1:] if ": " in line)
        millis = hub_time(fields)
        if millis is not None:
            sock.close()
            return silent(url, client_id, credential(millis))
    emit({"event": "connected", "status": head[0]})
    while True:
        time.sleep(3600)


async def run(url, client_id, boot, headers, reencode=False, credential=None):
    try:
        ws = await websockets.connect(f"{url}/{client_id}", ping_interval=None,
                                      extra_headers=headers)
    except websockets.InvalidStatusCode as refused:
        millis = hub_time(getattr(refused, "headers", None))
        if credential and refused.status_code == 401 and millis is not None:
            return await run(url, client_id, boot, credential(millis), reencode)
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
    secret = None if args.no_credential else args.secret
    headers = authorization(secret, args.client_id)
    # One more upgrade for the hub's time, when it refuses ours.
    credential = (lambda millis: authorization(secret, args.client_id, millis)) if secret else None
    if args.silent:
        silent(args.url, args.client_id, headers, credential)
    else:
        asyncio.run(run(args.url, args.client_id, json.loads(args.boot), headers, args.reencode,
                        credential))


if __name__ == "__main__":
    main()
