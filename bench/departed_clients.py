#!/usr/bin/env python3
"""Memory of the service under a flood of clients that send many adapter commands and leave.

Starts tethrin-bridge -simulate on a free port, waits until the simulated adapter answers, then
opens --clients connections that each send --lines GETTETHRIN lines and close at once, and samples
the service's resident memory every 20 ms for --seconds. Prints idle, peak and final resident
memory (MiB) and how many lines a fresh client still gets answered afterwards. Linux only (reads
/proc). Standard library only.

    bench/departed_clients.py [--build build/default] [--clients 600] [--lines 64] [--seconds 5]
"""

import argparse
import os
import socket
import subprocess
import sys
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ask(port, line, timeout=20.0):
    """Sends one line and returns the first reply line that answers it."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line)
        buf = b""
        deadline = time.time() + timeout
        while time.time() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
            for reply in buf.split(b"\n"):
                if b'"event":"GETTETHRIN"' in reply:
                    return reply
    return b""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--clients", type=int, default=600)
    ap.add_argument("--lines", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=5.0)
    args = ap.parse_args()

    exe = os.path.join(args.build, "src/app/tethrin-bridge")
    port = free_port()
    proc = subprocess.Popen([exe, "-simulate", "-port", str(port), "-web_port", "0"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            try:
                if b"connected_devices" in ask(port, b'{"command":"GETTETHRIN"}\n', 5.0):
                    break
            except OSError:
                time.sleep(0.2)
        time.sleep(0.5)
        idle = rss_mib(proc.pid)
        payload = b'{"command":"GETTETHRIN"}\n' * args.lines
        start = time.time()
        for _ in range(args.clients):
            with socket.create_connection(("127.0.0.1", port)) as s:
                s.sendall(payload)
        peak = idle
        while time.time() - start < args.seconds:
            peak = max(peak, rss_mib(proc.pid))
            time.sleep(0.02)
        after = rss_mib(proc.pid)
        t0 = time.time()
        reply = ask(port, b'{"command":"GETTETHRIN"}\n', 120.0)
        print(f"idle {idle:.1f} MiB, peak {peak:.1f} MiB (+{peak - idle:.1f}), "
              f"after {args.seconds:.0f} s {after:.1f} MiB; "
              f"{args.clients} clients x {args.lines} GETTETHRIN; "
              f"a fresh GETTETHRIN then took {time.time() - t0:.1f} s "
              f"({'answered' if reply else 'NOT answered'}"
              f"{', busy' if b'ek-adapter-busy' in reply else ''})")
    finally:
        proc.terminate()
        proc.wait(10)


if __name__ == "__main__":
    sys.exit(main())
