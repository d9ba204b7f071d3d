#!/usr/bin/env python3
"""Answers one HTTP request on 127.0.0.1 with a 1 MiB body sent 200 bytes every 50 ms, far below
any useful speed, until the client goes away. Prints the port it listens on first."""
import socket
import sys
import time

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
request = b""
while b"\r\n\r\n" not in request:
    data = connection.recv(4096)
    if not data:
        sys.exit(0)
    request += data
connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nContent-Type: application/zip\r\n\r\n")
try:
    for _ in range(1048576 // 200):
        connection.sendall(b"x" * 200)
        time.sleep(0.05)
except OSError:
    pass
