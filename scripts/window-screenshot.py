#!/usr/bin/python3
"""Takes the picture of the program window, docs/screenshots/linux-window.png: the Linux build started in a
data folder of its own, its window found through the window manager once the page inside has connected.
Run on an X display of its own after building:
  tests/desktop/run-on-xvfb.sh /usr/bin/python3 scripts/window-screenshot.py [path/to/velmora]"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from PIL import ImageGrab

repo = Path(__file__).resolve().parents[1]
program = sys.argv[1] if len(sys.argv) > 1 else str(repo / "build/src/velmora/velmora")
out = repo / "docs/screenshots/linux-window.png"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if value := condition():
                return value
        except (OSError, KeyError, ValueError):  # not serving yet
            pass
        time.sleep(0.2)
    sys.exit(f"window-screenshot: {what} did not happen")


with tempfile.TemporaryDirectory() as home:
    port = free_port()
    Path(home, "config.json").write_text(json.dumps({"server": {"host": "127.0.0.1", "port": port,
                                                                "pc_name": "Рабочий ПК"}}))
    env = dict(os.environ, VELMORA_HOME=home, VELMORA_INSTANCE=f"screenshot-{os.getpid()}")
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def clients():
            token = json.loads(Path(home, "config.json").read_text())["server"]["token"]
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status?token={token}", timeout=2) as r:
                return json.load(r)["clients"]

        def window():
            listing = subprocess.run(["wmctrl", "-l", "-p"], capture_output=True, text=True).stdout
            return next((line.split()[0] for line in listing.splitlines() if int(line.split()[2]) == proc.pid), None)

        wait_for("the page's connection", clients)
        window_id = wait_for("the window", window)
        time.sleep(2)  # the page's first paint after its connection
        facts = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True, check=True).stdout
        x, y, width, height = (int(re.search(rf"{name}:\s+(-?\d+)", facts)[1])
                               for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        out.parent.mkdir(parents=True, exist_ok=True)
        ImageGrab.grab(bbox=(x, y, x + width, y + height), xdisplay=os.environ["DISPLAY"]).save(out)
        print(f"window-screenshot: {out.relative_to(repo)} ({width}x{height})")
    finally:
        proc.terminate()
        proc.wait(timeout=30)
