#!/usr/bin/env python3
"""Writes the expected outputs of the py text, rounding, parsing and JSON dump tests.

Run once by hand (python3 generate.py) when cases are added; the tests only read the files.
Floats travel as their IEEE bit patterns (hex) so nothing is lost on the way.
"""
import json
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def write(name, rows):
    with open(os.path.join(HERE, name), "w", encoding="ascii") as f:
        json.dump(rows, f, indent=1, ensure_ascii=True)
        f.write("\n")


rng = random.Random(20240611)

# --- float repr -------------------------------------------------------------------------------
floats = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.1 + 0.2, 0.3, 1 / 3, 2 / 3, 1.5, 100.0, 123.456, -123.456,
    1e16, 1e16 - 2, 9999999999999998.0, 1e15, 1.234e15, 1.2345678901234567e16, 123456789012345678.0,
    1e17, 1e22, 1e23, 1e100, 1e300, 1.7976931348623157e308, 2.2250738585072014e-308, 5e-324,
    1e-4, 0.0001, 0.00012, 1e-5, 0.00001234, 1.5e-5, 9.999999999999999e-5, 1e-7, 1e-300,
    float("inf"), float("-inf"), float("nan"), 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 63, 2.0 ** 64,
    4.35, 2.675, 0.5, 1e-10, 12345.678, 3.141592653589793, 2.718281828459045, 1e21, 1e20,
    999999999999999.9, 9999999999999999.0, 0.001, 0.01, 230.0, 16.1, 5e-5, 50.0, 7.0e-3,
]
for _ in range(400):
    x = from_bits(rng.getrandbits(64))
    if math.isfinite(x):
        floats.append(x)
for _ in range(300):
    # short decimals of all magnitudes, the common case in texts
    x = float("%de%d" % (rng.randint(1, 99999), rng.randint(-25, 25)))
    floats.append(x if rng.random() < 0.5 else -x)
for _ in range(200):
    floats.append(rng.uniform(-1000, 1000))
write("float_repr.json", [{"bits": bits(x), "repr": repr(x)} for x in floats])

# --- round(x, n) ------------------------------------------------------------------------------
round_cases = [
    (2.675, 2), (0.5, 0), (1.5, 0), (2.5, 0), (-0.5, 0), (-1.5, 0), (-2.5, 0), (-0.4, 0), (0.4, 0),
    (0.125, 2), (0.375, 2), (1.005, 2), (1.0049999999999999, 2), (2.5, 1), (1234.5, -1),
    (1235.0, -1), (1245.0, -1), (5.0, -1), (15.0, -1), (25.0, -1), (-25.0, -1), (149.0, -2),
    (150.0, -2), (250.0, -2), (12345.0, -10), (0.0, 3), (-0.0, 3), (1e300, -300), (1e300, -301),
    (float("inf"), 2), (float("-inf"), 0), (float("nan"), 1), (5e-324, 323), (5e-324, 324),
    (1.7976931348623157e308, -307), (0.1 + 0.2, 1), (0.1 + 0.2, 16), (0.1 + 0.2, 17),
    (123.456, 400), (123.456, -400), (9.995, 2), (8.345, 2), (0.045, 2), (1e22, -22), (5e22, -23),
    (4.5, 0), (3.5, 0), (1e-20, 20), (2.5e-20, 20), (0.285, 2), (1.45, 1), (1.55, 1), (2.345, 2),
    (99.99999, 3), (-99.99999, 3), (0.0005, 3), (0.0015, 3), (7.0, 0), (1e16 + 2, -1),
    (4503599627370497.0, 0), (4503599627370496.5, 0), (4503599627370495.5, 0),
]
for _ in range(300):
    x = rng.uniform(-1e4, 1e4)
    round_cases.append((x, rng.randint(-4, 8)))
for _ in range(100):
    # values that print with a trailing 5: ties in decimal, rarely in binary
    d = rng.randint(1, 4)
    x = float("%d.%0*d5" % (rng.randint(0, 999), d - 1, rng.randint(0, 10 ** (d - 1) - 1)))
    round_cases.append((x, d - 1))
rows = []
for x, n in round_cases:
    try:
        rows.append({"x": bits(x), "n": n, "result": bits(round(x, n))})
    except OverflowError:
        rows.append({"x": bits(x), "n": n, "result": "overflow"})
round_cases_overflow = [(1.7976931348623157e308, -308), (-1.7976931348623157e308, -308)]
for x, n in round_cases_overflow:
    try:
        round(x, n)
        raise SystemExit("expected an overflow")
    except OverflowError:
        rows.append({"x": bits(x), "n": n, "result": "overflow"})
write("round.json", rows)

# --- str repr ---------------------------------------------------------------------------------
strings = [
    "", "a", "abc", "it's", 'say "hi"', "both ' and \"", "back\\slash", "tab\there", "new\nline",
    "cr\rx", "\x00\x01\x1f\x7f", "\x1b[0m", "caf\u00e9", "\u00a0nbsp", "soft\u00adhyphen", "\u200b",
    "\u2028\u2029", "\U0001F600 smile", "\u0378", "\ufeff", "\ue000", "\U000F0000", "\u00ff\u0100",
    "\u4e2d\u6587", "\u0301", "\U0001D11E", "'", '"', "'\"", "\\'", "\x85", "\x80\x9f", "\u3000x",
    "\U0010FFFF", "\u061c", "\u180e", "\u00b5", "\u20ac100", "C:\\data\\x", "['Plug1']",
]
write("str_repr.json", [{"s": s, "repr": repr(s)} for s in strings])

# --- json values: repr and dumps --------------------------------------------------------------
values = [
    None, True, False, 0, -1, 42, 9223372036854775807, -9223372036854775808, 18446744073709551615,
    1.0, -0.0, 0.1 + 0.2, 1e16, 1e-05, 1.5e300, 123.0, "", "x", "it's", "caf\u00e9 \U0001F600",
    "\x00\x1f\x7f\x80", "\b\f\n\r\t\"\\/", [], {}, [1], [1, "a"], [[], {}], {"a": 1},
    {"b": 1, "a": [1, 2.5, None, True], "c": {"z": {}, "y": []}},
    {"z": 1, "a": 2, "m": {"k": [3, {"q": None, "b": False}]}},
    [{"\u00e9": "\u00e9"}, {"": ""}], {"key with 'quote'": "value \"dq\""},
    {"Plugs": ["Plug1", "Plug2"], "Power": 50.0, "Enabled": True, "Limit": None},
    [1e-7, 1e22, 1e21, 5e-324, 2.2250738585072014e-308, 0.001, 100.5],
    {"nested": [[[[[]]]]], "deep": {"a": {"b": {"c": {}}}}},
    {"\u4e2d": "\u6587", "emoji": "\U0001F600\U0001F601", "bmp": "\uffff\ue000"},
]
# inputs go as JSON text, which both sides parse into the same value (order kept)
jrows = []
for v in values:
    text = json.dumps(v)
    jrows.append({
        "input": text,
        "repr": repr(v),
        "str": str(v),
        "dumps": json.dumps(v),
        "indent2": json.dumps(v, indent=2),
        "indent0": json.dumps(v, indent=0),
        "indent4_sorted": json.dumps(v, indent=4, sort_keys=True),
        "sorted": json.dumps(v, sort_keys=True),
        "no_ascii": json.dumps(v, ensure_ascii=False),
        "compact": json.dumps(v, separators=(",", ":")),
    })
write("json_values.json", jrows)

# --- int() / float() ---------------------------------------------------------------------------
int_inputs = [
    "0", "1", "-1", "+1", "007", "-007", " 12 ", "\t\n12\r\v\f", "", " ", "+", "-", "1.0", "1e3",
    "12a", "a12", "1 2", "- 1", "--1", "+-1", "0x10", "1_000", "9223372036854775807",
    "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
    "99999999999999999999", "00000000000000000000000000001", "\x0012", "12\x00", "\u0661", "١٢",
    "+0", "-0", "  -42", "42  ", "inf", "nan",
]
rows = []
for s in int_inputs:
    try:
        v = int(s)
        if "_" in s or not s.isascii() or not (-2 ** 63 <= v < 2 ** 63):
            v = None  # outside what parseInt takes on purpose
        rows.append({"s": s, "value": v})
    except ValueError:
        rows.append({"s": s, "value": None})
write("parse_int.json", rows)

float_inputs = [
    "0", "1", "-1", "+1.5", "1.", ".5", "-.5", "+.5e1", ".", "e5", "1e", "1e+", "1e5", "1E-5",
    "1.5e+300", " 2.5 ", "\t3\n", "", " ", "+", "-", "1.0.0", "1e5.5", "1 .5", "inf", "-inf",
    "+inf", "Inf", "INFINITY", "-Infinity", "infinit", "infinityx", "nan", "-nan", "+NaN", "NAN",
    "nan(1)", "0x1p3", "1_0.5", "1e400", "-1e400", "1e-400", "-1e-400", "1d5", "12abc", "0.1",
    "0.30000000000000004", "4.9406564584124654e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "1.7976931348623157e308", "1.7976931348623159e308",
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792",
    "0000000000000000000000000.000000000000000000000000001e27", "1" * 400, "1e-00001",
    "1." + "0" * 500 + "1", "\x001", "1\x00", "١.٥", "+-1", "--1", "1e--5", "infnan",
]
rows = []
for s in float_inputs:
    try:
        v = float(s)
        if "_" in s or not s.isascii():
            rows.append({"s": s, "bits": None})
        else:
            rows.append({"s": s, "bits": bits(v) if not math.isnan(v) else "nan"})
    except ValueError:
        rows.append({"s": s, "bits": None})
write("parse_float.json", rows)
print("written")

# --- bool() ---------------------------------------------------------------------------------
truth_inputs = [
    "null", "true", "false", "0", "1", "-1", "0.0", "-0.0", "0.5", "1e-300", "\"\"", "\" \"",
    "\"0\"", "\"False\"", "[]", "[0]", "[null]", "{}", "{\"a\": null}", "18446744073709551615",
    "-9223372036854775808",
]
write("truthiness.json", [{"input": t, "truthy": bool(json.loads(t))} for t in truth_inputs])
print("written truthiness")
