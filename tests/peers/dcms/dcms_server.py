#!/usr/bin/python3
"""Consumption-management server stand-in on python3-websockets (Debian 10.4).

    dcms_server.py --out FILE [--host 127.0.0.1] [--port 0]

Accepts WebSocket clients, appends every text message it receives as one line to FILE
(flushed at once) and answers nothing. Once listening it prints "READY <port>".
"""
import argparse
import asyncio
import sys

import websockets


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    out = open(args.out, "a", encoding="utf-8")

    async def handler(websocket, *_):
        async for message in websocket:
            if isinstance(message, str):
                out.write(message.replace("\n", " ") + "\n")
                out.flush()

    async with websockets.serve(handler, args.host, args.port) as server:
        port = server.sockets[0].getsockname()[1]
        print("READY %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
