#!/usr/bin/env python3
"""A login server that answers every request frame with one canned answer, to show what nvx does with an
answer a hostile server sends. 127.0.0.1 only; it ends after --seconds (or when killed).

    usage: canned_server.py [--port N] ANSWER [--seconds S]
ANSWER is the answer record, with Python escapes (\\x1b for ESC). The first line printed is
"listening on 127.0.0.1:PORT". A frame is a 4-byte big-endian length and that many bytes.
"""
import argparse
import socket
import struct
import sys
import threading
import time


def serve(connection, answer):
    with connection:
        connection.settimeout(10)
        try:
            while True:
                header = connection.recv(4, socket.MSG_WAITALL)
                if len(header) < 4:
                    return
                (length,) = struct.unpack(">I", header)
                if length == 0 or length > 65536:
                    return
                if len(connection.recv(length, socket.MSG_WAITALL)) < length:
                    return
                connection.sendall(struct.pack(">I", len(answer)) + answer)
        except OSError:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("answer")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--port", type=int, default=0, help="0: a free one")
    args = parser.parse_args()
    answer = args.answer.encode("latin-1").decode("unicode_escape").encode("latin-1")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    listener.settimeout(0.2)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(connection, answer), daemon=True).start()
    listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
