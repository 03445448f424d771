#!/usr/bin/env python3
"""The live screen through a slow link: a proxy of the benchmark's own on 127.0.0.1 between the client
and the program carries 2 Mbit/s towards the client, with 40 ms each way (a phone on mobile data
through the relay; the proxy buffers whatever the link cannot carry yet, as such links do). On an Xvfb
desktop (1920x1080, openbox) a large xterm scrolls a long text page, and a 300x200 window of the
benchmark's own (override-redirect) is filled with a new colour at random moments 0.5-1 s apart. For
each client kind (bare JPEG as today, JPEG with acknowledgements, VP9; 15 frames per second at width
1280, frames acknowledged on arrival): the time from right after XSync to the arrival of the first
frame that shows the colour in the window's middle (VP9 decoded by an ffmpeg of its own, fed the frames
as they come), median, 90th percentile, and the medians of the first and the last third of the changes
(a backlog that grows shows as a rising figure); and the kilobits per second the program sent into the
link (more than it carries when the program does not keep to it).

usage: bench/screen/link_bench.py path/to/velmora [--changes 30] [--kinds jpeg ack vp9]
"""
import argparse
import asyncio
import io
import json
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import websockets
from PIL import Image

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
import conftest  # noqa: E402
from stream_bench import Desktop, Painter, load_average  # noqa: E402

FPS, WIDTH = 15, 1280
LINK_BPS, ONE_WAY = 2_000_000, 0.040
PATCH = (1500, 700, 300, 200)
TOLERANCE = 40
TEXT = "/usr/share/common-licenses/GPL-3"
XTERM = ["xterm", "-geometry", "200x70+20+20", "-bg", "white", "-fg", "black", "-e", "sh", "-c",
         f"while :; do while IFS= read -r line; do printf '%s\\n' \"$line\"; sleep 0.04; done < {TEXT}; done"]
KINDS = {"jpeg": {}, "ack": {"ack": True}, "vp9": {"codecs": ["vp09"]}}
SMALL = (160, 90)  # the size frames are decoded at to look at the patch


class Link:
    """A TCP proxy: towards the client LINK_BPS and ONE_WAY, towards the program ONE_WAY."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.received = 0

    async def start(self):
        self.server = await asyncio.start_server(self.connect, "127.0.0.1", 0)
        return self.server.sockets[0].getsockname()[1]

    async def connect(self, client_reader, client_writer):
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        asyncio.create_task(self.carry(client_reader, server_writer, rate=None))
        asyncio.create_task(self.carry(server_reader, client_writer, rate=LINK_BPS))

    async def carry(self, reader, writer, rate):
        queue = asyncio.Queue()
        link_free = 0.0

        async def deliver():
            while True:
                due, data = await queue.get()
                if data is None:
                    writer.close()
                    return
                await asyncio.sleep(max(0.0, due - time.monotonic()))
                try:
                    writer.write(data)
                    await writer.drain()
                except ConnectionError:  # the other end went first
                    return

        deliverer = asyncio.create_task(deliver())
        while True:
            try:
                data = await reader.read(16384)
            except ConnectionError:
                data = b""
            now = time.monotonic()
            if not data:
                queue.put_nowait((now + ONE_WAY, None))
                break
            if rate:
                link_free = max(link_free, now) + len(data) * 8 / rate
                queue.put_nowait((link_free + ONE_WAY, data))
                self.received += len(data)
            else:
                queue.put_nowait((now + ONE_WAY, data))
        await deliverer


class Vp9Decoder:
    """An ffmpeg fed IVF frames on its standard input, giving each as small RGB pictures, in order."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-threads", "1", "-f", "ivf", "-i", "pipe:", "-fps_mode", "passthrough",
             "-vf", f"scale={SMALL[0]}:{SMALL[1]}", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.pictures = []
        self.started = False
        self.count = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def feed(self, payload, size):
        if not self.started:
            self.process.stdin.write(struct.pack("<4sHH4sHHIIII", b"DKIF", 0, 32, b"VP90", *size, FPS, 1, 0, 0))
            self.started = True
        self.process.stdin.write(struct.pack("<IQ", len(payload), self.count) + payload)
        self.count += 1
        self.process.stdin.flush()

    def _read(self):
        size = SMALL[0] * SMALL[1] * 3
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            self.pictures.append(Image.frombytes("RGB", SMALL, data))

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def patch_colour(picture):
    x, y, width, height = PATCH
    return picture.getpixel((int((x + width / 2) * picture.width / 1920), int((y + height / 2) * picture.height / 1080)))


def shows(pixel, colour):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(pixel, colour))


async def measure(port, kind, painter, changes, rng):
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws?token={TOKEN}", max_size=None)
    await ws.recv()  # hello
    await ws.send(json.dumps({"type": "screen.start", "fps": FPS, "width": WIDTH} | KINDS[kind]))
    arrivals = []  # arrival time of each frame
    pixels = {}    # frame index -> the patch's colour (JPEG at once, VP9 when its decoder gets to it)
    decoder = Vp9Decoder() if kind == "vp9" else None

    async def read():
        async for message in ws:
            if not isinstance(message, bytes):
                continue
            arrivals.append(time.monotonic())
            index = len(arrivals) - 1
            if kind == "jpeg":
                payload = message
            else:
                payload = message[20:]
                await ws.send(json.dumps({"type": "screen.ack", "seq": struct.unpack(">I", message[4:8])[0]}))
            if decoder:
                decoder.feed(payload, struct.unpack(">HH", message[16:20]))
            else:
                image = Image.open(io.BytesIO(payload))
                image.draft("RGB", (image.width // 8, image.height // 8))
                pixels[index] = patch_colour(image.convert("RGB"))

    reader = asyncio.create_task(read())
    await asyncio.sleep(3)
    colours = [(r, g, b) for r in (0, 255) for g in (0, 255) for b in (0, 255)]
    current, changed_at = colours[0], []
    for _ in range(changes):
        await asyncio.sleep(rng.uniform(0.5, 1.0))
        current = rng.choice([c for c in colours if c != current])
        changed_at.append((painter.fill(current), len(arrivals), current))
    await asyncio.sleep(8)  # the last changes' frames
    reader.cancel()
    await ws.close()
    if decoder:
        decoder.close()
        pixels = {index: patch_colour(picture) for index, picture in enumerate(decoder.pictures)}
    latencies = []
    for at, first_index, colour in changed_at:
        for index in range(first_index, len(arrivals)):
            if index in pixels and arrivals[index] > at and shows(pixels[index], colour):
                latencies.append((arrivals[index] - at) * 1000)
                break
        else:
            latencies.append(float("inf"))
    return latencies


TOKEN = ""


def main():
    global TOKEN
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("velmora")
    parser.add_argument("--changes", type=int, default=30)
    parser.add_argument("--kinds", nargs="+", default=list(KINDS), choices=list(KINDS))
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "openbox", "xterm", "xprop", "xdotool", "ffmpeg") if shutil.which(tool) is None]
    if missing:
        print(f"link benchmark skipped: {', '.join(missing)} not installed (scripts/install-deps.sh)")
        return
    print(f"through {LINK_BPS / 1e6:g} Mbit/s and {ONE_WAY * 1000:.0f} ms each way, a scrolling page, {FPS} fps at width "
          f"{WIDTH}; {args.changes} changes per client")
    for kind in args.kinds:
        desktop = Desktop()
        try:
            desktop.start(*XTERM)
            desktop.wait_for_xterm()
            painter = Painter(desktop.name, PATCH, (0, 0, 0))
            time.sleep(1)
            conftest.COMMAND = [str(Path(args.velmora).resolve())]
            with tempfile.TemporaryDirectory() as root:
                program = conftest.Program(Path(root))
                program.env["DISPLAY"] = desktop.name
                program.use_free_port()
                program.start()
                try:
                    program.wait_ready()
                    TOKEN = program.token()
                    load = load_average()

                    async def run():
                        link = Link(program.port)
                        port = await link.start()
                        start = time.monotonic()
                        latencies = await measure(port, kind, painter, args.changes, random.Random(7))
                        return latencies, link.received * 8 / 1000 / (time.monotonic() - start)

                    latencies, kbps = asyncio.run(run())
                finally:
                    program.stop()
            painter.close()
        finally:
            desktop.close()
        seen = [v for v in latencies if v != float("inf")]
        third = max(1, len(latencies) // 3)
        ordered = sorted(latencies)
        print(f"{kind:<5} load before {load}: median {statistics.median(latencies):.0f} ms, p90 "
              f"{ordered[int(0.9 * (len(ordered) - 1))]:.0f} ms, first third {statistics.median(latencies[:third]):.0f} ms, "
              f"last third {statistics.median(latencies[-third:]):.0f} ms, {len(seen)} of {len(latencies)} seen, "
              f"{kbps:.0f} kbit/s", flush=True)
    print("goal: median under 400 ms, no growing backlog")


if __name__ == "__main__":
    main()
