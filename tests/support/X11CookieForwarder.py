#!/usr/bin/python3
"""A forwarded X display as ssh makes one: clients connect to LISTEN (a unix
socket path, or with --tcp a TCP port of 127.0.0.1, 0 for a free one) and
must open with the fake cookie; their setup then reaches the X server at
TARGET (a unix socket) with the real cookie in its place. A client with
another cookie, or none, is refused by closing its connection, as ssh does.
Each client's verdict is appended to LOG ("accepted" or "rejected").
"READY <port>" (0 for a unix socket) on the standard output once clients can
connect; the forwarder ends when its standard input closes.

    X11CookieForwarder.py LISTEN TARGET FAKEHEX REALHEX LOG [--tcp]
"""
import os
import socket
import struct
import sys
import threading


def pad(n):
    return (4 - n % 4) % 4


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, target, fake, real, log):
    try:
        head = read_exactly(client, 12)
        order = "<" if head[0:1] == b"l" else ">"
        name_len, data_len = struct.unpack(order + "HH", head[6:10])
        name = read_exactly(client, name_len + pad(name_len))[:name_len]
        data = read_exactly(client, data_len + pad(data_len))[:data_len]
    except (EOFError, OSError):
        client.close()
        return
    verdict = "accepted" if name == b"MIT-MAGIC-COOKIE-1" and data == fake else "rejected"
    with open(log, "a") as f:
        f.write(verdict + "\n")
    if verdict == "rejected":
        client.close()
        return
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.connect(target)
    except OSError:
        client.close()
        return
    setup = head[:6] + struct.pack(order + "HH", len(name), len(real)) + head[10:12]
    setup += name + b"\0" * pad(len(name)) + real + b"\0" * pad(len(real))
    server.sendall(setup)
    threading.Thread(target=pump, args=(server, client), daemon=True).start()
    pump(client, server)


def main():
    listen, target, fake, real, log = sys.argv[1:6]
    fake, real = bytes.fromhex(fake), bytes.fromhex(real)
    if "--tcp" in sys.argv[6:]:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", int(listen)))
    else:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(listen)
    sock.listen(16)
    port = sock.getsockname()[1] if sock.family == socket.AF_INET else 0
    print("READY %d" % port, flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        client, _ = sock.accept()
        threading.Thread(target=serve, args=(client, target, fake, real, log), daemon=True).start()


if __name__ == "__main__":
    main()
