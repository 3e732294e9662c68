#!/usr/bin/python3
"""A LEM DCBM billing meter on 127.0.0.1 for the charger's tests.

Serves the meter's REST interface as the charger speaks it (docs/ARCHITECTURE.md, "DC billing
meter"), signs its readings with its own ECDSA P-256 key as OCMF texts "OCMF|payload|signature"
and reports what it gets on standard output:

  LISTENING <port>
  REQUEST <method> <path> <body or ->
  DONE <method> <path>               once its answer is written (or it is dropped)
  CLOCK <time the charger wrote>
  SIGNED <id> <OCMF text>            the final signed data of a transaction
  OK <command>                       once a command from standard input is done

Commands on standard input, one per line:
  energy <kWh>        the meter's total (and a running transaction) grows by that much
  power <W>           present power
  stall | unstall     requests get no answer (their connection is dropped on unstall)
  refuse | accept     the listening socket closes (connections refused) or opens again
  booting | booted    every request is answered 503 {"error": "starting up"}, or served again
  errors <a,b|->      error flags; status <a,b|-> status flags
  powercycle          ends a running transaction with its final reading, logs a power failure
  begin <id> <client> a transaction the meter runs without the charger having started it
  badtime             final records write their stop time as "2024-05-01 12:30:00"
  refusestop <n>      the next n stops are refused: 409 {"error": "stop refused"}
  holdstop <n>        the next n stops answer 200 with the running transaction's reading
  refuseocmf <n>      the next n requests for a final signed record answer 404
                      {"error": "signed data not ready"}
  wipe                the meter forgets every transaction (a replaced meter, a memory reset)
"""

import argparse
import datetime
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

EV_POWER_SUPPLY_FAILURE = 3
EV_POWER_UP = 1

out_lock = threading.Lock()


def report(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Meter:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.api = args.api
        self.serial = args.serial
        self.zone = datetime.timezone(datetime.timedelta(minutes=args.utc_offset))
        self.key = ec.generate_private_key(ec.SECP256R1())
        der = self.key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        self.public_key = der.hex().upper()
        self.total = 1234.5  # kWh
        self.power = 0.0
        self.clock_offset = 0.0
        self.errors = []
        self.status = []
        self.bad_time = False
        self.booting = False
        self.refused_stops = 0
        self.held_stops = 0
        self.refused_ocmf = 0
        self.transactions = {}
        self.latest = None
        self.logbook = []
        if args.logbook == "normal":
            self.log_event(EV_POWER_UP, "power up")
        elif args.logbook == "power-failure":
            self.log_event(EV_POWER_SUPPLY_FAILURE, "power supply failure")
        self.stalled = threading.Event()
        self.unstalled = threading.Condition()

    def now(self):
        return time.time() + self.clock_offset

    def iso(self, t):
        moment = datetime.datetime.fromtimestamp(t, self.zone)
        return moment.isoformat(timespec="milliseconds")

    def ocmf_time(self, t):
        moment = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
        return moment.strftime("%Y-%m-%dT%H:%M:%S,") + "%03d+0000 S" % (moment.microsecond // 1000)

    def log_event(self, code, text):
        self.logbook.append({"event_code": code, "timestamp": self.iso(self.now()), "text": text})

    def reading(self, t, kind, value):
        return {"TM": self.ocmf_time(t), "TX": kind, "RV": value, "RI": "01-00:98.08.00.FF",
                "RU": "kWh", "RT": "DC", "EF": "", "ST": "G"}

    def sign(self, tx, readings):
        payload = {"FV": "1.0", "GI": "LEM DCBM PEER", "GS": self.serial, "GV": "1.0",
                   "PG": "T%d" % tx["number"], "MV": "LEM", "MM": "DCBM", "MS": self.serial,
                   "MF": "1.0", "IS": True, "IL": "NONE", "IF": [], "IT": "ISO14443",
                   "ID": tx["client_id"], "CT": "EVSEID", "CI": tx["evse_id"],
                   "TT": tx["tt"], "RD": readings}
        text = json.dumps(payload, separators=(",", ":"))
        signature = self.key.sign(text.encode(), ec.ECDSA(hashes.SHA256()))
        sig = json.dumps({"SA": "ECDSA-secp256r1-SHA256", "SD": signature.hex().upper()},
                         separators=(",", ":"))
        return "OCMF|" + text + "|" + sig

    def begin(self, tx_id, client_id, evse_id="", tt=""):
        t = self.now()
        tx = {"id": tx_id, "client_id": client_id, "evse_id": evse_id, "tt": tt,
              "number": len(self.transactions) + 1, "start_time": t, "start_total": self.total,
              "stop_time": None, "stop_total": None}
        tx["ocmf_begin"] = self.sign(tx, [self.reading(t, "B", self.total)])
        self.transactions[tx_id] = tx
        self.latest = tx_id
        return tx

    def end(self, tx):
        t = self.now()
        tx["stop_time"] = t
        tx["stop_total"] = self.total
        tx["ocmf_end"] = self.sign(tx, [self.reading(tx["start_time"], "B", tx["start_total"]),
                                        self.reading(t, "E", self.total)])
        report("SIGNED %s %s" % (tx["id"], tx["ocmf_end"]))

    def running(self):
        tx = self.transactions.get(self.latest)
        return tx if tx and tx["stop_time"] is None else None

    def record(self, tx):
        final = tx["stop_time"] is not None
        stop_time = tx["stop_time"] if final else self.now()
        stop_total = tx["stop_total"] if final else self.total
        sample = {"energy_unit": "kWh", "energy_import_total_start": tx["start_total"],
                  "energy_import_total_stop": stop_total,
                  "energy_import": round(stop_total - tx["start_total"], 6)}
        if not final:
            sample["power"] = self.power
        stop_text = self.iso(stop_time)
        if final and self.bad_time:
            stop_text = datetime.datetime.fromtimestamp(stop_time, self.zone).strftime("%Y-%m-%d %H:%M:%S")
        return {"transaction_id": tx["id"], "meter_value": {
            "timestamp_start": self.iso(tx["start_time"]), "timestamp_stop": stop_text,
            "transaction_duration": int(round(stop_time - tx["start_time"])),
            "intermediate_read": not final, "sample_value": sample}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    meter = None

    def log_message(self, *args):
        pass

    def answer(self, code, body=None, text=None):
        if text is not None:
            data = text.encode()
            kind = "text/plain"
        elif body is not None:
            data = json.dumps(body).encode()
            kind = "application/json"
        else:
            data = b""
            kind = None
        self.send_response(code)
        if kind:
            self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True
        report("DONE %s %s" % (self.command, self.path))

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        report("REQUEST %s %s %s" % (method, self.path, raw.decode() if raw else "-"))
        meter = self.meter
        if meter.stalled.is_set():
            with meter.unstalled:
                meter.unstalled.wait_for(lambda: not meter.stalled.is_set())
            self.close_connection = True
            report("DONE %s %s dropped" % (method, self.path))
            return
        if meter.booting:
            return self.answer(503, {"error": "starting up"})
        prefix = "/" + meter.api
        if not self.path.startswith(prefix + "/"):
            return self.answer(404, {"error": "unknown path"})
        parts = self.path[len(prefix) + 1:].split("/")
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            return self.answer(400, {"error": "body is no JSON"})
        with meter.lock:
            self.route(method, parts, body)

    def route(self, method, parts, body):
        meter = self.meter
        if parts == ["device"] and method == "GET":
            return self.answer(200, {"serial_number": meter.serial, "public_key": meter.public_key,
                                     "firmware_version": "1.0"})
        if parts == ["status"] and method == "GET":
            return self.answer(200, {"transaction_ongoing": meter.running() is not None,
                                     "errors": meter.errors, "status": meter.status,
                                     "time": meter.iso(meter.now())})
        if parts == ["logbook"] and method == "GET":
            return self.answer(200, {"logbook": meter.logbook})
        if parts == ["time"] and method == "PUT":
            given = datetime.datetime.fromisoformat(body["time"].replace("Z", "+00:00"))
            meter.clock_offset = given.timestamp() - time.time()
            report("CLOCK " + body["time"])
            return self.answer(204)
        if parts == ["ntp"] and method == "PUT":
            report("NTP " + json.dumps(body, sort_keys=True))
            return self.answer(204)
        if parts == ["transactions"] and method == "POST":
            if meter.running():
                return self.answer(409, {"error": "a transaction is running"})
            if body["transaction_id"] in meter.transactions:
                return self.answer(409, {"error": "transaction id already used"})
            tx = meter.begin(body["transaction_id"], body["client_id"], body["evse_id"],
                             body.get("tt", ""))
            return self.answer(201, meter.record(tx))
        if len(parts) >= 2 and parts[0] == "transactions":
            tx_id = meter.latest if parts[1] == "latest" else parts[1]
            tx = meter.transactions.get(tx_id)
            if tx is None:
                return self.answer(404, {"error": "no such transaction"})
            if len(parts) == 2 and method == "GET":
                return self.answer(200, meter.record(tx))
            if parts[2:] == ["stop"] and method == "POST":
                if tx["stop_time"] is not None:
                    return self.answer(409, {"error": "transaction already stopped"})
                if meter.refused_stops > 0:
                    meter.refused_stops -= 1
                    return self.answer(409, {"error": "stop refused"})
                if meter.held_stops > 0:
                    meter.held_stops -= 1
                    return self.answer(200, meter.record(tx))
                meter.end(tx)
                return self.answer(200, meter.record(tx))
            if parts[2:] == ["ocmf"] and method == "GET":
                final = tx["stop_time"] is not None
                if final and meter.refused_ocmf > 0:
                    meter.refused_ocmf -= 1
                    return self.answer(404, {"error": "signed data not ready"})
                return self.answer(200, text=tx["ocmf_end"] if final else tx["ocmf_begin"])
        return self.answer(404, {"error": "unknown path"})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")


class Server:
    def __init__(self, meter):
        self.meter = meter
        self.port = 0
        self.httpd = None
        self.thread = None

    def open(self):
        ThreadingHTTPServer.allow_reuse_address = True
        handler = type("BoundHandler", (Handler,), {"meter": self.meter})
        self.httpd = ThreadingHTTPServer(("127.0.0.1", self.port), handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None


def flags(text):
    return [] if text == "-" else [f for f in text.split(",") if f]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--api", choices=["v1", "v2"], default="v2")
    parser.add_argument("--logbook", choices=["normal", "empty", "power-failure"], default="normal")
    parser.add_argument("--serial", default="LEM-0001")
    parser.add_argument("--utc-offset", type=int, default=0, help="minutes east of UTC")
    args = parser.parse_args()
    meter = Meter(args)
    server = Server(meter)
    server.open()
    report("LISTENING %d" % server.port)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        with meter.lock:
            if cmd == "energy":
                meter.total = round(meter.total + float(words[1]), 6)
            elif cmd == "power":
                meter.power = float(words[1])
            elif cmd == "errors":
                meter.errors = flags(words[1])
            elif cmd == "status":
                meter.status = flags(words[1])
            elif cmd == "powercycle":
                tx = meter.running()
                if tx:
                    meter.end(tx)
                meter.log_event(EV_POWER_SUPPLY_FAILURE, "power supply failure")
            elif cmd == "begin":
                meter.begin(words[1], words[2])
            elif cmd == "badtime":
                meter.bad_time = True
            elif cmd == "refusestop":
                meter.refused_stops = int(words[1])
            elif cmd == "holdstop":
                meter.held_stops = int(words[1])
            elif cmd == "refuseocmf":
                meter.refused_ocmf = int(words[1])
            elif cmd == "wipe":
                meter.transactions = {}
                meter.latest = None
            elif cmd == "booting":
                meter.booting = True
            elif cmd == "booted":
                meter.booting = False
        if cmd == "stall":
            meter.stalled.set()
        elif cmd == "unstall":
            with meter.unstalled:
                meter.stalled.clear()
                meter.unstalled.notify_all()
        elif cmd == "refuse":
            server.close()
        elif cmd == "accept":
            server.open()
        elif cmd == "quit":
            break
        report("OK " + cmd)
    server.close()


if __name__ == "__main__":
    main()
