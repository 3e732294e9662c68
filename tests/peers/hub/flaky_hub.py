#!/usr/bin/python3
"""A control hub that accepts and drops, for link tests.

Listens on 127.0.0.1 (a free port) and prints {"event": "listening", "port": N}. Every client
that connects is announced with {"event": "connected", "path": "/<client id>"}; its first
message (the boot notification) is printed as it came, and then the connection is closed.
"""

import asyncio
import json
import sys

import websockets


def emit(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj)) + "\n")
    sys.stdout.flush()


async def main():
    async def serve(ws, path=None):
        emit({"event": "connected", "path": path if path is not None else getattr(ws, "path", "")})
        try:
            emit(await ws.recv())
        finally:
            await ws.close()
            emit({"event": "dropped"})

    async with websockets.serve(serve, "127.0.0.1", 0, ping_interval=None) as server:
        emit({"event": "listening", "port": server.sockets[0].getsockname()[1]})
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
