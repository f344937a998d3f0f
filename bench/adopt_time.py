#!/usr/bin/env python3
"""Start-up to adoption: the time from starting tethrin-bridge to the first "GetTethrin" event a
client sees, with the Linux tethrin-sim on a pty already plugged in (-serial_port), as medians over
several starts. Two builds alternate in one sitting, so their figures share the machine's state:

    bench/adopt_time.py --old OLD/tethrin-bridge --new NEW/tethrin-bridge --sim tethrin-sim [--starts 9]

Pin it to two cores (taskset -c 0,1) to compare with CI. Linux only; standard library only.
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def adopt_once(exe, link):
    port = free_port()
    started = time.monotonic()
    service = subprocess.Popen([exe, "-serial_port", link, "-port", str(port), "-web_port", "0"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() - started > 20:
                    raise RuntimeError("the service did not listen")
                time.sleep(0.002)
        lines = sock.makefile("rb")
        sock.settimeout(20)
        while True:
            message = json.loads(lines.readline())
            if message.get("event") == "GetTethrin" and "error_code" not in message:
                return time.monotonic() - started
    finally:
        service.terminate()
        service.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--starts", type=int, default=9)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="adopt-time-")
    link = os.path.join(work, "tty")
    sim = subprocess.Popen([args.sim, "-link", link], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        while not os.path.exists(link):
            time.sleep(0.01)
        times = {"old": [], "new": []}
        for _ in range(args.starts):
            for name in ("old", "new"):
                times[name].append(adopt_once(getattr(args, name), link))
        for name in ("old", "new"):
            runs = " ".join(f"{t * 1000:.0f}" for t in times[name])
            print(f"{name}: start to first GetTethrin, ms: {runs}; median {statistics.median(times[name]) * 1000:.0f}")
        print(f"new - old (medians): {(statistics.median(times['new']) - statistics.median(times['old'])) * 1000:+.1f} ms")
    finally:
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        sim.wait(10)


if __name__ == "__main__":
    main()
