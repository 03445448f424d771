#!/usr/bin/env python3
"""The live screen as video beside today's JPEG frames, and the video frame path beside ffmpeg's, on one
Xvfb desktop (1920x1080x24, openbox) with a large xterm showing a long text page:

  scroll  the page scrolls: the xterm prints the text a line every 40 ms
  still   the page stands still

For each client kind (bare JPEG as today, JPEG with acknowledgements, VP9, VP8; 15 frames per second at
width 1280, every frame acknowledged on arrival by the clients that acknowledge) over --seconds after a
settling time: the kilobits per second received, the frames, and the program's processor time (utime +
stime of all threads) as % of one core and per frame. Still screen and VP9: the picture once settled
(the frames since the last key frame decoded by ffmpeg) against the program's own quality-90
screenshot, mean absolute difference per channel.

Then, on the scrolling page in the same run: ffmpeg's frame path (x11grab of the whole screen at 15 fps,
scale to 1280x720, libvpx-vp9 real-time at speed 8 and 1200 kbit/s with 2 threads, screen content) and
its processor time per frame, beside the program's per frame with a VP9 client.

usage: bench/screen/video_bench.py path/to/velmora [--seconds 10]
"""
import argparse
import asyncio
import io
import json
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import websockets
from PIL import Image, ImageChops, ImageStat

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
import conftest  # noqa: E402
from stream_bench import Desktop, cpu_seconds, load_average  # noqa: E402

FPS, WIDTH = 15, 1280
TEXT = "/usr/share/common-licenses/GPL-3"
XTERM = ["xterm", "-geometry", "200x70+20+20", "-bg", "white", "-fg", "black"]
SCROLLING = ["-e", "sh", "-c", f"while :; do while IFS= read -r line; do printf '%s\\n' \"$line\"; sleep 0.04; done < {TEXT}; done"]
STANDING = ["-e", "sh", "-c", f"head -n 68 {TEXT}; sleep 100000"]
KINDS = {
    "JPEG (today)": {},
    "JPEG, acknowledged": {"ack": True},
    "VP9": {"codecs": ["vp09"]},
    "VP8": {"codecs": ["vp8"]},
}


def ivf(frames, width, height, fourcc):
    """The frames as an IVF file that ffmpeg reads."""
    out = bytearray(struct.pack("<4sHH4sHHIIII", b"DKIF", 0, 32, fourcc, width, height, FPS, 1, len(frames), 0))
    for index, frame in enumerate(frames):
        out += struct.pack("<IQ", len(frame), index) + frame
    return bytes(out)


def last_picture(frames, size, fourcc):
    """The last of the frames (from a key frame on) as ffmpeg decodes it."""
    with tempfile.TemporaryDirectory() as folder:
        source, picture = Path(folder) / "frames.ivf", Path(folder) / "last.png"
        source.write_bytes(ivf(frames, *size, fourcc))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(source), "-update", "1", "-y", str(picture)], check=True)
        return Image.open(picture).convert("RGB")


def mean_difference(a, b):
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


async def watch(program, asks, settle, seconds):
    """One client's stream: kbit/s, frames, CPU % and ms per frame over `seconds` after `settle`; and the
    frames from the last key frame on, with the picture's size."""
    ws = await websockets.connect(f"ws://127.0.0.1:{program.port}/ws?token={program.token()}", max_size=None)
    await ws.recv()  # hello
    await ws.send(json.dumps({"type": "screen.start", "fps": FPS, "width": WIDTH} | asks))
    acks = bool(asks)
    counted = {"bytes": 0, "frames": 0}
    since_key, size = [], None

    async def read():
        nonlocal size
        async for message in ws:
            if not isinstance(message, bytes):
                continue
            counted["bytes"] += len(message)
            counted["frames"] += 1
            if acks:
                key, seq = message[1] & 1, struct.unpack(">I", message[4:8])[0]
                size = struct.unpack(">HH", message[16:20])
                payload = message[20:]
                since_key[:] = ([payload] if key else since_key + [payload])
                await ws.send(json.dumps({"type": "screen.ack", "seq": seq}))

    reader = asyncio.create_task(read())
    await asyncio.sleep(settle)
    pid = program.proc.pid
    start, used, got = time.monotonic(), cpu_seconds(pid), dict(counted)
    await asyncio.sleep(seconds)
    elapsed = time.monotonic() - start
    cpu = cpu_seconds(pid) - used
    frames = counted["frames"] - got["frames"]
    kbps = (counted["bytes"] - got["bytes"]) * 8 / 1000 / elapsed
    reader.cancel()
    await ws.close()
    return {"kbps": kbps, "frames": frames, "cpu": cpu / elapsed * 100,
            "ms_per_frame": cpu * 1000 / frames if frames else 0, "since_key": since_key, "size": size}


def ffmpeg_path(display, seconds):
    """ffmpeg's x11grab + scale + VP9 over the desktop: processor ms per frame and frames made."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    frames = int(seconds * FPS)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", str(FPS), "-video_size", "1920x1080",
                    "-i", display, "-frames:v", str(frames), "-vf", "scale=1280:720:flags=lanczos", "-c:v", "libvpx-vp9",
                    "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1200k", "-threads", "2", "-row-mt", "1",
                    "-tune-content", "screen", "-lag-in-frames", "0", "-f", "null", "-"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu * 1000 / frames, frames


def run_scene(binary, scene, seconds):
    desktop = Desktop()
    rows = {}
    try:
        desktop.start(*XTERM, *(SCROLLING if scene == "scroll" else STANDING))
        desktop.wait_for_xterm()
        time.sleep(1)
        conftest.COMMAND = [binary]
        with tempfile.TemporaryDirectory() as root:
            program = conftest.Program(Path(root))
            program.env["DISPLAY"] = desktop.name
            program.use_free_port()
            program.start()
            try:
                program.wait_ready()
                for kind, asks in KINDS.items():
                    load = load_average()
                    rows[kind] = asyncio.run(watch(program, asks, 3 if scene == "still" else 2, seconds)) | {"load": load}
                if scene == "still":
                    url = program.url(f"/api/screenshot.jpg?token={program.token()}&width={WIDTH}&quality=90")
                    with urllib.request.urlopen(url) as answer:
                        screenshot = Image.open(io.BytesIO(answer.read())).convert("RGB")
                    for kind, fourcc in (("VP9", b"VP90"), ("VP8", b"VP80")):
                        row = rows[kind]
                        if row["since_key"]:
                            row["mad"] = mean_difference(last_picture(row["since_key"], row["size"], fourcc), screenshot)
                if scene == "scroll":
                    load = load_average()
                    ours = asyncio.run(watch(program, KINDS["VP9"], 2, seconds))
                    peer_ms, peer_frames = ffmpeg_path(desktop.name, seconds)
                    rows["frame path"] = {"ours": ours, "ffmpeg_ms": peer_ms, "ffmpeg_frames": peer_frames, "load": load}
            finally:
                program.stop()
    finally:
        desktop.close()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("velmora")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--scenes", nargs="+", default=["scroll", "still"], choices=["scroll", "still"])
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "openbox", "xterm", "xprop", "xdotool", "ffmpeg") if shutil.which(tool) is None]
    if missing:
        print(f"video benchmark skipped: {', '.join(missing)} not installed (scripts/install-deps.sh)")
        return
    binary = str(Path(args.velmora).resolve())
    print(f"one client at a time, {FPS} frames per second at width {WIDTH}, screen 1920x1080, {args.seconds:g} s each")
    print(f"{'scene':<7} {'client':<20} {'load before':<16} {'kbit/s':>8} {'frames':>6} {'CPU %':>6} {'ms/frame':>8}  MAD vs q90")
    for scene in args.scenes:
        rows = run_scene(binary, scene, args.seconds)
        path = rows.pop("frame path", None)
        for kind, row in rows.items():
            mad = f"{row['mad']:.2f}" if "mad" in row else ""
            print(f"{scene:<7} {kind:<20} {row['load']:<16} {row['kbps']:8.0f} {row['frames']:6d} {row['cpu']:6.1f} "
                  f"{row['ms_per_frame']:8.2f}  {mad}", flush=True)
        if path:
            ours = path["ours"]
            print(f"frame path, scrolling page (load before {path['load']}): ours (capture, scale, VP9) "
                  f"{ours['ms_per_frame']:.2f} ms per frame over {ours['frames']} frames; ffmpeg (x11grab, scale, "
                  f"libvpx-vp9) {path['ffmpeg_ms']:.2f} ms over {path['ffmpeg_frames']}: ours {path['ffmpeg_ms'] / ours['ms_per_frame']:.2f}x faster",
                  flush=True)
    print("goals: scrolling under 1500 kbit/s, still under 50 kbit/s, still picture MAD at most 2, frame path at least 1.6x ffmpeg")


if __name__ == "__main__":
    main()
