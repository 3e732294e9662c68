#!/usr/bin/python3
# Regenerates ipv4_cases.tsv: the verdict of python3's ipaddress module for each candidate text.
import ipaddress
import json

CASES = [
    "192.168.1.20", "0.0.0.0", "255.255.255.255", "1.2.3.4", "10.2.127.128", "256.1.1.1", "1.2.3", "1.2.3.4.5",
    "192.168.001.20", "01.2.3.4", "1.2.3.04", "00.0.0.0", "0.0.0.00", "1.2.3.-4", "+1.2.3.4", "1.2.3.4 ", " 1.2.3.4",
    "1..3.4", "1.2.3.", "a.b.c.d", "1.2.3.4a", "1.2.3.0x4", "1234.1.1.1", "1.2.3.999", "300.300.300.300", "1.2.3.255",
    "1.2.3.256", "", "...", "1.2.3.4/32", "1.2.3.4%1", "\u0661.\u0662.\u0663.\u0664", "1.2.3.4\n", "127.0.0.1",
    "0.00.0.0", "9.9.9.9", "99.99.99.99", "199.199.199.199", "249.250.251.252", "100.200.250.255",
]

with open("ipv4_cases.tsv", "w", encoding="utf-8") as out:
    out.write("# IPv4 dotted-quad verdicts of python3's ipaddress.IPv4Address; text as a JSON string, then 1 (accepted) or 0\n")
    for case in CASES:
        try:
            ipaddress.IPv4Address(case)
            accepted = 1
        except ValueError:
            accepted = 0
        out.write(f"{json.dumps(case)}\t{accepted}\n")
