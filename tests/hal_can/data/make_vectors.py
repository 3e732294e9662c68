#!/usr/bin/python3
"""Writes the DBC coding vectors of the CAN reader tests with python3-canmatrix as the
independent peer: for each case the raw values from Signal.phys2raw(Decimal), the bytes from
Frame.encode, and the physical values canmatrix decodes from those bytes.

    /usr/bin/python3 tests/hal_can/data/make_vectors.py > tests/hal_can/data/vectors.json

Values are exact multiples of each signal's factor (canmatrix truncates the quotient)."""
import decimal
import json
import logging
import os
import sys

logging.disable(logging.CRITICAL)
import canmatrix.formats  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

CASES = {
    "data/INFY_REG.dbc": [
        ("RESPONSE_VOLTAGE_CURRENT", {"OUTPUT_VOLTAGE": "400.35", "OUTPUT_CURRENT": "-12.35"}),
        ("RESPONSE_VOLTAGE_CURRENT", {"OUTPUT_VOLTAGE": "999.999", "OUTPUT_CURRENT": "100"}),
        ("RESPONSE_VOLTAGE_CURRENT", {"OUTPUT_VOLTAGE": "0", "OUTPUT_CURRENT": "-100"}),
        ("COMMAND_SET_VOLTAGE_CURRENT", {"OUTPUT_VOLTAGE": "150", "OUTPUT_CURRENT": "0"}),
        ("COMMAND_SET_VOLTAGE_CURRENT", {"OUTPUT_VOLTAGE": "400.25", "OUTPUT_CURRENT": "-0.001"}),
        ("RESPONSE_INPUT_VOLTAGE", {"V_AB": "399", "V_BC": "401", "V_CA": "400.5"}),
        ("RESPONSE_AVAILABLE_CURRENT", {"V_EXTERN": "400", "I_AVAILABLE": "30.5"}),
        ("RESPONSE_MODEL_SPECIFICATION",
         {"V_OUT_MAX": "1000", "V_OUT_MIN": "150", "I_OUT_MAX": "40", "RATED_OUTPUT_POWER": "20000"}),
        ("RESPONSE_TEMPERATURE_ERROR_INFO",
         {"AMBIENT_TEMPERATURE": "-40", "MODULE_FAULT": "1", "OUTPUT_SHORT": "1", "MODULE_OFF_STATE": "1"}),
        ("RESPONSE_TEMPERATURE_ERROR_INFO", {"AMBIENT_TEMPERATURE": "25", "MODULE_ID_REPETITION": "1"}),
        ("RESPONSE_TEMPERATURE_FAN_SPEED", {"MSG_TAG": "4359", "MSG": "25.25"}),
        ("RESPONSE_TEMPERATURE_FAN_SPEED", {"MSG_TAG": "4360", "MSG": "-5.04"}),
        ("RESPONSE_TEMPERATURE_FAN_SPEED", {"MSG_TAG": "4609", "MSG": "1499.7"}),
        ("RESPONSE_VERSION_INFO", {"SW_VERSION": "65536", "PFC_SW_VERSION": "515", "HW_VERSION": "6661"}),
        ("RESPONSE_BARCODE", {"BARCODE": "1234567890123", "BARCODE_VERSION": "3"}),
        ("COMMAND_WALK_IN", {"ENABLED": "1", "WALK_IN_TIME": "12.5"}),
        ("COMMAND_POWER_ON_OFF", {"POWER_OFF": "1"}),
        ("REQUEST_TEMPERATURE_FAN_SPEED", {"MSG_TAG": "4609"}),
        ("REQUEST_VOLTAGE_CURRENT", {}),
        ("RESPONSE_SET_VOLTAGE_CURRENT_ACK", {"MODE": "2"}),
    ],
    "tests/hal_can/data/reader_cases.dbc": [
        ("STD_INTEL", {"TEMP": "-1044", "SPEED": "262143.75", "FLAG": "1", "WIDE": "-8388608"}),
        ("STD_INTEL", {"TEMP": "1003.5", "SPEED": "0.25", "FLAG": "0", "WIDE": "8388607"}),
        ("STD_INTEL", {"TEMP": "21.5", "SPEED": "1500", "WIDE": "-1"}),
        ("STD_MOTOROLA", {"ODD": "1023", "NEG": "-39.46", "FULL": "16777215"}),
        ("STD_MOTOROLA", {"ODD": "513", "NEG": "42.45", "FULL": "1193046"}),
        ("STD_MOTOROLA", {"ODD": "0", "NEG": "1.5", "FULL": "0"}),
        ("EXT_MIXED", {"ALL64": "18446744073709551615"}),
        ("EXT_MIXED", {"ALL64": "81985529216486895"}),
        ("EXT_LOW", {"SMALL": "-32768"}),
        ("EXT_LOW", {"SMALL": "4660"}),
    ],
}


def main():
    out = []
    for dbc, cases in CASES.items():
        db = canmatrix.formats.loadp_flat(os.path.join(ROOT, dbc))
        for name, values in cases:
            frame = db.frame_by_name(name)
            raw = {s: frame.signal_by_name(s).phys2raw(decimal.Decimal(v)) for s, v in values.items()}
            data = bytes(frame.encode(raw))
            decoded = frame.decode(data)
            out.append({
                "dbc": dbc,
                "message": name,
                "frameId": frame.arbitration_id.id,
                "extended": bool(frame.arbitration_id.extended),
                "values": values,
                "raw": {s: int(r) for s, r in raw.items()},
                "data": data.hex(),
                "decoded": {s: str(d.phys_value) for s, d in decoded.items()},
            })
    json.dump(out, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
