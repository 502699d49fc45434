#!/usr/bin/env python3
"""A real user's sign-in time at a lumetra-master while 32 connections hammer sign-up, with the
server's default hashing cost and limits, and sign-up open (a server closed to all but invited
people is harder to hammer). The server runs with --trusted-proxy 127.0.0.1, so
each request can come from an address of its own (X-Forwarded-For): the hammering comes from
one address, then from 32, the user from another one.

    bench/master_signin.py path/to/lumetra-master [SECONDS]

Prints, for each case, the user's sign-in times (median and slowest) and what the hammering
connections were answered, then how many sign-ins a second the bounded hashing lets through.
"""
import collections
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def post(base, path, body, address):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "X-Forwarded-For": address})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return 0


def hammer(base, addresses, stop_at, answers, lock):
    n = 0
    while time.monotonic() < stop_at:
        n += 1
        address = addresses[n % len(addresses)]
        name = "h%d_%d_%d" % (threading.get_ident() % 100000, n, int(time.monotonic() * 1000) % 100000)
        status = post(base, "/api/account/signup", {"username": name, "password": "hammering"}, address)
        with lock:
            answers[status] += 1


def user_sign_ins(base, stop_at):
    times = []
    while time.monotonic() < stop_at:
        started = time.monotonic()
        status = post(base, "/api/account/signin", {"username": "real_user", "password": "real password"},
                      "192.0.2.1")
        times.append((time.monotonic() - started, status))
        time.sleep(0.5)
    return times


def run_case(base, label, addresses, seconds):
    stop_at = time.monotonic() + seconds
    answers = collections.Counter()
    lock = threading.Lock()
    threads = [threading.Thread(target=hammer, args=(base, addresses, stop_at, answers, lock))
               for _ in range(32 if addresses else 0)]
    for t in threads:
        t.start()
    time.sleep(0.5 if addresses else 0)
    times = user_sign_ins(base, stop_at)
    for t in threads:
        t.join()
    ok = [t for t, status in times if status == 200]
    refused = [status for _, status in times if status != 200]
    print("%-34s user sign-in: median %4.0f ms, slowest %4.0f ms (%d of %d ok%s); hammering answered %s"
          % (label, 1000 * statistics.median(ok) if ok else -1, 1000 * max(ok) if ok else -1,
             len(ok), len(times), ", refused %s" % refused if refused else "",
             dict(sorted(answers.items())) or "-"))


def throughput(base, seconds):
    """Sign-ins with the right password from 32 connections at once, each from an address of
    its own: how many the bounded hashing lets through a second, and what the rest were told."""
    stop_at = time.monotonic() + seconds
    answers = collections.Counter()
    lock = threading.Lock()

    def signer(address):
        while time.monotonic() < stop_at:
            status = post(base, "/api/account/signin", {"username": "real_user", "password": "real password"},
                          address)
            with lock:
                answers[status] += 1

    threads = [threading.Thread(target=signer, args=("203.0.113.%d" % i,)) for i in range(1, 33)]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - began
    print("%-34s %.1f sign-ins a second; answered %s" % ("32 connections signing in", answers[200] / took,
                                                         dict(sorted(answers.items()))))


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as folder:
        http, udp = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
        server = subprocess.Popen([binary, "--data", os.path.join(folder, "data"), "--bind", "127.0.0.1",
                                   "--http-port", str(http), "--udp-port", str(udp), "--quiet",
                                   "--open-signup", "--trusted-proxy", "127.0.0.1",
                                   # the user is signed in here again and again
                                   "--limit", "hashes_per_address=100000"],
                                  stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:%d" % http
        try:
            for _ in range(100):
                status = post(base, "/api/account/signup", {"username": "real_user", "password": "real password"},
                              "192.0.2.1")
                if status == 200:
                    break
                time.sleep(0.1)
            else:
                sys.exit("the real user could not sign up (last answer %d)" % status)
            run_case(base, "quiet server", [], seconds / 2)
            run_case(base, "32 connections, one address", ["198.51.100.1"], seconds)
            run_case(base, "32 connections, 32 addresses", ["198.51.100.%d" % i for i in range(2, 34)], seconds)
            throughput(base, seconds / 2)
            print("load average %s" % " ".join("%.2f" % x for x in os.getloadavg()))
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
