#!/usr/bin/python3
"""A local FTP server for the diagnostics upload tests (Debian's python3-pyftpdlib).

Usage: ftp_server.py HOME_DIR USER PASSWORD
Listens on 127.0.0.1 on a free port, prints {"port": N} as one line, then serves until killed.
The user may write into HOME_DIR.
"""
import json
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    home, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elwadfmM")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    print(json.dumps({"port": server.socket.getsockname()[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
