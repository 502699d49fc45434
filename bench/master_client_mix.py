#!/usr/bin/env python3
"""The client mix against lumetra-master: every account hosts a session, beats its heartbeat
every 15 s and asks for its friends every 3 s, as a running Lumetra does. The intervals are
shortened step by step (the same mix, more requests a second) until p99 passes 100 ms.

    bench/master_client_mix.py URL[,URL...] [--accounts 1000] [--step-seconds 10]

With several URLs (lobby processes on one PostgreSQL database) each account signs up through
one and then sends every request to the next in turn, so sessions, tokens and friends must be
shared. The server needs --open-signup and limits that let one address make the accounts and
announce their sessions (see the note in docs/master_server.md).

Prints one line per step: the rate asked for, the rate served, p50/p99 in ms and the
statuses other than 200 (0: no answer within 10 s).
"""
import argparse
import asyncio
import json
import random
import time
from urllib.parse import urlsplit


class Connection:
    """One keep-alive HTTP/1.1 connection to one server."""

    def __init__(self, url):
        parts = urlsplit(url)
        self.host, self.port = parts.hostname, parts.port or 80
        self.reader = self.writer = None

    async def request(self, method, path, token=None, body=None):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection(self.host, self.port)
        data = b"" if body is None else json.dumps(body).encode()
        head = "%s %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Length: %d\r\n" % (
            method, path, self.host, self.port, len(data))
        if token:
            head += "Authorization: Bearer %s\r\n" % token
        if data:
            head += "Content-Type: application/json\r\n"
        try:
            self.writer.write(head.encode() + b"\r\n" + data)
            status_line = await asyncio.wait_for(self.reader.readline(), 10)
            status = int(status_line.split()[1])
            length = 0
            while True:
                line = await asyncio.wait_for(self.reader.readline(), 10)
                if line in (b"\r\n", b""):
                    break
                name, _, value = line.decode().partition(":")
                if name.lower() == "content-length":
                    length = int(value)
            payload = await asyncio.wait_for(self.reader.readexactly(length), 10) if length else b""
            return status, payload
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
            self.writer.close()
            self.writer = None
            return 0, b""


async def prepare(urls, accounts):
    """Signs the accounts up (and each lists the next as a friend, both ways), announces their
    sessions; their tokens."""
    tokens = [None] * accounts
    prefix = "mix%d" % random.randrange(1 << 30)

    async def one(i):
        c = Connection(urls[i % len(urls)])
        name = "%s_%d" % (prefix, i)
        status, body = await c.request("POST", "/api/account/signup", body={"username": name, "password": "password1"})
        if status != 200:
            raise SystemExit("sign-up refused (%d): %s" % (status, body[:200]))
        tokens[i] = json.loads(body)["token"]
        await c.request("POST", "/api/netplay/host", tokens[i], {"game": "Mix", "system": "snes", "core": "snes9x"})
        c.writer and c.writer.close()

    for start in range(0, accounts, 50):
        await asyncio.gather(*(one(i) for i in range(start, min(start + 50, accounts))))
    for i in range(accounts):
        c = Connection(urls[(i + 1) % len(urls)])
        await c.request("POST", "/api/friends/add", tokens[i], {"username": "%s_%d" % (prefix, (i + 1) % accounts)})
        await c.request("POST", "/api/friends/add", tokens[(i + 1) % accounts], {"username": "%s_%d" % (prefix, i)})
        c.writer.close()
    return tokens


async def step(urls, tokens, speed, seconds):
    """Runs the mix with the intervals divided by speed for the given seconds."""
    latencies, errors = [], {}
    stop_at = time.monotonic() + seconds

    async def account(i, token):
        conn = Connection(urls[i % len(urls)])
        beat_every, friends_every = 15.0 / speed, 3.0 / speed
        now = time.monotonic()
        next_beat = now + random.uniform(0, beat_every)
        next_friends = now + random.uniform(0, friends_every)
        while True:
            due = min(next_beat, next_friends)
            if due >= stop_at:
                break
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            if next_beat <= next_friends:
                method, path = "POST", "/api/netplay/heartbeat"
                next_beat += beat_every
            else:
                method, path = "GET", "/api/friends"
                next_friends += friends_every
            started = time.monotonic()
            status, _ = await conn.request(method, path, token, {} if method == "POST" else None)
            if status == 200:
                latencies.append(time.monotonic() - started)
            else:
                errors[status] = errors.get(status, 0) + 1
        conn.writer and conn.writer.close()

    began = time.monotonic()
    await asyncio.gather(*(account(i, t) for i, t in enumerate(tokens)))
    took = time.monotonic() - began
    latencies.sort()
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000 if latencies else 0
    return len(latencies) / took, pick(0.5), pick(0.99), errors


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("urls")
    parser.add_argument("--accounts", type=int, default=1000)
    parser.add_argument("--step-seconds", type=float, default=10)
    parser.add_argument("--max-steps", type=int, default=8)
    parser.add_argument("--start-speed", type=float, default=1.0,
                        help="below 1: start with longer intervals than a real client's")
    args = parser.parse_args()
    urls = args.urls.split(",")
    tokens = await prepare(urls, args.accounts)
    natural = args.accounts / 15 + args.accounts / 3
    speed = args.start_speed
    for _ in range(args.max_steps):
        rate, p50, p99, errors = await step(urls, tokens, speed, args.step_seconds)
        print("asked %7.0f req/s  served %7.0f req/s  p50 %6.1f ms  p99 %6.1f ms  errors %s"
              % (natural * speed, rate, p50, p99, errors or "none"), flush=True)
        if p99 > 100 or errors:
            break
        speed *= 1.5


if __name__ == "__main__":
    asyncio.run(main())
