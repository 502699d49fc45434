#!/usr/bin/env python3
"""A small keep-alive load generator, for machines without wrk (bench/http_load.sh uses it
then). Far slower than wrk: its request rate is the client's limit more than the server's,
but errors, time-outs and the latency spread still show.

    bench/http_load.py URL CONNECTIONS SECONDS

Prints the same two lines as the wrk report of bench/http_load.sh.
"""
import asyncio
import socket
import sys
import time
from urllib.parse import urlsplit


async def client(host, port, path, stop_at, latencies, errors):
    loop = asyncio.get_running_loop()
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode()
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)

    async def receive(sock):
        n = await asyncio.wait_for(loop.sock_recv_into(sock, view), 10)
        if n == 0:
            raise ConnectionError("closed")
        return n

    while time.monotonic() < stop_at:
        sock = socket.socket()
        sock.setblocking(False)
        try:
            await asyncio.wait_for(loop.sock_connect(sock, (host, port)), 10)
        except (OSError, asyncio.TimeoutError):
            errors["connect"] += 1
            sock.close()
            await asyncio.sleep(0.01)
            continue
        try:
            while time.monotonic() < stop_at:
                started = time.monotonic()
                try:
                    await loop.sock_sendall(sock, request)
                except OSError:
                    errors["write"] += 1
                    break
                data = b""
                while b"\r\n\r\n" not in data:
                    data += bytes(view[:await receive(sock)])
                head, _, rest = data.partition(b"\r\n\r\n")
                length, close = 0, False
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.lower() == b"content-length":
                        length = int(value)
                    elif name.lower() == b"connection" and value.strip().lower() == b"close":
                        close = True
                got = len(rest)
                while got < length:
                    got += await receive(sock)
                latencies.append(time.monotonic() - started)
                if not head.startswith(b"HTTP/1.1 2"):
                    errors["status"] += 1
                if close:
                    break
        except asyncio.TimeoutError:
            errors["timeout"] += 1
        except OSError:
            errors["read"] += 1
        finally:
            sock.close()


async def main():
    url, connections, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    parts = urlsplit(url)
    latencies, errors = [], {"connect": 0, "read": 0, "write": 0, "timeout": 0, "status": 0}
    started = time.monotonic()
    stop_at = started + seconds
    await asyncio.gather(*(client(parts.hostname, parts.port, parts.path, stop_at, latencies, errors)
                           for _ in range(connections)))
    elapsed = time.monotonic() - started
    latencies.sort()

    def pct(p):
        return latencies[min(len(latencies) - 1, int(len(latencies) * p / 100))] * 1000 if latencies else 0

    print("requests %d  rps %.1f  errors connect %d read %d write %d timeout %d status %d" % (
        len(latencies), len(latencies) / elapsed, errors["connect"], errors["read"], errors["write"],
        errors["timeout"], errors["status"]))
    print("latency p50 %.2f ms  p99 %.2f ms  max %.2f ms" % (pct(50), pct(99),
                                                             latencies[-1] * 1000 if latencies else 0))


if __name__ == "__main__":
    asyncio.run(main())
