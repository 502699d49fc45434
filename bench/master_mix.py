#!/usr/bin/env python3
"""The lobby's client mix against one lumetra-master on SQLite: ACCOUNTS accounts, each hosting a
session and listed as friends by its neighbours, send what a running client sends: a heartbeat
every 15 s and the friends list every 3 s (one heartbeat to five friends lists). The mix is
sent open-loop at rising rates (time compressed), and latency counts from the moment a
request was due, so a server that falls behind shows it.

    bench/master_mix.py path/to/lumetra-master [ACCOUNTS] [SECONDS_PER_RATE] [RATE,RATE,...]

Prints, for each rate, the rate reached, the median, p99 and slowest latency and any errors,
then the first rate whose p99 passes 100 ms. The server runs with --trusted-proxy 127.0.0.1
(each account signs up from an address of its own) and cheap hashing: sign-in cost is
bench/master_signin.py's subject, not this one's.
"""
import asyncio
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import time

FRIENDS_EACH = 6      # neighbours each account is friends with (three on either side)
CONNECTIONS = 64      # keep-alive connections of the load


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Connection:
    """One keep-alive HTTP/1.1 connection; one request at a time."""

    def __init__(self, port):
        self.port = port
        self.reader = None
        self.writer = None

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port)

    async def request(self, method, path, token=None, body=None, address=None):
        if self.writer is None:
            await self.open()
        data = b"" if body is None else json.dumps(body).encode()
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
        if token:
            head += "Authorization: Bearer %s\r\n" % token
        if address:
            head += "X-Forwarded-For: %s\r\n" % address
        if body is not None:
            head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
        self.writer.write(head.encode() + b"\r\n" + data)
        try:
            status_line = await self.reader.readuntil(b"\r\n")
            headers = await self.reader.readuntil(b"\r\n\r\n")
            length = 0
            close = False
            for line in headers.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
                elif name.strip().lower() == b"connection" and value.strip().lower() == b"close":
                    close = True
            payload = await self.reader.readexactly(length)
        except (asyncio.IncompleteReadError, ConnectionError):
            self.close()
            return 0, b""
        if close:
            self.close()
        return int(status_line.split()[1]), payload

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None


async def setup(port, accounts):
    """Signs up the accounts, makes neighbours friends and lets everyone host; their tokens."""
    tokens = [None] * accounts

    async def worker(jobs):
        conn = Connection(port)
        while jobs:
            job = jobs.pop()
            await job(conn)
        conn.close()

    async def run(jobs, parallel=32):
        await asyncio.gather(*(worker(jobs) for _ in range(parallel)))

    def address(i):
        return "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255)

    def sign_up(i):
        async def job(conn):
            status, payload = await conn.request("POST", "/api/account/signup", body={
                "username": "mix%05d" % i, "password": "password1", "device": "bench"}, address=address(i))
            if status != 200:
                raise RuntimeError("sign-up of mix%05d answered %d %s" % (i, status, payload[:200]))
            tokens[i] = json.loads(payload)["token"]
        return job

    def befriend(i, j):
        async def job(conn):
            await conn.request("POST", "/api/friends/add", tokens[i], {"username": "mix%05d" % j})
            await conn.request("POST", "/api/friends/add", tokens[j], {"username": "mix%05d" % i})
        return job

    def host(i):
        async def job(conn):
            status, payload = await conn.request("POST", "/api/netplay/host", tokens[i], {
                "game": "Game %d" % i, "system": "snes", "core": "snes9x"}, address(i))
            if status != 200:
                raise RuntimeError("hosting answered %d %s" % (status, payload[:200]))
        return job

    await run([sign_up(i) for i in range(accounts)])
    await run([befriend(i, (i + k) % accounts) for i in range(accounts) for k in range(1, FRIENDS_EACH // 2 + 1)])
    await run([host(i) for i in range(accounts)])
    return tokens


async def load(port, tokens, rate, seconds):
    """The mix at rate requests a second for seconds; latencies (s) and error counts."""
    latencies = []
    errors = {}
    queue = asyncio.Queue()
    start = time.monotonic() + 0.2
    total = int(rate * seconds)

    async def producer():
        for n in range(total):
            due = start + n / rate
            delay = due - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            who = random.randrange(len(tokens))
            # a heartbeat every 15 s and friends every 3 s: one in six is a heartbeat
            heartbeat = random.randrange(6) == 0
            queue.put_nowait((due, who, heartbeat))
        for _ in range(CONNECTIONS):
            queue.put_nowait(None)

    async def consumer():
        conn = Connection(port)
        while True:
            item = await queue.get()
            if item is None:
                break
            due, who, heartbeat = item
            if heartbeat:
                status, _ = await conn.request("POST", "/api/netplay/heartbeat", tokens[who], {})
            else:
                status, _ = await conn.request("GET", "/api/friends", tokens[who])
            latencies.append(time.monotonic() - due)
            if status != 200:
                errors[status] = errors.get(status, 0) + 1
        conn.close()

    began = time.monotonic()
    await asyncio.gather(producer(), *(consumer() for _ in range(CONNECTIONS)))
    return latencies, errors, time.monotonic() - began


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    binary = sys.argv[1]
    accounts = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    rates = [int(r) for r in sys.argv[4].split(",")] if len(sys.argv) > 4 else [400, 1000, 2000, 3000, 4000, 6000]
    with tempfile.TemporaryDirectory() as folder:
        http, udp = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
        server = subprocess.Popen([binary, "--data", os.path.join(folder, "data"), "--bind", "127.0.0.1",
                                   "--http-port", str(http), "--udp-port", str(udp), "--quiet",
                                   "--open-signup", "--trusted-proxy", "127.0.0.1",
                                   "--limit", "pbkdf2_iterations=1000",
                                   "--limit", "session_expiry_s=3600",
                                   "--limit", "hashes_per_address=1000000"],
                                  stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", http), 0.2).close()
                    break
                except OSError:
                    time.sleep(0.1)
            began = time.monotonic()
            tokens = asyncio.run(setup(http, accounts))
            print("%d accounts, %d friends each, all hosting: set up in %.1f s; load average %s"
                  % (accounts, FRIENDS_EACH, time.monotonic() - began,
                     " ".join("%.2f" % x for x in os.getloadavg())))
            passed = None
            for rate in rates:
                latencies, errors, took = asyncio.run(load(http, tokens, rate, seconds))
                p99 = percentile(latencies, 99)
                print("%6d req/s asked, %6.0f reached: median %6.1f ms, p99 %7.1f ms, slowest %7.1f ms%s"
                      "  (load average %.2f)"
                      % (rate, len(latencies) / took, 1000 * percentile(latencies, 50), 1000 * p99,
                         1000 * max(latencies), ", errors %s" % errors if errors else "",
                         os.getloadavg()[0]))
                if p99 > 0.1 and passed is None:
                    passed = rate
            print("p99 passes 100 ms at %s" % ("%d req/s" % passed if passed else "none of these rates"))
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
