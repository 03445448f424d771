#!/usr/bin/env python3
"""What the live screen costs the real program: one WebSocket client asks for 15 frames per second at
width 1280 on an X display of the benchmark's own (Xvfb 1920x1080x24 with openbox), and the program's
processor time (utime + stime of all its threads, /proc/<pid>/stat) is read over 10 seconds, as a
percentage of one core, with the frames the client received:

  still     an idle xterm, nothing else moves           goal: under 1% of a core
  terminal  an xterm printing a line every 100 ms       goal: under a third of today's figure
  latency   a window of the benchmark's own is filled with a new colour at random moments; the time
            from right after XSync to the arrival of the first frame that shows the colour at the
            window's place                               goal: median within 1/15 s + 15 ms

Each case has a fresh display and program. The load average before each case is printed: figures
taken on a busy machine mislead. With --baseline, each case runs on that program first, in the same
run, and "today's figure" of the terminal case is the baseline's; without it, the figure of main
measured on the build machine (TERMINAL_CPU_TODAY, bench/screen/README.md).

usage: bench/screen/stream_bench.py path/to/velmora [--baseline path/to/other/velmora]
"""
import argparse
import asyncio
import ctypes
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import websockets
from PIL import Image

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
import conftest  # noqa: E402
import xlib  # noqa: E402

SCREEN = (1920, 1080)
FPS = 15
WIDTH = 1280
TERMINAL_CPU_TODAY = 15.6  # % of a core: main at f6a6f34 on the build machine, median of 3 runs (README.md)
XTERM = ["xterm", "-geometry", "100x30+40+40"]
PRINTING = ["-e", "sh", "-c", "while :; do date; sleep 0.1; done"]
PATCH = (1200, 500, 300, 200)  # x, y, width, height on the screen: clear of the xterm
TOLERANCE = 40  # per channel: JPEG at quality 55 keeps a flat patch far closer than this


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def cpu_seconds(pid):
    """utime + stime of the process, every thread included (those that have ended too)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Desktop:
    """Xvfb on a free display number (it picks one: -displayfd) with openbox, and the X programs started
    on it; everything ends with close()."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.processes = [xvfb]
        # Xvfb writes the number and the line end separately and dies if the pipe closes in between.
        number = b""
        while not number.endswith(b"\n"):
            piece = os.read(read_fd, 16)
            if not piece:
                raise RuntimeError("Xvfb did not start")
            number += piece
        os.close(read_fd)
        self.name = f":{number.decode().strip()}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.start("openbox", "--sm-disable")
        self.wait_for(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], "window id")

    def start(self, *command):
        self.processes.append(subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def wait_for(self, command, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = subprocess.run(command, env=self.env, capture_output=True, text=True)
            if text in answer.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError(f"{' '.join(command)} never showed {text!r}")

    def wait_for_xterm(self):
        self.wait_for(["xdotool", "search", "--onlyvisible", "--classname", "xterm"], "\n")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Painter:
    """A window of its own, above the others and left where it is put (override-redirect), that an
    application fills with one colour at a time, as a repainting program would."""
    CW_BACK_PIXEL = 1 << 1
    CW_OVERRIDE_REDIRECT = 1 << 9

    def __init__(self, display, rect, colour):
        x11 = xlib.load()
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        x, y, self.width, self.height = rect
        attributes = xlib.WindowAttributes(background_pixel=self.pixel(colour), override_redirect=1)
        self.window = x11.XCreateWindow(self.display, x11.XDefaultRootWindow(self.display), x, y, self.width,
                                        self.height, 0, 0, 1, None, self.CW_BACK_PIXEL | self.CW_OVERRIDE_REDIRECT,
                                        ctypes.byref(attributes))
        x11.XMapRaised(self.display, self.window)
        self.gc = x11.XCreateGC(self.display, self.window, 0, None)
        x11.XSync(self.display, 0)

    @staticmethod
    def pixel(colour):
        red, green, blue = colour
        return red << 16 | green << 8 | blue  # the 24-bit TrueColor visual of Xvfb

    def fill(self, colour):
        """Fills the window and returns the moment the X server has done it."""
        self.x11.XSetForeground(self.display, self.gc, self.pixel(colour))
        self.x11.XFillRectangle(self.display, self.window, self.gc, 0, 0, self.width, self.height)
        self.x11.XSync(self.display, 0)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.display)


def shows(frame, colour):
    """Whether the frame shows the colour in the middle of the painted patch (decoded at a quarter of its
    size: a few milliseconds that would otherwise hold up the reading of the next frame)."""
    image = Image.open(io.BytesIO(frame))
    image.draft("RGB", (image.width // 4, image.height // 4))
    scale = image.width / SCREEN[0]
    x, y, width, height = PATCH
    pixel = image.convert("RGB").getpixel((int((x + width / 2) * scale), int((y + height / 2) * scale)))
    return all(abs(a - b) <= TOLERANCE for a, b in zip(pixel, colour))


@dataclass
class Result:
    load: str
    cpu: float = 0.0
    frames: int = 0
    latencies: list = field(default_factory=list)  # milliseconds
    changes: int = 0


class Stream:
    """One client's screen stream: frames with their arrival times, read as they come."""

    def __init__(self, ws):
        self.ws = ws
        self.frames = asyncio.Queue()
        self.count = 0
        self.reader = None

    @classmethod
    async def open(cls, program):
        ws = await websockets.connect(f"ws://127.0.0.1:{program.port}/ws?token={program.token()}", max_size=None)
        stream = cls(ws)
        await ws.recv()  # hello
        await ws.send(json.dumps({"type": "screen.start", "fps": FPS, "width": WIDTH}))
        stream.reader = asyncio.create_task(stream._read())
        try:
            await stream.next_frame(timeout=15)
        except asyncio.TimeoutError:
            raise RuntimeError("no frame within 15 s of screen.start") from None
        return stream

    async def _read(self):
        async for message in self.ws:
            if isinstance(message, bytes):
                self.count += 1
                self.frames.put_nowait((time.monotonic(), message))

    async def next_frame(self, timeout):
        return await asyncio.wait_for(self.frames.get(), timeout)

    def drop_received(self):
        while not self.frames.empty():
            self.frames.get_nowait()

    async def close(self):
        self.reader.cancel()
        await self.ws.close()


async def measure_cpu(program, seconds):
    stream = await Stream.open(program)
    pid = program.proc.pid
    counted, start, used = stream.count, time.monotonic(), cpu_seconds(pid)
    await asyncio.sleep(seconds)
    cpu = (cpu_seconds(pid) - used) / (time.monotonic() - start) * 100
    frames = stream.count - counted
    await stream.close()
    return cpu, frames


async def measure_latency(program, painter, changes, colours, rng):
    stream = await Stream.open(program)
    pid = program.proc.pid
    counted, start, used = stream.count, time.monotonic(), cpu_seconds(pid)
    latencies = []
    current = colours[0]
    for _ in range(changes):
        await asyncio.sleep(rng.uniform(0.25, 0.75))  # changes fall anywhere between two frames
        current = rng.choice([c for c in colours if c != current])
        stream.drop_received()
        changed = painter.fill(current)
        deadline = changed + 3
        while time.monotonic() < deadline:
            try:
                arrived, frame = await stream.next_frame(timeout=deadline - time.monotonic())
            except asyncio.TimeoutError:
                break
            if arrived > changed and shows(frame, current):
                latencies.append((arrived - changed) * 1000)
                break
    cpu = (cpu_seconds(pid) - used) / (time.monotonic() - start) * 100
    frames = stream.count - counted
    await stream.close()
    return cpu, frames, latencies


def run_case(binary, case, seconds, changes):
    result = Result(load=load_average())
    desktop = Desktop()
    painter = None
    try:
        desktop.start(*XTERM, *(PRINTING if case == "terminal" else []))
        desktop.wait_for_xterm()
        rng = random.Random(7)
        colours = [(r, g, b) for r in (0, 128, 255) for g in (0, 128, 255) for b in (0, 128, 255)]
        if case == "latency":
            painter = Painter(desktop.name, PATCH, colours[0])
        time.sleep(1)  # the xterm draws its first picture
        conftest.COMMAND = [binary]
        with tempfile.TemporaryDirectory() as root:
            program = conftest.Program(Path(root))
            program.env["DISPLAY"] = desktop.name
            program.use_free_port()
            program.start()
            try:
                program.wait_ready()
                if case == "latency":
                    result.cpu, result.frames, result.latencies = asyncio.run(
                        measure_latency(program, painter, changes, colours, rng))
                    result.changes = changes
                else:
                    result.cpu, result.frames = asyncio.run(measure_cpu(program, seconds))
            finally:
                program.stop()
    finally:
        if painter:
            painter.close()
        desktop.close()
    return result


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def rows(results, terminal_today):
    latency_goal = 1000 / FPS + 15
    still, terminal, latency = results["still"], results["terminal"], results["latency"]
    yield ("still screen (idle xterm)", still, "", "CPU under 1%", still.cpu < 1)
    terminal_goal = f"CPU under {terminal_today / 3:.1f}% (today {terminal_today:.1f}%)"
    yield ("terminal, a line per 100 ms", terminal, "", terminal_goal, terminal.cpu < terminal_today / 3)
    found = latency.latencies
    figure = (f"median {statistics.median(found):.0f} ms, p90 {percentile(found, 0.9):.0f} ms, "
              f"{len(found)} of {latency.changes} seen" if found else f"none of {latency.changes} seen")
    yield ("change to frame (latency)", latency, figure, f"median at most {latency_goal:.1f} ms",
           bool(found) and len(found) == latency.changes and statistics.median(found) <= latency_goal)


def print_table(name, results, terminal_today):
    print(f"\n{name}")
    print(f"{'case':<29} {'load before':<17} {'CPU %':>6} {'frames':>6}  {'latency':<40} {'goal':<30} met")
    for case, result, figure, goal, met in rows(results, terminal_today):
        print(f"{case:<29} {result.load:<17} {result.cpu:6.2f} {result.frames:6d}  {figure:<40} {goal:<30} "
              f"{'met' if met else 'not met'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("velmora", help="the program to measure")
    parser.add_argument("--baseline", help="another build of it, measured before it in each case")
    parser.add_argument("--seconds", type=float, default=10, help="length of the CPU cases (default 10)")
    parser.add_argument("--changes", type=int, default=30, help="colour changes of the latency case (default 30)")
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "openbox", "xterm", "xprop", "xdotool") if shutil.which(tool) is None]
    if missing:
        print(f"stream benchmark skipped: {', '.join(missing)} not installed (scripts/install-deps.sh)")
        return
    programs = {"baseline": args.baseline, "measured": args.velmora} if args.baseline else {"measured": args.velmora}
    results = {label: {} for label in programs}
    for case in ("still", "terminal", "latency"):
        for label, binary in programs.items():
            print(f"{case} on the {label} program...", flush=True)
            results[label][case] = run_case(str(Path(binary).resolve()), case, args.seconds, args.changes)
    terminal_today = results["baseline"]["terminal"].cpu if args.baseline else TERMINAL_CPU_TODAY
    print(f"one client, {FPS} frames per second at width {WIDTH}, screen {SCREEN[0]}x{SCREEN[1]}; CPU: % of one "
          f"core over {args.seconds:g} s; load: 1, 5, 15 minute averages before the case")
    for label, binary in programs.items():
        print_table(f"{label}: {binary}", results[label], terminal_today)


if __name__ == "__main__":
    main()
