#!/usr/bin/python3
"""Writes the payload coding golden vectors (tests/modbus/data/payload_vectors.json).

Run once with Debian's python3-pymodbus; the C++ tests only read the file:
    /usr/bin/python3 tests/peers/modbus/make_payload_vectors.py > tests/modbus/data/payload_vectors.json
"""
import json
import sys

import pymodbus
from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

ORDERS = [("big", Endian.Big), ("little", Endian.Little)]

ADD = {
    "bits": "add_bits", "uint_8bit": "add_8bit_uint", "uint_16bit": "add_16bit_uint",
    "uint_32bit": "add_32bit_uint", "uint_64bit": "add_64bit_uint", "int_8bit": "add_8bit_int",
    "int_16bit": "add_16bit_int", "int_32bit": "add_32bit_int", "int_64bit": "add_64bit_int",
    "float_16bit": "add_16bit_float", "float_32bit": "add_32bit_float",
    "float_64bit": "add_64bit_float", "string": "add_string", "bytes": "add_string",
}
DECODE = {
    "bits": "decode_bits", "uint_8bit": "decode_8bit_uint", "uint_16bit": "decode_16bit_uint",
    "uint_32bit": "decode_32bit_uint", "uint_64bit": "decode_64bit_uint",
    "int_8bit": "decode_8bit_int", "int_16bit": "decode_16bit_int",
    "int_32bit": "decode_32bit_int", "int_64bit": "decode_64bit_int",
    "float_16bit": "decode_16bit_float", "float_32bit": "decode_32bit_float",
    "float_64bit": "decode_64bit_float", "string": "decode_string", "bytes": "decode_string",
}

VALUES = {
    "bits": [[True], [True, False, True, True, False, False, False, False, True]],
    "uint_8bit": [0, 0x7F, 0xA5, 255],
    "uint_16bit": [0, 0x1234, 65535],
    "uint_32bit": [0, 0x12345678, 4294967295],
    "uint_64bit": [0x0123456789ABCDEF, 2**64 - 1],
    "int_8bit": [-128, -1, 127],
    "int_16bit": [-32768, -2, 0x1234],
    "int_32bit": [-2147483648, -2, 0x12345678],
    "int_64bit": [-(2**63), -2, 0x0123456789ABCDEF],
    "float_16bit": [1.5, -0.000123, 65504.0, 0.1, 6e-08, 0.0],
    "float_32bit": [230.1, -1.5e-07, 3.4e38, 1.0],
    "float_64bit": [230.1, -1e300, 5e-324],
    "string": ["AB", "ABC", "Z\u00e4hler"],
    "bytes": [b"\x41\x42\x00", b"\x00\xff\x10\x20"],
}

# Several values appended to one builder: odd byte counts shift what follows.
SEQUENCES = [
    [("uint_8bit", 0x01), ("uint_16bit", 0x1234), ("float_32bit", 1.5), ("string", "xyz")],
    [("int_16bit", -5), ("uint_64bit", 0x1122334455667788), ("uint_8bit", 0xEE)],
]


def encode_value(kind, value):
    if kind == "bytes":
        return {"hex": value.hex()}
    return value


def decoded_value(kind, decoder, value):
    method = getattr(decoder, DECODE[kind])
    if kind in ("string", "bytes"):
        size = len(value.encode() if isinstance(value, str) else value)
        return {"hex": method(size).hex()}
    if kind == "bits":
        groups = []
        for _ in range((len(value) + 7) // 8):
            groups.append(method())
        return groups
    return method()


def case(items, byteorder, wordorder):
    builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
    for kind, value in items:
        getattr(builder, ADD[kind])(value)
    registers = builder.to_registers()
    decoder = BinaryPayloadDecoder.fromRegisters(registers, byteorder=byteorder, wordorder=wordorder)
    return registers, [decoded_value(kind, decoder, value) for kind, value in items]


def main():
    out = {"generator": "pymodbus " + pymodbus.__version__, "cases": [], "sequences": []}
    for bname, border in ORDERS:
        for wname, worder in ORDERS:
            for kind, values in VALUES.items():
                for value in values:
                    registers, decoded = case([(kind, value)], border, worder)
                    out["cases"].append({
                        "type": kind, "byteOrder": bname, "wordOrder": wname,
                        "value": encode_value(kind, value), "registers": registers,
                        "decoded": decoded[0],
                    })
            for items in SEQUENCES:
                registers, decoded = case(items, border, worder)
                out["sequences"].append({
                    "byteOrder": bname, "wordOrder": wname,
                    "items": [{"type": k, "value": encode_value(k, v)} for k, v in items],
                    "registers": registers, "decoded": decoded,
                })
    # One case per line keeps the file readable and its diffs small.
    sys.stdout.write('{"generator": %s,\n' % json.dumps(out["generator"]))
    for key in ("cases", "sequences"):
        sys.stdout.write(' "%s": [\n' % key)
        sys.stdout.write(",\n".join("  " + json.dumps(c) for c in out[key]))
        sys.stdout.write("\n ]%s\n" % ("," if key == "cases" else ""))
    sys.stdout.write("}\n")


if __name__ == "__main__":
    main()
