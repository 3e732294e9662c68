#!/usr/bin/python3
"""Scripted control-hub server for power stack tests.

Listens on 127.0.0.1 (a free port) and prints {"event": "listening", "port": N}. For the first
client that connects it prints {"event": "connected", "path": "/<client id>"}, then every
message received as one JSON text per line; every line read on stdin is sent to that client
as it is.
"""

import asyncio
import json
import sys

import websockets


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def main():
    client = asyncio.get_running_loop().create_future()

    async def serve(ws, path=None):
        emit({"event": "connected", "path": path if path is not None else getattr(ws, "path", "")})
        if not client.done():
            client.set_result(ws)
        async for message in ws:
            sys.stdout.write(message + "\n")
            sys.stdout.flush()

    async with websockets.serve(serve, "127.0.0.1", 0, ping_interval=None) as server:
        emit({"event": "listening", "port": server.sockets[0].getsockname()[1]})
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        ws = await client
        while True:
            line = await reader.readline()
            if not line:
                return
            await ws.send(line.decode().strip())


if __name__ == "__main__":
    asyncio.run(main())
