#!/usr/bin/python3
"""Writes the register images of the meter hubs' tests, all at unit 0 as the hubs address it,
and the values they decode to, with pymodbus's payload builder and decoder (run once after
make_quimber_image.py; the tests only read the files):

    /usr/bin/python3 tests/peers/modbus/make_hub_images.py tests/modbus/data

- selvane_image_<orders>.txt: the AC meter images of make_quimber_image.py moved to unit 0
  (they decode to quimber_expected.json).
- pirrow_image_<orders>.txt and pirrow_expected.json from pirrow_fields.json (the MID meter).
- hollin_image_bb.txt and hollin_expected.json from hollin_fields.json (the charger's own
  Modbus server).

Image lines are "<unit> H <address> <value>" for modbus_server.py; every image of one map
decodes to the same values.
"""
import json
import os
import sys

from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

ORDERS = {"bb": (Endian.Big, Endian.Big), "bl": (Endian.Big, Endian.Little)}
UNIT = 0
# Decimal places the meters' formatter publishes with (every other rule: 2).
DIGITS = {"IN_POWERFACTOR_COS_PHI": 3}
WORDS = {"U_INT_16BIT": 1, "U_INT_32BIT": 2, "U_INT_64BIT": 4, "FLOAT_32BIT": 2, "FLOAT_64BIT": 4}


def add(builder, kind, value):
    {"U_INT_16BIT": builder.add_16bit_uint, "U_INT_32BIT": builder.add_32bit_uint,
     "U_INT_64BIT": builder.add_64bit_uint, "FLOAT_32BIT": builder.add_32bit_float,
     "FLOAT_64BIT": builder.add_64bit_float}[kind](value)


def decode(decoder, kind):
    return {"U_INT_16BIT": decoder.decode_16bit_uint, "U_INT_32BIT": decoder.decode_32bit_uint,
            "U_INT_64BIT": decoder.decode_64bit_uint, "FLOAT_32BIT": decoder.decode_32bit_float,
            "FLOAT_64BIT": decoder.decode_64bit_float}[kind]()


def meter_sample(index, field):
    """Distinct values per field, so a value in the wrong field or phase shows."""
    kind, name = field["type"], field["name"]
    if kind == "U_INT_16BIT":
        return 40000 + index
    if kind == "U_INT_64BIT":
        return (1 << 60) + index
    if kind == "FLOAT_64BIT":
        return 123456789.125 + index * 1000.5
    if name.startswith("powerfactor"):
        return 0.98765
    if name == "frequency":
        return 49.985
    if name.startswith("voltage"):
        return 230.1 + index * 0.37
    if name.startswith("current"):
        return 10.5 + index * 1.13
    sign = -1 if index % 7 == 3 else 1
    return sign * (1000.0 + index * 101.337)


def server_sample(index, field):
    kind = field["type"]
    if kind == "U_INT_16BIT":
        return 1 + index % 9
    if kind == "U_INT_32BIT":
        return 3000000000 + index
    if kind == "U_INT_64BIT":
        return (1 << 48) + index
    if kind == "FLOAT_64BIT":
        return 1234567.25 + index
    sign = -1 if index % 11 == 5 else 1
    return sign * (11.0 + index * 3.1)


def write_image(path, comment, blocks):
    with open(path, "w", encoding="utf-8") as out:
        out.write("# %s\n" % comment)
        for start, registers in blocks:
            for offset, word in enumerate(registers):
                out.write("%d H %d %d\n" % (UNIT, start + offset, word))


def blocks_of(fields):
    """Runs of fields without a gap between them: [(first address, [fields])]."""
    runs = []
    for field in fields:
        if runs and runs[-1][1][-1]["address"] + WORDS[runs[-1][1][-1]["type"]] == field["address"]:
            runs[-1][1].append(field)
        else:
            runs.append((field["address"], [field]))
    return runs


def make(folder, name, sample, orders):
    with open(os.path.join(folder, "%s_fields.json" % name), encoding="utf-8") as f:
        fields = json.load(f)
    values = [sample(i, field) for i, field in enumerate(fields)]
    by_name = dict(zip((f["name"] for f in fields), values))
    expected = None
    for suffix in orders:
        byteorder, wordorder = ORDERS[suffix]
        blocks = []
        decoded = []
        for start, run in blocks_of(fields):
            builder = BinaryPayloadBuilder(byteorder=byteorder, wordorder=wordorder)
            for field in run:
                add(builder, field["type"], by_name[field["name"]])
            registers = builder.to_registers()
            blocks.append((start, registers))
            decoder = BinaryPayloadDecoder.fromRegisters(registers, byteorder=byteorder,
                                                         wordorder=wordorder)
            decoded += [decode(decoder, field["type"]) for field in run]
        write_image(os.path.join(folder, "%s_image_%s.txt" % (name, suffix)),
                    "%s image, byte order %s, word order %s" % (name, byteorder, wordorder), blocks)
        if expected is None:
            expected = decoded
        assert decoded == expected
    result = []
    for field, value in zip(fields, expected):
        published = value if field["format"] is None else round(value, DIGITS.get(field["format"], 2))
        result.append({"name": field["name"], "decoded": value, "published": published})
    with open(os.path.join(folder, "%s_expected.json" % name), "w", encoding="utf-8") as out:
        out.write("[\n" + ",\n".join("  " + json.dumps(r) for r in result) + "\n]\n")


def move_to_unit(source, target):
    with open(source, encoding="utf-8") as image, open(target, "w", encoding="utf-8") as out:
        for line in image:
            content = line.split("#", 1)[0].split()
            if not content:
                out.write(line)
                continue
            out.write("%d %s\n" % (UNIT, " ".join(content[1:])))


def main():
    folder = sys.argv[1]
    for suffix in ORDERS:
        move_to_unit(os.path.join(folder, "quimber_image_%s.txt" % suffix),
                     os.path.join(folder, "selvane_image_%s.txt" % suffix))
    make(folder, "pirrow", meter_sample, ["bb", "bl"])
    make(folder, "hollin", server_sample, ["bb"])


if __name__ == "__main__":
    main()
