#!/usr/bin/env python3
"""Resources of the service process: memory, start-up time, threads and open files.

Starts tethrin-bridge with an empty package store and with generated packages, and prints one
table: resident memory idle and with N clients connected, start-to-listening and
start-to-first-reply (GETCONFIGURATION) as medians over several starts, and threads and open files
before, with and after the clients. Linux only (reads /proc). Standard library only.

    bench/resources.py [--build build/default] [--packages 100] [--package-kib 35]
                       [--clients 100] [--starts 5]

The generated packages are the demo lumeno's package (make-demo-package) under distinct serials,
its models repeated until a package is about --package-kib KiB like a field package, so every
package is real network data the service decodes in full.
"""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REQUEST = b'{"command":"GETCONFIGURATION"}\n'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_packages(tool, directory, count, package_kib):
    """Writes `count` packages into `directory`; returns their total size in bytes."""
    with tempfile.TemporaryDirectory() as scratch:
        written = subprocess.run([tool, scratch], check=True, capture_output=True, text=True)
        with open(written.stdout.strip().splitlines()[-1], encoding="utf-8") as f:
            demo = json.load(f)
    models = demo["ann_descs"]
    total = 0
    for i in range(count):
        package = dict(demo, serial=f"BE{i:06X}", ann_descs=list(models))
        body = json.dumps(package, indent=1) + "\n"
        while True:  # add models while that brings the size closer to the target
            package["ann_descs"] += [dict(m, name=f"{m['name']}-{len(package['ann_descs'])}")
                                     for m in models]
            bigger = json.dumps(package, indent=1) + "\n"
            if abs(len(bigger) - package_kib * 1024) >= abs(len(body) - package_kib * 1024):
                break
            body = bigger
        with open(os.path.join(directory, package["serial"] + ".json"), "w", encoding="utf-8") as f:
            f.write(body)
        total += len(body.encode("utf-8"))
    return total


def proc_status(pid):
    figures = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+)", line)
            if m:
                figures[m.group(1)] = int(m.group(2))
    return figures


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def read_line(sock, deadline):
    data = b""
    while not data.endswith(b"\n"):
        sock.settimeout(max(0.001, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("service closed the connection")
        data += chunk
    return data


class Service:
    def __init__(self, exe, packages_dir):
        self.port = free_port()
        # The web face listens as it does by default, on a port of its own.
        self.web_port = free_port()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [exe, "-port", str(self.port), "-web_port", str(self.web_port), "-packages", packages_dir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def connect(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return socket.create_connection(("127.0.0.1", self.port), timeout=1.0)
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("service did not start listening")
                time.sleep(0.0005)

    def first_reply(self):
        """Seconds from start to an accepted connection, and to the first GETCONFIGURATION reply."""
        sock = self.connect()
        listening = time.monotonic() - self.started
        sock.sendall(REQUEST)
        read_line(sock, time.monotonic() + 10)
        replied = time.monotonic() - self.started
        return sock, listening, replied

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def settle():
    time.sleep(1.0)  # let start-up work and the first reply's tasks finish


def measure(exe, packages_dir, clients, starts):
    listen_times, reply_times = [], []
    for _ in range(starts):
        service = Service(exe, packages_dir)
        try:
            sock, listening, replied = service.first_reply()
            sock.close()
            listen_times.append(listening)
            reply_times.append(replied)
        finally:
            service.stop()

    service = Service(exe, packages_dir)
    try:
        first, _, _ = service.first_reply()
        settle()
        pid = service.proc.pid
        idle = proc_status(pid)
        before = (idle["Threads"], open_files(pid))

        socks = [first] + [service.connect() for _ in range(clients - 1)]
        # Every reply goes to every client: one command, and each client reads it, shows that all
        # of them are accepted and served.
        socks[-1].sendall(REQUEST)
        deadline = time.monotonic() + 10
        for s in socks:
            read_line(s, deadline)
        settle()
        busy = proc_status(pid)
        during = (busy["Threads"], open_files(pid))
        for s in socks:
            s.close()
        settle()
        after_status = proc_status(pid)
        after = (after_status["Threads"], open_files(pid))
    finally:
        service.stop()
    return {
        "rss_idle": idle["VmRSS"], "rss_idle_anon": idle.get("RssAnon", 0),
        "rss_idle_file": idle.get("RssFile", 0), "rss_clients": busy["VmRSS"],
        "listen_ms": statistics.median(listen_times) * 1000,
        "reply_ms": statistics.median(reply_times) * 1000,
        "before": before, "during": during, "after": after,
    }


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "default"))
    parser.add_argument("--exe", help="the service binary (default: <build>/src/app/tethrin-bridge)")
    parser.add_argument("--tool", help="make-demo-package (default: <build>/tools/make-demo-package)")
    parser.add_argument("--packages", type=int, default=100)
    parser.add_argument("--package-kib", type=int, default=35)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--starts", type=int, default=5)
    args = parser.parse_args()
    exe = args.exe or os.path.join(args.build, "src", "app", "tethrin-bridge")
    tool = args.tool or os.path.join(args.build, "tools", "make-demo-package")

    with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as full:
        size = make_packages(tool, full, args.packages, args.package_kib)
        rows = [("no packages", measure(exe, empty, args.clients, args.starts)),
                (f"{args.packages} packages ({size / 1048576:.1f} MiB)",
                 measure(exe, full, args.clients, args.starts))]

    print(f"{os.path.realpath(exe)}; medians of {args.starts} starts; {args.clients} clients")
    print("| Figure | " + " | ".join(name for name, _ in rows) + " |")
    print("|---|" + "---|" * len(rows))
    lines = [
        ("Resident memory, idle", lambda r: f"{mib(r['rss_idle'])} "
         f"({mib(r['rss_idle_anon'])} anon, {mib(r['rss_idle_file'])} file)"),
        (f"Resident memory, {args.clients} clients", lambda r: mib(r["rss_clients"])),
        ("Start to listening", lambda r: f"{r['listen_ms']:.1f} ms"),
        ("Start to first reply", lambda r: f"{r['reply_ms']:.1f} ms "
         f"({r['reply_ms'] / r['listen_ms']:.2f}x)"),
        ("Threads idle / clients / after", lambda r: "{} / {} / {}".format(
            r["before"][0], r["during"][0], r["after"][0])),
        ("Open files idle / clients / after", lambda r: "{} / {} / {}".format(
            r["before"][1], r["during"][1], r["after"][1])),
    ]
    for label, cell in lines:
        print(f"| {label} | " + " | ".join(cell(r) for _, r in rows) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
