#!/usr/bin/env python3
"""A power-flow consumer with two UDP senders, A and B, on 127.0.0.1.

stdin lines "<A|B> <json>" send the JSON as one datagram from that sender to the server port
given as the first argument; every datagram received is printed as "<A|B> <json>". Prints
"ready" once both sockets are bound.
"""
import select
import socket
import sys
import threading


def main() -> None:
    server = ("127.0.0.1", int(sys.argv[1]))
    senders = {}
    for name in ("A", "B"):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        senders[name] = s
    names = {s: n for n, s in senders.items()}

    def receive() -> None:
        while True:
            readable, _, _ = select.select(list(names), [], [])
            for s in readable:
                data = s.recv(4096)
                print(names[s], data.decode(), flush=True)

    threading.Thread(target=receive, daemon=True).start()
    print("ready", flush=True)
    for line in sys.stdin:
        name, _, payload = line.strip().partition(" ")
        if name in senders:
            senders[name].sendto(payload.encode(), server)


if __name__ == "__main__":
    main()
