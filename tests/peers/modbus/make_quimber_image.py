#!/usr/bin/python3
"""Writes register images of the AC meter and the values they decode to, with pymodbus's
payload builder and decoder (run once; the tests only read the files):

    /usr/bin/python3 tests/peers/modbus/make_quimber_image.py tests/modbus/data

Reads <dir>/quimber_fields.json (the meter's fields: name, address, type, format) and writes
<dir>/quimber_image_<orders>.txt (slave 1, holding registers, for modbus_server.py and
libmodbus_server) and <dir>/quimber_expected.json (per field the decoded and the published
value; every image decodes to the same values).
"""
import json
import os
import sys

from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

ORDERS = {"bb": (Endian.Big, Endian.Big), "bl": (Endian.Big, Endian.Little)}
SLAVE = 1
# Decimal places the meter's formatter publishes with.
DIGITS = {"IN_POWERFACTOR_COS_PHI": 3}


def sample(index, field):
    if field["type"] == "U_INT_32BIT":
        return 4000000000 + index
    if field["type"] == "FLOAT_64BIT":
        return 12345.678901234
    name = field["name"]
    if name.startswith("powerfactor"):
        return 0.98765 - index * 0.001
    if name == "frequency":
        return 49.985
    if name.startswith("voltage"):
        return 230.1 + index * 0.37
    sign = -1 if index % 5 == 0 else 1
    return sign * (1000.0 + index * 101.337)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "quimber_fields.json"), encoding="utf-8") as f:
        fields = json.load(f)
    values = [sample(i, field) for i, field in enumerate(fields)]
    expected = None
    for suffix, (byteorder, wordorder) in ORDERS.items():
        builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
        for field, value in zip(fields, values):
            {"FLOAT_32BIT": builder.add_32bit_float, "U_INT_32BIT": builder.add_32bit_uint,
             "FLOAT_64BIT": builder.add_64bit_float}[field["type"]](value)
        registers = builder.to_registers()
        start = fields[0]["address"]
        with open(os.path.join(folder, "quimber_image_%s.txt" % suffix), "w", encoding="utf-8") as out:
            out.write("# AC meter image, byte order %s, word order %s\n" % (byteorder, wordorder))
            for offset, word in enumerate(registers):
                out.write("%d H %d %d\n" % (SLAVE, start + offset, word))
        decoder = BinaryPayloadDecoder.fromRegisters(registers, byteorder=byteorder, wordorder=wordorder)
        decoded = []
        for field in fields:
            decoded.append({"FLOAT_32BIT": decoder.decode_32bit_float, "U_INT_32BIT": decoder.decode_32bit_uint,
                            "FLOAT_64BIT": decoder.decode_64bit_float}[field["type"]]())
        if expected is None:
            expected = decoded
        assert decoded == expected
    result = []
    for field, value in zip(fields, expected):
        published = value if field["format"] is None else round(value, DIGITS.get(field["format"], 2))
        result.append({"name": field["name"], "decoded": value, "published": published})
    with open(os.path.join(folder, "quimber_expected.json"), "w", encoding="utf-8") as out:
        out.write("[\n" + ",\n".join("  " + json.dumps(r) for r in result) + "\n]\n")


if __name__ == "__main__":
    main()
