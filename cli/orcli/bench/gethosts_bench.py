#!/usr/bin/env python3
"""orcli /gethosts4 against the simulated server, compared with a raw TLS
download of the same reply measured in the same run.

usage: gethosts_bench.py BUILD_DIR [--hosts N] [--runs R]

Prints the reply size, the median wall time of each side, their ratio
(target: orcli <= 1.5x the raw download) and orcli's peak resident memory
as a multiple of the reply size (target: <= 3x).
"""
import argparse
import contextlib
import hashlib
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time


def make_pki(directory):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_crt = f"{directory}/ca.key", f"{directory}/ca.crt"
    key, crt = f"{directory}/server.key", f"{directory}/server.crt"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
            "-days", "2", "-subj", "/CN=Bench CA")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
            "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
            "-addext", "basicConstraints=critical,CA:FALSE",
            "-addext", "extendedKeyUsage=serverAuth", "-CA", ca_crt, "-CAkey", ca_key)
    return ca_crt, crt, key


@contextlib.contextmanager
def simulator(build_dir, directory, user, password, hosts, extra=()):
    """Starts the simulated server with per-run certificates; yields (port, CA file).

    The server keeps each reply once it has rendered it (--reply-cache), so the raw
    downloads run at the speed of a plain TLS copy and the ratios show the client's cost."""
    ca_file, cert, key = make_pki(directory)
    port_file = f"{directory}/port"
    server = subprocess.Popen([f"{build_dir}/sim/orvane-sim", "--cert", cert, "--key", key,
                               "--port-file", port_file, "--user", user, "--password", password,
                               "--hosts", str(hosts), "--reply-cache", "4096", *extra],
                              stdout=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                break
            time.sleep(0.05)
        yield int(open(port_file).read()), ca_file
    finally:
        server.terminate()
        server.wait()


def raw_download(port, ca_file, user, password, request):
    """Login, one request line, read until the server closes; no decoding."""
    context = ssl.create_default_context(cafile=ca_file)
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as plain:
        plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with context.wrap_socket(plain, server_hostname="127.0.0.1") as tls:
            digest = hashlib.sha512(password.encode()).hexdigest()
            tls.sendall(b"User:" + user.encode().ljust(32) + b"Auth:" + digest.encode())
            tls.recv(2)
            tls.sendall(request)
            buffer = bytearray(1 << 20)
            total = 0
            while True:
                try:
                    n = tls.recv_into(buffer)
                except ssl.SSLError:
                    break
                if n == 0:
                    break
                total += n
    return time.perf_counter() - start, total


def run_orcli(orcli, port, ca_file, user, password):
    env = dict(os.environ, ORVANE_CAFILE=ca_file)
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        process = subprocess.Popen([orcli, user, password, "127.0.0.1", str(port), "/gethosts4"],
                                   stdout=devnull, env=env)
        _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"orcli failed with status {status}")
    return elapsed, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--hosts", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    orcli = f"{args.build_dir}/cli/orcli/orcli"
    user, password = "bench", "bench-password"

    with tempfile.TemporaryDirectory() as directory, \
            simulator(args.build_dir, directory, user, password, args.hosts) as (port, ca_file):
        raw_download(port, ca_file, user, password, b"GET /ipcache4\n")  # renders it, untimed
        raw_times, orcli_times, peaks, size = [], [], [], 0
        for _ in range(args.runs):  # interleaved, so load changes hit both sides
            elapsed, size = raw_download(port, ca_file, user, password, b"GET /ipcache4\n")
            raw_times.append(elapsed)
            elapsed, peak = run_orcli(orcli, port, ca_file, user, password)
            orcli_times.append(elapsed)
            peaks.append(peak)

    raw, cli = statistics.median(raw_times), statistics.median(orcli_times)
    print(f"hosts: {args.hosts}, reply: {size / 1e6:.1f} MB, runs: {args.runs}")
    print(f"raw TLS download: {raw:.2f} s (median)")
    print(f"orcli /gethosts4: {cli:.2f} s (median)")
    print(f"time ratio orcli/raw: {cli / raw:.2f} (target <= 1.5)")
    print(f"peak memory: {max(peaks) / 1e6:.0f} MB = {max(peaks) / size:.2f}x the reply "
          f"(target <= 3)")


if __name__ == "__main__":
    main()
