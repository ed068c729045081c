#!/usr/bin/env python3
"""Starts an installed Korvessa as a new user would on a machine without a
display server, and waits (with a deadline) for its first MCP answer.

DISPLAY names a display that does not exist, so the program loads its desktop
module from where the installation put it, finds no display and serves in
browser mode. Everything it writes goes to a temporary HOME and XDG folders.
Usage: check_installed_program.py /usr/bin/korvessa
"""
import json
import os
import queue
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

DEADLINE_S = 90
TOKEN = "installed-program-check-" + os.urandom(16).hex()


def free_port_block(count=10):
    """A port whose next `count - 1` are free too, at the time of asking."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            base = s.getsockname()[1]
        if base + count > 65535:
            continue
        held = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise SystemExit("no ten free loopback ports in a row")


def absent_display():
    for n in range(4242, 4342):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return f":{n}"
    raise SystemExit("no unused display number")


def initialize(port):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
        "protocolVersion": "2025-03-26", "capabilities": {},
        "clientInfo": {"name": "installed-program-check", "version": "1"}}}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=body, method="POST", headers={
        "Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
        "Accept": "application/json, text/event-stream"})
    with urllib.request.urlopen(req, timeout=10) as res:
        return res.status, res.read().decode()


def main():
    program = sys.argv[1]
    root = tempfile.mkdtemp(prefix="korvessa-installed-")
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    dirs = {name: os.path.join(root, name) for name in ("home", "data", "config", "cache", "run")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    base = free_port_block()
    env.update(HOME=dirs["home"], XDG_DATA_HOME=dirs["data"], XDG_CONFIG_HOME=dirs["config"],
               XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["run"], DISPLAY=absent_display(),
               KORVESSA_MCP_PORT=str(base), KORVESSA_SERVE_PORT="0")
    for name in ("KORVESSA_DESKTOP_MODULE", "KORVESSA_IMAGES_MODULE"):
        env.pop(name, None)

    app = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, start_new_session=True)
    lines = queue.Queue()
    output = []
    threading.Thread(target=lambda: [lines.put(line) for line in app.stdout], daemon=True).start()
    deadline = time.monotonic() + DEADLINE_S

    def read_until(found):
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=0.2)
            except queue.Empty:
                if app.poll() is not None:
                    return None
                continue
            output.append(line)
            if found(line):
                return line
        return None

    try:
        if not read_until(lambda line: line.startswith("Korvessa is running at ")):
            raise SystemExit("the installed program did not come up in browser mode:\n" + "".join(output))
        text = "".join(output)
        if "The display cannot be opened; serving the front end in browser mode" not in text:
            raise SystemExit("the desktop module was not loaded from the installation:\n" + text)

        db = os.path.join(dirs["data"], "com.korvessa.desktop", "korvessa.db")
        with sqlite3.connect(db, timeout=10) as conn:
            if conn.execute("UPDATE settings SET mcp_token = ? WHERE id = 1", (TOKEN,)).rowcount != 1:
                raise SystemExit("the settings row is missing from " + db)

        answer = None
        while answer is None and time.monotonic() < deadline:
            for port in range(base, base + 10):
                try:
                    status, body = initialize(port)
                except (urllib.error.URLError, ConnectionError, OSError):
                    continue
                if status == 200 and '"serverInfo"' in body:
                    answer = (port, body)
                    break
            else:
                time.sleep(0.2)
        if answer is None:
            raise SystemExit("no MCP answer within %d s:\n%s" % (DEADLINE_S, "".join(output)))
        print("installed program: MCP answered on port %d: %s" % (answer[0], answer[1][:160]))
    finally:
        if app.poll() is None:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
                app.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
