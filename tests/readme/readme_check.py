#!/usr/bin/env python3
"""The README's quick start, run as a newcomer runs it, on this checkout.

Steps, in order; the first that fails ends the run and is named in the last line:
  run.sh -simulate   `scripts/run.sh -simulate` exactly as the quick start gives it, until the
                     service listens on localhost:9100 (its build included)
  warnings           that build printed no compiler warning that CI's builds treat as an error
  walk-through       the README's Python walk-through, copied out of README.md now, to the
                     calibration's success
  tethrin-cli        the README's command that builds tethrin-cli, then `tethrin-cli info`
  stop               the service ends on SIGINT like on Ctrl+C, and frees its port
  no adapter         `scripts/run.sh` without -simulate, on a machine without a tethrin:
                     GETTETHRIN answers with the status "disconnected"

Everything the service and the builds print goes to build/readme/*.log.
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LOGS = os.path.join(ROOT, "build", "readme")
PORT = 9100  # the README's: the quick start names no other
# The build, apt installs included, may take long on a fresh two-core machine.
LISTEN_BOUND_S = 45 * 60
# Warnings the builds show without failing (cmake/BridgeTargets.cmake: -Wno-error=...).
NOT_FATAL = {"maybe-uninitialized", "array-bounds", "stringop-overflow", "stringop-overread"}


class StepFailed(Exception):
    pass


def log_path(name):
    return os.path.join(LOGS, name)


def tail(path, lines=25):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def port_open():
    try:
        with socket.create_connection(("localhost", PORT), timeout=1):
            return True
    except OSError:
        return False


def readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def start_service(args, log_name):
    """Starts `scripts/run.sh ARGS` in its own process group and waits until the port answers."""
    log = open(log_path(log_name), "w")
    proc = subprocess.Popen(["scripts/run.sh"] + args, cwd=ROOT, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + LISTEN_BOUND_S
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise StepFailed(f"scripts/run.sh {' '.join(args)} ended with status {proc.returncode} "
                             f"before listening on {PORT}; the end of {log_path(log_name)}:\n"
                             + tail(log_path(log_name)))
        if port_open():
            return proc
        time.sleep(0.5)
    stop_service(proc)
    raise StepFailed(f"nothing listened on {PORT} within {LISTEN_BOUND_S} s")


def stop_service(proc):
    """Ctrl+C, as a person stops it; returns the exit status."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGINT)
    try:
        return proc.wait(30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise StepFailed("the service did not end within 30 s of Ctrl+C")


def check_warnings():
    # The service's own build (non-unity, -O2) is what every user compiles: CI holds it to the same
    # rule as its own builds, where warnings are errors.
    warnings = []
    with open(log_path("run-simulate.log"), errors="replace") as f:
        for line in f:
            m = re.search(r"warning: .*\[-W([^\]=]+)(=[^\]]*)?\]", line)
            if m and m.group(1) not in NOT_FATAL:
                warnings.append(line.rstrip())
    if warnings:
        raise StepFailed("the build of scripts/run.sh printed warnings:\n" + "\n".join(warnings[:20]))


def walk_through():
    text = readme()
    m = re.search(r"The whole walk-through.*?```python\n(.*?)```", text, re.S)
    if not m:
        raise StepFailed("README.md has no Python block after 'The whole walk-through'")
    script = log_path("walkthrough.py")
    with open(script, "w") as f:
        f.write(m.group(1))
    try:
        run = subprocess.run([sys.executable, script], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired as expired:
        # It waits for events for ever: show what it printed and the last lines the service took.
        printed = expired.stdout.decode(errors="replace") if expired.stdout else ""
        raise StepFailed("the walk-through did not finish within 60 s; it printed:\n" + printed
                         + "the service's last lines:\n" + tail(log_path("run-simulate.log"), 8))
    with open(log_path("walkthrough.log"), "w") as f:
        f.write(run.stdout + run.stderr)
    if run.returncode != 0:
        raise StepFailed(f"the walk-through ended with status {run.returncode}:\n{run.stderr[-2000:]}")
    if "'calibration_result': 'success'" not in run.stdout:
        raise StepFailed("the walk-through printed no successful calibration:\n" + run.stdout[-2000:])


def tethrin_cli():
    text = readme()
    m = re.search(r"`tethrin-cli` is the terminal client.*?Build it with\s+`([^`]+)`", text, re.S)
    if not m:
        raise StepFailed("README.md names no command that builds tethrin-cli ('Build it with `...`')")
    command = m.group(1)
    with open(log_path("cli-build.log"), "w") as log:
        build = subprocess.run(["bash", "-c", command], cwd=ROOT, stdout=log, stderr=subprocess.STDOUT)
    if build.returncode != 0:
        raise StepFailed(f"`{command}` ended with status {build.returncode}; the end of its log:\n"
                         + tail(log_path("cli-build.log")))
    where = re.search(r"it lands in\s+`([^`]+)`", text)
    cli = os.path.join(ROOT, where.group(1) if where else "build/default/src/app/tethrin-cli")
    info = subprocess.run([cli, "info"], capture_output=True, text=True, timeout=60)
    if info.returncode != 0 or not re.search(r"tethrin\s+connected", info.stdout):
        raise StepFailed(f"tethrin-cli info: status {info.returncode}\n{info.stdout}{info.stderr}")


def no_adapter():
    proc = start_service([], "run-no-adapter.log")
    try:
        with socket.create_connection(("localhost", PORT), timeout=30) as conn:
            conn.sendall(b'{"command":"GETTETHRIN"}\n')
            lines = conn.makefile("rb")
            while True:
                line = lines.readline()
                if not line:
                    raise StepFailed("the service closed the connection before answering GETTETHRIN")
                message = json.loads(line)
                if message.get("event") == "GETTETHRIN":
                    break
        status = message.get("payload", {}).get("status")
        if status != "disconnected":
            raise StepFailed(f"GETTETHRIN without an adapter answered {line.decode().strip()}")
    except socket.timeout:
        raise StepFailed("GETTETHRIN got no answer within 30 s")
    finally:
        stop_service(proc)


def main():
    os.makedirs(LOGS, exist_ok=True)
    if port_open():
        print(f"readme: FAILED before starting: something already listens on localhost:{PORT}")
        return 1
    step = "run.sh -simulate"
    service = None
    try:
        started = time.monotonic()
        service = start_service(["-simulate"], "run-simulate.log")
        print(f"readme: run.sh -simulate listened after {time.monotonic() - started:.0f} s", flush=True)
        step = "warnings"
        check_warnings()
        step = "walk-through"
        walk_through()
        print("readme: the walk-through calibrated the demo lumeno", flush=True)
        step = "tethrin-cli"
        tethrin_cli()
        print("readme: tethrin-cli info answered", flush=True)
        step = "stop"
        stop_service(service)
        service = None
        if port_open():
            raise StepFailed(f"port {PORT} still answers after the service ended")
        step = "no adapter"
        no_adapter()
        print("readme: without an adapter GETTETHRIN says disconnected", flush=True)
    except StepFailed as failure:
        print(f"readme: FAILED at step '{step}': {failure}")
        return 1
    finally:
        if service is not None:
            try:
                stop_service(service)
            except StepFailed:
                pass
    print("readme: every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
