#!/usr/bin/python3
"""Modbus test server on pymodbus (Debian's python3-pymodbus 3.0), over TCP or RTU.

    modbus_server.py --image FILE --tcp-port PORT [--host 127.0.0.1]   (port 0 picks a free one)
    modbus_server.py --image FILE --serial DEVICE [--baudrate 19200]

The image file has one register per line: "<slave> <H|I> <address> <value>" (H holding, I
input); '#' starts a comment. Only the listed addresses exist: a request for any other
address gets the IllegalAddress exception reply. Requests to a slave the image does not name
get no answer. Once serving, the server prints "READY <port>" (TCP) or "READY" (RTU).

While it serves, it reads commands from stdin, one a line:
    SET <slave> <H|I> <address> <value>    changes a register of the image; answered
                                           "SET <slave> <H|I> <address> <value>" once done
    MUTE <slave> | UNMUTE <slave>          the slave stops answering (keeping its registers)
                                           or answers again; answered with the command
Anything else is answered "ERROR <line>". Without a readable stdin the server only serves.

    --follow-energy ADDRESS:f|d:FILE     (repeatable) the holding registers at ADDRESS of every
                                         slave read as the big-endian float (f: 2 registers) or
                                         double (d: 4) in Wh that FILE holds at the time of the
                                         read, 0 while it holds none: a dev meter that counts
                                         what a simulated plug delivers
"""
import argparse
import asyncio
import logging
import os
import struct
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


class FollowingBlock(ModbusSparseDataBlock):
    """Holding registers of which some read the energy a file holds when they are read."""

    def __init__(self, values, follow):
        super().__init__(values)
        self.follow = follow

    def getValues(self, address, count=1):
        for start, kind, path in self.follow:
            words = 2 if kind == "f" else 4
            if start < address + count and address < start + words:
                try:
                    with open(path, encoding="utf-8") as energy:
                        wh = float(energy.read().strip())
                except (OSError, ValueError):
                    wh = 0.0
                super().setValues(start, list(struct.unpack(">%dH" % words, struct.pack(">" + kind, wh))))
        return super().getValues(address, count)


def parse_follow(text):
    address, kind, path = text.split(":", 2)
    if kind not in ("f", "d"):
        raise argparse.ArgumentTypeError("ADDRESS:f|d:FILE")
    return int(address), kind, path


def load_image(path, follow=()):
    slaves = {}
    with open(path, encoding="utf-8") as image:
        for line in image:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            slave, kind, address, value = line.split()
            tables = slaves.setdefault(int(slave), {"H": {}, "I": {}})
            tables[kind][int(address)] = int(value)
    contexts = {}
    for slave, tables in slaves.items():
        holding = tables["H"] or {65535: 0}
        contexts[slave] = ModbusSlaveContext(
            hr=FollowingBlock(holding, list(follow)) if follow else ModbusSparseDataBlock(holding),
            ir=ModbusSparseDataBlock(tables["I"] or {65535: 0}),
            zero_mode=True,
        )
    return ModbusServerContext(slaves=contexts, single=False)


MUTED = {}


def set_register(context, line):
    parts = line.split()
    if len(parts) == 2 and parts[0] in ("MUTE", "UNMUTE"):
        slave = int(parts[1])
        if parts[0] == "MUTE" and slave in context:
            MUTED[slave] = context[slave]
            del context[slave]
        elif parts[0] == "UNMUTE" and slave in MUTED:
            context[slave] = MUTED.pop(slave)
        return "%s %d" % (parts[0], slave)
    if len(parts) != 5 or parts[0] != "SET" or parts[2] not in ("H", "I"):
        return "ERROR " + line
    slave, kind, address, value = int(parts[1]), parts[2], int(parts[3]), int(parts[4])
    context[slave].setValues(3 if kind == "H" else 4, address, [value])
    return "SET %d %s %d %d" % (slave, kind, address, value)


def watch_stdin(context):
    """Applies the commands of stdin while the loop serves."""
    loop = asyncio.get_running_loop()
    fd = sys.stdin.fileno()
    pending = bytearray()

    def readable():
        chunk = os.read(fd, 4096)
        if not chunk:
            loop.remove_reader(fd)
            return
        pending.extend(chunk)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            text = line.decode("utf-8", "replace").strip()
            if text:
                try:
                    print(set_register(context, text), flush=True)
                except Exception as error:  # a bad command must not end the server
                    print("ERROR %s: %s" % (text, error), flush=True)

    try:
        loop.add_reader(fd, readable)
    except (OSError, ValueError):
        pass  # stdin is a file or /dev/null: nothing to watch


async def serve_tcp(context, host, port):
    server = ModbusTcpServer(context, framer=ModbusSocketFramer, address=(host, port),
                             allow_reuse_address=True, ignore_missing_slaves=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    watch_stdin(context)
    print("READY %d" % server.server.sockets[0].getsockname()[1], flush=True)
    await task


async def serve_serial(context, device, baudrate):
    server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=device, baudrate=baudrate,
                                bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True)
    await server.start()
    watch_stdin(context)
    print("READY", flush=True)
    await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--tcp-port", type=int)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--serial")
    parser.add_argument("--baudrate", type=int, default=19200)
    parser.add_argument("--follow-energy", type=parse_follow, action="append", default=[])
    args = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL, stream=sys.stderr)
    context = load_image(args.image, args.follow_energy)
    if args.serial:
        asyncio.run(serve_serial(context, args.serial, args.baudrate))
    else:
        asyncio.run(serve_tcp(context, args.host, args.tcp_port or 0))


if __name__ == "__main__":
    main()
