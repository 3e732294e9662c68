#!/usr/bin/python3
"""A Modbus TCP peer that answers out of order, to show that a client matches answers to its
requests by transaction id.

    reorder_server.py [--silent] [--unit-offset N]

Reads holding-register requests and answers them in pairs, the second request of each pair
first; register i of an answer holds the value address + i. With --silent it reads requests
and never answers; with --unit-offset its answers name the unit id of the request plus N (a
gateway that mixes up its devices). Prints "READY <port>" once listening on 127.0.0.1.
"""
import argparse
import asyncio
import struct


async def handle(reader, writer, silent, unit_offset):
    pending = []
    try:
        while True:
            header = await reader.readexactly(7)
            tid, _, length, unit = struct.unpack(">HHHB", header)
            pdu = await reader.readexactly(length - 1)
            if silent:
                continue
            function, address, count = struct.unpack(">BHH", pdu[:5])
            data = b"".join(struct.pack(">H", (address + i) & 0xFFFF) for i in range(count))
            answer = struct.pack(">BB", function, len(data)) + data
            answered = (unit + unit_offset) & 0xFF
            pending.append(struct.pack(">HHHB", tid, 0, len(answer) + 1, answered) + answer)
            if len(pending) == 2:
                for frame in reversed(pending):
                    writer.write(frame)
                await writer.drain()
                pending.clear()
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--unit-offset", type=int, default=0)
    args = parser.parse_args()
    server = await asyncio.start_server(lambda r, w: handle(r, w, args.silent, args.unit_offset),
                                        "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
