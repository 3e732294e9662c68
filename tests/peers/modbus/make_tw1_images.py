#!/usr/bin/python3
"""Writes the register image of the Tw1 cabinet bus and the values it decodes to, with
pymodbus's payload builder and decoder (run once; the tests only read the files):

    /usr/bin/python3 tests/peers/modbus/make_tw1_images.py tests/modbus/data

Reads <dir>/tw1_fields.json (per map: the slave ids and table it is served at, and its fields:
name, address, type, rule) and writes <dir>/tw1_image.txt (for modbus_server.py, big-endian
words) and <dir>/tw1_expected.json (per slave, table and field the published value, and the
utility board's temperatures as its hub hands them out). Lengths count bytes. Fields of a map
marked "served": false are served but not polled; their expected value is null.
"""
import json
import os
import struct
import sys

from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder

# The formatting rules: (factor, decimal places); Python's round() is half-even on the binary value.
RULES = {
    "TEMPERATURE_IN_C": (0.01, 2), "SPEED_IN_RPM": (None, 1), "PWM_IN_DUTY_CYCLE": (0.1, 1),
    "COLOR_IN_RGB": (None, 1), "IN_VOLT": (None, 2), "IN_AMPERE": (None, 2), "IN_WATT": (None, 2),
    "TRANSFORM_TO_WATT_HOUR": (1000, 2),
}


def sample(slave, index, field):
    kind, name = field["type"], field["name"]
    if name.startswith("temperature"):
        return [2345, -125, -32768, 32767][int(name[-1]) - 1]
    if name == "inclinometerStatus":
        return 0
    if kind == "U_INT_16BIT":
        if name.startswith("LED"):
            return [0, 128, 255, 300][index % 4]
        if name.startswith("pwm"):
            return [455, 0, 1000, 65535][int(name[-1]) - 1]
        return (slave * 100 + index * 37) % 65536
    if kind == "FLOAT_32BIT":
        sign = -1 if index % 4 == 1 else 1
        return sign * (slave * 10.0 + index * 1.2345 + 0.125)
    raise ValueError(kind)


def publish(value, rule):
    if rule is None:
        return value
    factor, digits = RULES[rule]
    return round(float(value * factor if factor else value), digits)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "tw1_fields.json"), encoding="utf-8") as f:
        maps = json.load(f)
    lines = ["# Tw1 cabinet bus image, byte order >, word order >"]
    expected = []
    for record in maps:
        for slave in record["slaves"]:
            builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Big)
            fields = record["fields"]
            for index, field in enumerate(fields):
                value = sample(slave, index, field)
                {"U_INT_16BIT": builder.add_16bit_uint, "INT_16BIT": builder.add_16bit_int,
                 "FLOAT_32BIT": builder.add_32bit_float}[field["type"]](value)
            registers = builder.to_registers()
            start = fields[0]["address"]
            for offset, word in enumerate(registers):
                lines.append("%d %s %d %d" % (slave, record["table"], start + offset, word))
            decoder = BinaryPayloadDecoder.fromRegisters(registers, byteorder=Endian.Big,
                                                         wordorder=Endian.Big)
            for field in fields:
                decoded = {"U_INT_16BIT": decoder.decode_16bit_uint,
                           "INT_16BIT": decoder.decode_16bit_int,
                           "FLOAT_32BIT": decoder.decode_32bit_float}[field["type"]]()
                expected.append({"slave": slave, "table": record["table"], "name": field["name"],
                                 "published": publish(decoded, field["rule"])})
    # Holding registers of the meters (passwordLock, password) that no range polls.
    for slave in (40, 50):
        lines += ["%d H %d %d" % (slave, a, slave + a) for a in (14, 15, 24, 25)]
    temperatures = [publish(v, "TEMPERATURE_IN_C") for v in [2345, -125, -32768, 32767]]
    temperatures = [{-327.68: -25.0, 327.67: 125.0}.get(t, t) for t in temperatures]
    with open(os.path.join(folder, "tw1_image.txt"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "tw1_expected.json"), "w", encoding="utf-8") as out:
        out.write('{"temperatures": %s,\n "registers": [\n' % json.dumps(temperatures))
        out.write(",\n".join("  " + json.dumps(e) for e in expected) + "\n]}\n")


if __name__ == "__main__":
    main()
