#!/usr/bin/env python3
"""Records the suite's transcripts from the simulator: for each scenario, tethrin-bridge runs with
-record on the pty of a Linux tethrin-sim, a client connects before the simulated tethrin is
plugged in, and the scenario's commands go to the service one reply at a time. Then write each
case's expected output with transcript_check --update, and read it before committing it.

  record.py BRIDGE SIM OUTDIR [SCENARIO...]     (all scenarios without names)
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

LUMENO = "1E0000000002"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    def __init__(self, port):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.lines = self.sock.makefile("rwb")

    def send(self, command, **parameters):
        message = {"command": command}
        if parameters:
            message["parameters"] = parameters
        self.lines.write((json.dumps(message) + "\n").encode())
        self.lines.flush()

    def wait(self, match, timeout=20):
        self.sock.settimeout(timeout)
        while True:
            message = json.loads(self.lines.readline())
            if match(message):
                return message

    def request(self, command, **parameters):
        self.send(command, **parameters)
        return self.wait(lambda m: m.get("event") == command)


def event(name, serial=None):
    return lambda m: m.get("event") == name and (
        serial is None or m.get("payload", {}).get("serial") == serial)


def plugged(client):
    client.wait(lambda m: m.get("event") == "GetTethrin" and "error_code" not in m)


def connect(client):
    plugged(client)
    client.send("STARTBLUETOOTHDISCOVERY")
    client.wait(event("DiscoveredPeripheral", LUMENO))
    client.wait(event("STARTBLUETOOTHDISCOVERY"))
    client.request("STOPBLUETOOTHDISCOVERY")
    client.send("CONNECT", serial=LUMENO)
    client.wait(event("DeviceConnected", LUMENO))


def plug_in(client, sim):
    plugged(client)
    client.request("GETTETHRIN")


def discovery(client, sim):
    plugged(client)
    client.send("STARTBLUETOOTHDISCOVERY")
    client.wait(event("DiscoveredPeripheral", "CA1000000003"))
    client.wait(event("STARTBLUETOOTHDISCOVERY"))
    client.request("STOPBLUETOOTHDISCOVERY")


def connection(client, sim):
    connect(client)
    client.request("GETTETHRIN")
    client.send("DISCONNECT", serial=LUMENO)
    client.wait(event("DeviceDisconnected", LUMENO))


def scan(client, sim):
    sim.control("walk " + LUMENO)  # white tile, then green: two different readings
    connect(client)
    client.request("SCAN", serial=LUMENO, lab={"illuminant": "d65", "observer": "10°"})
    client.request("SCAN", serial=LUMENO)


def calibration(client, sim):
    sim.control("walk " + LUMENO)  # the white, green and blue tiles in turn
    connect(client)
    tiles = [client.request("SCAN", serial=LUMENO)["payload"]["sense_values"] for _ in range(3)]
    client.request("SETCALIBRATION", serial=LUMENO, sample_scans={
        "white_sense_values": tiles[0], "green_sense_values": tiles[1], "blue_sense_values": tiles[2]})


def unplug_during_scan(client, sim):
    connect(client)
    sim.control("delay 400")  # the scan's answer is late: the cable goes before it
    client.send("SCAN", serial=LUMENO)
    time.sleep(0.15)
    sim.control("unplug")
    client.wait(event("SCAN"))
    client.wait(lambda m: m.get("event") == "GetTethrin" and m.get("error_code"))


def lost_scan_write(client, sim):
    connect(client)
    sim.control("silent on")  # the tethrin never hears the first scan's write
    client.request("SCAN", serial=LUMENO)
    sim.control("silent off")
    client.request("SCAN", serial=LUMENO)
    client.request("SCAN", serial=LUMENO)


SCENARIOS = {
    "plug_in": (plug_in, []),
    "discovery": (discovery, []),
    "connection": (connection, []),
    "scan": (scan, []),
    "calibration": (calibration, []),
    "unplug_during_scan": (unplug_during_scan, []),
    "lost_scan_write": (lost_scan_write, ["-command_timeout_ms", "1000"]),
}


class Sim:
    def __init__(self, exe, link, log):
        self.out = open(log, "wb")
        self.proc = subprocess.Popen([exe, "-link", link, "-sensor", "off"], stdin=subprocess.PIPE,
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def control(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.control("quit")
            self.proc.wait(10)
        self.out.close()


def record(bridge, sim_exe, outdir, name):
    scenario, options = SCENARIOS[name]
    # A fixed, readable port name in the transcript.
    work = os.path.join(tempfile.gettempdir(), "record-" + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    link = os.path.join(work, "ttyUSB0")
    target = os.path.join(outdir, name + ".transcript")
    if os.path.exists(target):
        os.remove(target)
    port = free_port()
    packages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "packages")
    service = subprocess.Popen([bridge, "-serial_port", link, "-port", str(port), "-web_port", "0", "-record", target,
                                "-packages", os.path.normpath(packages)] + options,
                               stdout=open(os.path.join(work, "service.out"), "wb"), stderr=subprocess.STDOUT)
    client = Client(port)
    sim = Sim(sim_exe, link, os.path.join(work, "sim.out"))
    try:
        scenario(client, sim)
        time.sleep(0.5)  # the last messages reach the transcript
    finally:
        service.terminate()
        service.wait(10)
        sim.stop()
    # The header keeps the options that shape the behaviour, not this machine's paths and ports.
    with open(target) as f:
        lines = f.readlines()
    lines = ["# options " + " ".join(["-serial_port", link] + options) + "\n"
             if line.startswith("# options ") else line for line in lines]
    with open(target, "w") as f:
        f.writelines(lines)
    print("recorded", target)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    for scenario_name in sys.argv[4:] or SCENARIOS:
        record(sys.argv[1], sys.argv[2], sys.argv[3], scenario_name)
