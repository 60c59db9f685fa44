#!/usr/bin/env python3
"""orcli /snapshot against the simulated server, compared with the raw TLS
downloads of the same replies measured in the same run.

usage: snapshot_bench.py BUILD_DIR [--hosts N] [--runs R]

The request lines are the ones the first orcli run sent (read from the
server's log). Each round downloads every reply once without decoding, then
makes one snapshot (download, JSON members, CSV extracts, deflated archive).
Prints the bytes served, the median wall time of each side, their ratio
(target: snapshot <= 1.5x the sum of the raw downloads), orcli's peak
resident memory and the archive size.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gethosts_bench import raw_download, simulator  # noqa: E402


def unescape(text):
    """The server log's escapes: \\\\, \\n, \\r, \\t and \\xHH."""
    simple = {"\\": b"\\", "n": b"\n", "r": b"\r", "t": b"\t"}
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif text[i] == "\\":
            out += simple[text[i + 1]]
            i += 2
        else:
            out += text[i].encode("latin-1")
            i += 1
    return bytes(out)


def logged_requests(log_path):
    requests = []
    with open(log_path) as log:
        for line in log:
            kind, _, escaped = line.rstrip("\n").partition("\t")
            if kind == "request":
                requests.append(unescape(escaped))
    return requests


def run_snapshot(orcli, port, ca_file, user, password, directory):
    env = dict(os.environ, ORVANE_CAFILE=ca_file, TMPDIR=directory)
    archive = f"{directory}/bench.zip"
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        process = subprocess.Popen([orcli, user, password, "127.0.0.1", str(port), "/snapshot",
                                    archive], stdout=devnull, env=env)
        _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"orcli failed with status {status}")
    size = os.path.getsize(archive)
    os.remove(archive)
    return elapsed, usage.ru_maxrss * 1024, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--hosts", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    orcli = f"{args.build_dir}/cli/orcli/orcli"
    user, password = "bench", "bench-password"

    with tempfile.TemporaryDirectory() as directory:
        log_file = f"{directory}/sim.log"
        with simulator(args.build_dir, directory, user, password, args.hosts,
                       ["--log", log_file]) as (port, ca_file):
            run_snapshot(orcli, port, ca_file, user, password, directory)  # warm-up
            requests = logged_requests(log_file)
            raw_times, snapshot_times, peaks = [], [], []
            served = archive_size = 0
            for _ in range(args.runs):  # interleaved, so load changes hit both sides
                total_time, served = 0.0, 0
                for request in requests:
                    elapsed, size = raw_download(port, ca_file, user, password, request)
                    total_time += elapsed
                    served += size
                raw_times.append(total_time)
                elapsed, peak, archive_size = run_snapshot(orcli, port, ca_file, user, password,
                                                           directory)
                snapshot_times.append(elapsed)
                peaks.append(peak)

    raw, snap = statistics.median(raw_times), statistics.median(snapshot_times)
    print(f"hosts: {args.hosts}, requests: {len(requests)}, served: {served / 1e6:.1f} MB, "
          f"runs: {args.runs}")
    print(f"raw TLS downloads (sum): {raw:.2f} s (median)")
    print(f"orcli /snapshot: {snap:.2f} s (median)")
    print(f"time ratio snapshot/raw: {snap / raw:.2f} (target <= 1.5)")
    print(f"peak memory: {max(peaks) / 1e6:.0f} MB; archive: {archive_size / 1e6:.1f} MB")


if __name__ == "__main__":
    main()
