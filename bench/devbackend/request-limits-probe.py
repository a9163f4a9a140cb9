#!/usr/bin/env python3
"""Probes the development backend's request limits and prints what it answered.

    bench/devbackend/request-limits-probe.py [build/dev/bin/korvane-devbackend]

Starts its own backend on a free loopback port with a fresh database, then: a request with
thousands of large headers (the answer and the server's peak memory), slow clients that send
a byte a second beside ordinary requests (how long the ordinary ones wait), a request with two
Host headers, and an access token whose signature's last character is spelled another way.
Prints, asserts nothing, and stops the backend when done (about 15 s).
"""

import base64
import hashlib
import hmac
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

KEY = "sb_publishable_korvanedevelopmentkey0000000000"
SECRET = "probe-secret-probe-secret-probe-secret"


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def exchange(port, head, timeout=10.0):
    """Sends `head` (bytes) and gives the status line, or what went wrong."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        # Sent beside the read: a server may answer before the request is all sent.
        def send():
            try:
                conn.sendall(head)
            except OSError:
                pass

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        try:
            answer = conn.recv(4096).decode("latin-1")
        except OSError as error:
            return f"connection failed ({error.__class__.__name__})"
        finally:
            sender.join(timeout=timeout)
    return answer.split("\r\n", 1)[0] if answer else "closed without an answer"


def ordinary(port, host=None):
    host = host or f"127.0.0.1:{port}"
    return (
        f"GET /rest/v1/profiles HTTP/1.1\r\nHost: {host}\r\napikey: {KEY}\r\n"
        "Connection: close\r\n\r\n"
    ).encode()


def header_flood(port, pid):
    before = peak_memory_kib(pid)
    count, size = 4000, 8000
    head = [f"GET /rest/v1/profiles HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()]
    head += [f"X-Fill-{i}: {'a' * size}\r\n".encode() for i in range(count)]
    head.append(b"\r\n")
    status = exchange(port, b"".join(head))
    print(f"{count} headers of {size} bytes: {status}; "
          f"peak memory {before // 1024} MB before, {peak_memory_kib(pid) // 1024} MB after")


def slow_clients(port):
    clients, stop = 70, threading.Event()

    def dribble():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as conn:
                for byte in f"GET /rest/v1/profiles HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n":
                    if stop.wait(1.0):
                        return
                    conn.sendall(byte.encode())
        except OSError:
            pass

    threads = [threading.Thread(target=dribble, daemon=True) for _ in range(clients)]
    for t in threads:
        t.start()
    time.sleep(1.5)
    waits = []
    for _ in range(3):
        began = time.monotonic()
        status = exchange(port, ordinary(port), timeout=8)
        waits.append(f"{time.monotonic() - began:.2f} s ({status})")
    stop.set()
    for t in threads:
        t.join(timeout=3)
    print(f"{clients} clients sending a byte a second; three ordinary requests waited: "
          + ", ".join(waits))


def duplicate_host(port):
    head = (
        f"GET /rest/v1/profiles HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil.example\r\n"
        f"apikey: {KEY}\r\nConnection: close\r\n\r\n"
    ).encode()
    print(f"two Host headers (ours first): {exchange(port, head)}")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sibling_signature(port):
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    claims = b64url(json.dumps({
        "sub": "00000000-0000-4000-8000-000000000000", "role": "authenticated",
        "exp": int(time.time()) + 600}).encode())
    signing_input = f"{header}.{claims}"
    signature = b64url(hmac.new(SECRET.encode(), signing_input.encode(), hashlib.sha256).digest())
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
    last = alphabet.index(signature[-1])
    sibling = signature[:-1] + alphabet[last + 1]

    def call(sig):
        head = (
            f"GET /rest/v1/profiles?select=id HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"apikey: {KEY}\r\nAuthorization: Bearer {signing_input}.{sig}\r\n"
            "Connection: close\r\n\r\n"
        ).encode()
        return exchange(port, head)

    print(f"access token as signed: {call(signature)}; its signature ending "
          f"'{sibling[-1]}' for '{signature[-1]}': {call(sibling)}")


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/dev/bin/korvane-devbackend"
    with tempfile.TemporaryDirectory() as scratch:
        secret_file = os.path.join(scratch, "jwt-secret")
        with open(os.open(secret_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(SECRET)
        server = subprocess.Popen(
            [program, "--port", "0", "--db", ":memory:", "--jwt-secret-file", secret_file,
             "--admin-token-file", os.path.join(scratch, "admin-token")],
            stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))
            print(f"{program} on port {port}")
            print(f"ordinary request: {exchange(port, ordinary(port))}")
            header_flood(port, server.pid)
            slow_clients(port)
            duplicate_host(port)
            sibling_signature(port)
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
