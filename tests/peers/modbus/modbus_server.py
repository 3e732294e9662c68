#!/usr/bin/python3
"""Modbus test server on pymodbus (Debian's python3-pymodbus 3.0), over TCP or RTU.

    modbus_server.py --image FILE --tcp-port PORT        (0 picks a free port)
    modbus_server.py --image FILE --serial DEVICE [--baudrate 19200]

The image file has one register per line: "<slave> <H|I> <address> <value>" (H holding, I
input); '#' starts a comment. Only the listed addresses exist: a request for any other
address gets the IllegalAddress exception reply. Requests to a slave the image does not name
get no answer. Once serving, the server prints "READY <port>" (TCP) or "READY" (RTU).
"""
import argparse
import asyncio
import logging
import sys

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext, ModbusSparseDataBlock
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer


def load_image(path):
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
        contexts[slave] = ModbusSlaveContext(
            hr=ModbusSparseDataBlock(tables["H"] or {65535: 0}),
            ir=ModbusSparseDataBlock(tables["I"] or {65535: 0}),
            zero_mode=True,
        )
    return ModbusServerContext(slaves=contexts, single=False)


async def serve_tcp(context, port):
    server = ModbusTcpServer(context, framer=ModbusSocketFramer, address=("127.0.0.1", port),
                             allow_reuse_address=True, ignore_missing_slaves=True)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print("READY %d" % server.server.sockets[0].getsockname()[1], flush=True)
    await task


async def serve_serial(context, device, baudrate):
    server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=device, baudrate=baudrate,
                                bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True)
    await server.start()
    print("READY", flush=True)
    await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--image", required=True)
    parser.add_argument("--tcp-port", type=int)
    parser.add_argument("--serial")
    parser.add_argument("--baudrate", type=int, default=19200)
    args = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL, stream=sys.stderr)
    context = load_image(args.image)
    if args.serial:
        asyncio.run(serve_serial(context, args.serial, args.baudrate))
    else:
        asyncio.run(serve_tcp(context, args.tcp_port or 0))


if __name__ == "__main__":
    main()
