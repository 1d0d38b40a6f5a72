#!/usr/bin/env python3
"""Opens COUNT idle connections to a local socket, holds them for SECONDS, then closes them.

    hold-connections.py <socket path> <count> <seconds>

Exits 0 once every connection was made and released; 1 when one could not be made.
"""
import resource
import socket
import sys
import time

path, count, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
wanted = count + 64
if soft < wanted:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))

held = []
try:
    for index in range(count):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # A full backlog answers EAGAIN at once: the server has not taken the earlier ones yet.
        deadline = time.monotonic() + 30
        while True:
            try:
                client.connect(path)
                break
            except BlockingIOError as error:
                if time.monotonic() > deadline:
                    print(f"connection {index}: {error}", file=sys.stderr)
                    sys.exit(1)
                time.sleep(0.01)
            except OSError as error:
                print(f"connection {index}: {error}", file=sys.stderr)
                sys.exit(1)
        held.append(client)
    time.sleep(seconds)
finally:
    for client in held:
        client.close()
print(f"held and released {len(held)} connections")
