#!/usr/bin/env python3
"""End-to-end checks of tethrin-bridge.exe under Wine, driven from Linux over TCP.

  walkthrough.py simulate EXE            the README walk-through against -simulate, and the
                                         packages folder beside the .exe
  walkthrough.py comport EXE SIM         -serial_port COM5, where COM5 is a Wine link to the pty of
                                         the Linux tethrin-sim SIM; includes an unplug and replug;
                                         then a scan recorded with -record under -simulate, replayed
                                         by tethrin-sim -replay on COM5 to the same SCAN reply
  walkthrough.py service EXE CLI         -service install under Wine's service manager, the port
                                         answering (tethrin-cli.exe CLI info, discover, connect,
                                         scan --json, doctor), sc stop, -service uninstall

WINEPREFIX must name a prefix made with `wineboot -i`. Prints one line per check and exits 1 when
any failed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
SERIAL = "1E0000000002"
failures = []


def check(ok, what, detail=""):
    print(("PASS " if ok else "FAIL ") + what + ("" if ok else f": {detail}"), flush=True)
    if not ok:
        failures.append(what)
    return ok


def run_exe(exe, args, timeout):
    """Runs the .exe to its end: (status, output). Output goes through a file, since Wine's helper
    processes inherit pipes and would hold them open after the .exe ended."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([WINE, exe] + args, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"))
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        out.seek(0)
        return status, out.read().decode(errors="replace")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_get(port, path="/"):
    """The status line and the whole answer of one GET to 127.0.0.1:port."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode())
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    text = answer.decode(errors="replace")
    return text.split("\r\n", 1)[0], text


class Service:
    """The .exe under Wine, its output in a file."""

    def __init__(self, exe, args, log):
        self.log = log
        env = dict(os.environ, WINEDEBUG="-all")
        self.out = open(log, "wb")
        self.proc = subprocess.Popen([WINE, exe] + args, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_output(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Client:
    def __init__(self, port, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(None)
        self.lines = self.sock.makefile("rwb")

    def send(self, command, **parameters):
        message = {"command": command}
        if parameters:
            message["parameters"] = parameters
        self.lines.write((json.dumps(message) + "\n").encode())
        self.lines.flush()

    def wait_for(self, match, timeout=30):
        """The first message that matches; every client sees every event, the rest is skipped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                line = self.lines.readline()
            except (socket.timeout, TimeoutError):
                break
            if not line:
                break
            message = json.loads(line)
            if match(message):
                return message
        return None

    def close(self):
        self.sock.close()


def event(name, serial=None):
    def match(m):
        if m.get("event") != name:
            return False
        return serial is None or (m.get("payload") or {}).get("serial") == serial
    return match


def walkthrough(client):
    """The README's walk-through: discover, connect, three tile scans, calibrate, a d50/2° scan."""
    client.send("GETCONFIGURATION")
    config = client.wait_for(event("GETCONFIGURATION"))
    check(config and config["payload"].get("serials") == [SERIAL], "GETCONFIGURATION lists the demo package",
          config)
    client.send("STARTBLUETOOTHDISCOVERY")
    found = client.wait_for(event("DiscoveredPeripheral", SERIAL))
    check(found is not None, "the demo lumeno is discovered")
    client.send("STOPBLUETOOTHDISCOVERY")
    client.send("CONNECT", serial=SERIAL)
    connected = client.wait_for(event("DeviceConnected", SERIAL))
    check(connected is not None and "error_code" not in connected, "CONNECT", connected)
    tiles = []
    for i in range(3):
        client.send("SCAN", serial=SERIAL, lab={"illuminant": "d65", "observer": "10°"})
        scan = client.wait_for(event("SCAN"))
        ok = scan is not None and "error_code" not in scan and len(scan["payload"]["curve"]) == 31
        check(ok, f"tile scan {i + 1}", scan)
        if not ok:
            return
        tiles.append(scan["payload"]["sense_values"])
    client.send("SETCALIBRATION", serial=SERIAL, sample_scans={
        "white_sense_values": tiles[0], "green_sense_values": tiles[1], "blue_sense_values": tiles[2]})
    calibrated = client.wait_for(event("SETCALIBRATION"))
    result = (calibrated or {}).get("payload", {})
    check(calibrated is not None and "error_code" not in calibrated
          and result.get("calibration_result") == "success" and result.get("serial") == SERIAL
          and [c["tile"] for c in result.get("tile_checks", []) if c["passed"]] == ["white", "green", "blue"],
          "SETCALIBRATION succeeds", calibrated)
    client.send("SCAN", serial=SERIAL, lab={"illuminant": "d50", "observer": "2°"})
    patch = client.wait_for(event("SCAN"))
    ok = patch is not None and "error_code" not in patch
    if check(ok, "scan under d50/2°", patch):
        lab = patch["payload"]["lab"]
        check(lab["L"] < 50 and lab["a"] > 5 and lab["b"] > 5 and lab["illuminant"] == "d50",
              "the scan reads the dark skin patch", lab)


def simulate(exe):
    status, output = run_exe(exe, ["-version"], 60)
    check(status == 0 and output.startswith("tethrin-bridge "), "-version prints the version",
          f"status {status}: {output[-500:]}")
    port = free_port()
    web_port = free_port()
    service = Service(exe, ["-simulate", "-port", str(port), "-web_port", str(web_port)],
                      os.path.join(workdir, "simulate.out"))
    try:
        client = Client(port)
        walkthrough(client)
        # The web face on its own port; the line port points a browser there.
        status, answer = http_get(web_port)
        check(status == "HTTP/1.1 200 OK" and "<!doctype html>" in answer,
              "the web port serves the dashboard", answer[:300])
        status, answer = http_get(port)
        check(status == "HTTP/1.1 307 Temporary Redirect" and f"localhost:{web_port}/" in answer,
              "the line port sends a browser to the web port", answer[:300])
        # No second process may bind the port (SO_EXCLUSIVEADDRUSE): it must stop at start-up.
        status, output = run_exe(exe, ["-port", str(port), "-web_port", "0"], 120)
        check(status != 0 and "listen tcp" in output,
              "a second service on the same port stops at start-up",
              f"status {status}: {output[-500:]}")
        client.close()
    finally:
        service.stop()
        if failures:
            print(service.output())


def packages_beside_exe(exe):
    """As unpacked from the release ZIP: the packages folder beside the .exe is the store."""
    folder = os.path.join(workdir, "installed")
    os.makedirs(os.path.join(folder, "packages"), exist_ok=True)
    shutil.copy(exe, folder)
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                          "packages", SERIAL + ".json")
    shutil.copy(source, os.path.join(folder, "packages"))
    port = free_port()
    service = Service(os.path.join(folder, os.path.basename(exe)), ["-port", str(port), "-web_port", "0"],
                      os.path.join(workdir, "installed.out"))
    try:
        client = Client(port)
        client.send("GETCONFIGURATION")
        config = client.wait_for(event("GETCONFIGURATION"))
        check(config is not None and config["payload"].get("serials") == [SERIAL],
              "the packages folder beside the .exe is loaded", config)
        client.close()
    finally:
        service.stop()


class TethrinSim:
    """The Linux tethrin-sim on a pty, linked to by `link`, driven over its stdin."""

    def __init__(self, exe, link, log):
        self.out = open(log, "wb")
        self.proc = subprocess.Popen([exe, "-link", link], stdin=subprocess.PIPE, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        self.link = link

    def control(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.control("quit")
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.out.close()


def wait_link(path, present, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) == present:
            return True
        time.sleep(0.05)
    return False


def comport(exe, sim_exe):
    prefix = os.environ["WINEPREFIX"]
    link = os.path.join(prefix, "dosdevices", "com5")
    if os.path.lexists(link):
        os.remove(link)
    sim = TethrinSim(sim_exe, link, os.path.join(workdir, "tethrin-sim.out"))
    port = free_port()
    service = None
    try:
        check(wait_link(link, True), "tethrin-sim links COM5 to its pty")
        packages = os.path.join(workdir, "packages")
        os.makedirs(packages, exist_ok=True)
        service = Service(exe, ["-serial_port", "COM5", "-port", str(port), "-web_port", "0", "-verbose",
                                "-packages", packages_arg(packages)],
                          os.path.join(workdir, "comport.out"))
        client = Client(port)
        adopted = client.wait_for(event("GetTethrin"), timeout=30)
        check(adopted is not None and "error_code" not in adopted and
              adopted["payload"].get("status") == "connected", "COM5 is adopted", adopted)
        client.send("GETTETHRIN")
        info = client.wait_for(event("GETTETHRIN"))
        check(info is not None and "error_code" not in info and
              info["payload"].get("status") == "connected" and
              info["payload"].get("tethrin_id") == "COM5",
              "GETTETHRIN answers connected on COM5", info)
        client.send("STARTBLUETOOTHDISCOVERY")
        check(client.wait_for(event("DiscoveredPeripheral", SERIAL)) is not None,
              "discovery over COM5")
        client.send("STOPBLUETOOTHDISCOVERY")
        client.send("CONNECT", serial=SERIAL)
        connected = client.wait_for(event("DeviceConnected", SERIAL))
        check(connected is not None and "error_code" not in connected, "CONNECT over COM5", connected)

        sim.control("unplug")
        lost = client.wait_for(lambda m: m.get("event") == "GetTethrin" and
                               m.get("error_code") == "ek-serial-disconnected")
        check(lost is not None and lost["payload"].get("status") == "disconnected",
              "unplug is announced once as ek-serial-disconnected", lost)

        sim.control("replug")
        more_losses = []

        def reconnected(m):
            if m.get("event") == "GetTethrin" and m.get("error_code"):
                more_losses.append(m)
            return m.get("event") == "GetTethrin" and "error_code" not in m

        back = client.wait_for(reconnected, timeout=30)
        check(back is not None and back["payload"].get("status") == "connected",
              "replug is announced as connected", back)
        check(not more_losses, "the unplug was announced only once", more_losses)
        client.send("GETTETHRIN")
        again = client.wait_for(event("GETTETHRIN"))
        check(again is not None and "error_code" not in again and
              [d["serial"] for d in again["payload"].get("connected_devices", [])] == [SERIAL],
              "after the replug the tethrin still holds the lumeno's link", again)
        client.close()
    finally:
        if service:
            service.stop()
        sim.stop()
        if failures and service:
            print(service.output()[-4000:])


def connect_and_scan(client):
    """Discovery, CONNECT and one SCAN of the demo lumeno: the SCAN reply, or None."""
    client.send("STARTBLUETOOTHDISCOVERY")
    if client.wait_for(event("DiscoveredPeripheral", SERIAL)) is None:
        return None
    client.send("STOPBLUETOOTHDISCOVERY")
    client.send("CONNECT", serial=SERIAL)
    if client.wait_for(event("DeviceConnected", SERIAL)) is None:
        return None
    client.send("SCAN", serial=SERIAL)
    return client.wait_for(event("SCAN"))


def record_replay(exe, sim_exe):
    """The .exe records a scan under -simulate; the Linux tethrin-sim replays it on COM5 to the .exe."""
    transcript = os.path.join(workdir, "wine.transcript")
    port = free_port()
    service = Service(exe, ["-simulate", "-port", str(port), "-record", packages_arg(transcript)],
                      os.path.join(workdir, "record.out"))
    try:
        client = Client(port)
        recorded = connect_and_scan(client)
        check(recorded is not None and "error_code" not in recorded, "a scan recorded by the .exe", recorded)
        client.close()
        time.sleep(1)  # the transcript's writer catches up
    finally:
        service.stop()
    if not recorded:
        return
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com5")
    if os.path.lexists(link):
        os.remove(link)
    replay_out = os.path.join(workdir, "replay.out")
    with open(replay_out, "wb") as out:
        replay = subprocess.Popen([sim_exe, "-replay", transcript, "-link", link], stdin=subprocess.PIPE,
                                  stdout=out, stderr=subprocess.STDOUT)
    service = None
    try:
        check(wait_link(link, True), "tethrin-sim -replay links COM5 to its pty")
        port = free_port()
        packages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "packages")
        service = Service(exe, ["-serial_port", "COM5", "-port", str(port),
                                "-packages", packages_arg(os.path.normpath(packages))],
                          os.path.join(workdir, "replayed.out"))
        client = Client(port)
        check(client.wait_for(event("GetTethrin"), timeout=30) is not None, "the replayed tethrin is adopted")
        replayed = connect_and_scan(client)
        check(replayed == recorded, "the replay gives the .exe the same SCAN reply", replayed)
        time.sleep(0.5)
        with open(replay_out, "rb") as f:
            report = f.read().decode(errors="replace")
        check("replay: end of transcript" in report and "not answered" not in report,
              "the replay answered every command", report[-2000:])
        client.close()
    finally:
        if service:
            service.stop()
        replay.stdin.write(b"quit\n")
        replay.stdin.flush()
        try:
            replay.wait(10)
        except subprocess.TimeoutExpired:
            replay.kill()


def sc(*args):
    """Wine's sc.exe: (status, output)."""
    return run_exe("sc", list(args), 60)


def service_state(name="tethrin-bridge"):
    """The state word of `sc query`, or None when the service is not installed."""
    status, out = sc("query", name)
    if status != 0:
        return None
    for line in out.splitlines():
        if "STATE" in line:
            return line.split()[-1]
    return ""


def wait_state(state, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if service_state() == state:
            return True
        time.sleep(0.3)
    return False


def service(exe, cli):
    """The service as a user installs it from the release ZIP: the .exe with tethrin-cli.exe beside
    it, installed by the bridge itself, controlled with Wine's sc.exe."""
    folder = os.path.join(workdir, "service")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(exe, folder)
    shutil.copy(cli, folder)
    exe = os.path.join(folder, os.path.basename(exe))
    cli = os.path.join(folder, os.path.basename(cli))
    log = os.path.join(folder, "logs", "tethrin-bridge.log")
    port = free_port()
    if service_state() is not None:  # left over from an earlier run that was killed
        run_exe(exe, ["-service", "uninstall"], 120)
    status, out = run_exe(exe, ["-service", "install", "-simulate", "-verbose", "-port", str(port),
                                "-web_port", str(free_port())], 120)
    if not check(status == 0 and "Installed the service tethrin-bridge" in out,
                 "-service install registers and starts the service", out):
        return
    try:
        check(wait_state("RUNNING"), "the service manager reports it running", sc("query", "tethrin-bridge"))
        client = Client(port, timeout=60)
        client.send("GETCONFIGURATION")
        config = client.wait_for(event("GETCONFIGURATION"))
        check(config is not None and config["payload"].get("port") == port,
              "the service answers GETCONFIGURATION on its port", config)

        def cli_run(*args):
            return run_exe(cli, ["--port", str(port)] + list(args), 120)
        status, out = cli_run("info")
        check(status == 0, "tethrin-cli.exe info exits 0", out)
        status, out = cli_run("discover", "--seconds", "3")
        check(status == 0 and SERIAL in out, "tethrin-cli.exe discover lists the demo lumeno", out)
        status, out = cli_run("connect", SERIAL)
        check(status == 0, "tethrin-cli.exe connect", out)
        status, out = cli_run("scan", SERIAL, "--json")
        lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        check(status == 0 and any(m.get("event") == "SCAN" and "error_code" not in m for m in lines),
              "tethrin-cli.exe scan --json gives the SCAN line", out)
        status, out = cli_run("doctor")
        check(status == 0 and "service tethrin-bridge: running" in out and
              "Everything a scan needs is in place." in out and "logs" in out,
              "tethrin-cli.exe doctor sees the running Windows service, its log and nothing to fix", out)

        status, out = sc("stop", "tethrin-bridge")
        check(status == 0, "sc stop is accepted", out)
        check(wait_state("STOPPED"), "the service manager reports it stopped",
              sc("query", "tethrin-bridge"))
        client.close()
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        check("[SERVICE] running" in text and "[SERVICE] stopped" in text and "[RX SERVER]" in text,
              "the log beside the .exe holds the run from start to clean stop", text[-2000:])
        # A crash shows as a second start (the manager restarts it) and the service's last words.
        check(text.count("[SERVICE] running") == 1 and "[SERVICE] crashed" not in text
              and "[SERVICE] ended by" not in text,
              "the service ran once, without a crash", text[-3000:])
        # The disconnect's own reply goes to the stop, not to clients: the log says it happened
        # (a failed one would be logged "on shutdown").
        check("disconnecting 1 peripheral(s)" in text and "on shutdown:" not in text,
              "the stop disconnected the connected lumeno first", text[-2000:])
    finally:
        status, out = run_exe(exe, ["-service", "uninstall"], 120)
        check(status == 0 and service_state() is None, "-service uninstall removes it", out)


def packages_arg(path):
    # The Windows side sees the Linux root as drive Z:.
    return "Z:" + path.replace("/", "\\")


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("simulate", "comport", "service"):
        print(__doc__)
        sys.exit(2)
    # A persistent wineserver of our own: one started by the service would inherit its output
    # (and dump its state there when the service is killed). A server still lingering after an
    # earlier Wine program (it stays a few seconds after its last one) would refuse "-p", and would
    # then end in a pause between our steps, taking the service manager and its services with it:
    # it is ended first.
    for flag in ("-k", "-p"):
        subprocess.run(["wineserver", flag], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    workdir = tempfile.mkdtemp(prefix="wine-e2e-")
    try:
        if sys.argv[1] == "simulate":
            simulate(sys.argv[2])
            packages_beside_exe(sys.argv[2])
        elif sys.argv[1] == "service":
            service(sys.argv[2], sys.argv[3])
        else:
            comport(sys.argv[2], sys.argv[3])
            record_replay(sys.argv[2], sys.argv[3])
    finally:
        if not failures:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"logs kept in {workdir}")
    print(f"{sys.argv[1]}: {'FAILED' if failures else 'passed'}")
    sys.exit(1 if failures else 0)
