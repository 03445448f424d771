#!/usr/bin/env python3
"""What the program that sits in the tray all day costs: a headless start (--headless) and a tray-only
start (--minimized, the window not shown) of the real program, each measured once it answers on
/api/status: the time from the start until that answer, its resident memory (VmRSS) and the shared
libraries mapped into it, and whether GTK or WebKitGTK is among them. The median of the runs.

The tray-only start needs an X display (run it under tests/desktop/run-on-xvfb.sh); without one only
the headless start is measured.

usage: bench/startup/light_start.py [path/to/velmora] [runs=7]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
import conftest  # noqa: E402
from conftest import Program  # noqa: E402


def shared_libraries(pid):
    maps = Path(f"/proc/{pid}/maps").read_text().splitlines()
    return {line.split()[-1] for line in maps if ".so" in line.split()[-1]}


def resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def one_start(args):
    with tempfile.TemporaryDirectory() as root:
        program = Program(Path(root))
        program.use_free_port()

        started = time.perf_counter()
        program.proc = subprocess.Popen([*conftest.COMMAND, *args], env=program.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        while True:
            try:
                token = program.token()
                with urllib.request.urlopen(program.url(f"/api/status?token={token}"), timeout=1):
                    break
            except Exception:
                if program.proc.poll() is not None:
                    raise SystemExit(f"the program ended early: {program.proc.returncode}")
                time.sleep(0.002)
        answered_ms = (time.perf_counter() - started) * 1000
        time.sleep(0.5)  # what it holds once settled, not in the middle of its start
        libraries = shared_libraries(program.proc.pid)
        rss = resident_kb(program.proc.pid)
        program.stop()

        return answered_ms, rss, libraries


def main():
    if len(sys.argv) > 1:
        conftest.COMMAND = [sys.argv[1]]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    modes = [("headless", ["--headless"])]
    if os.environ.get("DISPLAY"):
        modes.append(("tray-only", ["--minimized"]))
    print(f"{'start':<10} {'answers after':>14} {'resident':>10} {'libraries':>10}  GTK/WebKit")
    for name, args in modes:
        results = [one_start(args) for _ in range(runs)]
        ms = statistics.median(r[0] for r in results)
        rss = statistics.median(r[1] for r in results)
        libraries = statistics.median(len(r[2]) for r in results)
        heavy = sorted({Path(lib).name for r in results for lib in r[2] if "gtk" in lib or "webkit" in lib})
        print(f"{name:<10} {ms:>11.1f} ms {rss / 1024:>7.1f} MB {libraries:>10.0f}  {', '.join(heavy) or 'none'}")


if __name__ == "__main__":
    main()
