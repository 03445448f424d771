#!/usr/bin/env python3
"""How long a save of a big session holds up the real program's event loop: one client renames a session
of 50 MB (each rename rewrites its file) over and over while another client measures "ping" round trips.
Prints the median, 99th percentile and largest round trip beside the same figures with no save going on.

usage: bench/agent/save_stall.py [path/to/velmora]
"""
import asyncio
import json
import statistics
import sys
import tempfile
import time
import uuid
from pathlib import Path

import websockets

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
from conftest import Program  # noqa: E402

IMAGES = 25  # each 1 MB of Base64, held twice (history and image map): a 50 MB file
SECONDS = 6


def big_session(sid):
    history, images = [], {}
    for i in range(IMAGES):
        data = (f"{i:04d}" + "A" * (1 << 20))[: 1 << 20]
        images[uuid.uuid4().hex[:10]] = data
        history.append({"role": "tool", "results": [{"tool_use_id": f"call_{i}", "name": "screenshot",
                                                     "content": "Screenshot taken.", "is_error": False,
                                                     "images": [{"media_type": "image/jpeg", "data": data}]}]})
    return {"id": sid, "title": "big", "created": 1.0, "updated": 1.0, "history": history, "events": [],
            "images": images, "usage": {"input": 0, "output": 0}}


async def pings(url, seconds):
    async with websockets.connect(url, max_size=None) as ws:
        await ws.recv()  # hello
        times = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            start = time.monotonic()
            await ws.send(json.dumps({"type": "ping"}))
            while json.loads(await ws.recv()).get("type") != "pong":
                pass
            times.append((time.monotonic() - start) * 1000)
            await asyncio.sleep(0.005)
        return times


async def keep_renaming(url, sid, stop):
    renames = 0
    async with websockets.connect(url, max_size=None) as ws:
        await ws.recv()
        while not stop.is_set():
            renames += 1
            await ws.send(json.dumps({"type": "session.rename", "session": sid, "title": f"r{renames}"}))
            while True:
                message = json.loads(await ws.recv())
                if message.get("type") == "sessions":
                    break
    return renames


def summary(name, times):
    ordered = sorted(times)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    print(f"{name:>22}: {len(times):5d} pings, median {statistics.median(times):7.2f} ms, "
          f"p99 {p99:7.2f} ms, max {ordered[-1]:7.2f} ms; largest: "
          + ", ".join(f"{t:.0f}" for t in ordered[-6:]))


async def measure(program, sid):
    url = f"ws://127.0.0.1:{program.port}/ws?token={program.token()}"
    summary("idle", await pings(url, 2))
    stop = asyncio.Event()
    renaming = asyncio.create_task(keep_renaming(url, sid, stop))
    times = await pings(url, SECONDS)
    stop.set()
    renames = await renaming
    summary(f"during {renames} saves", times)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else None
    if binary:
        import conftest
        conftest.COMMAND = [binary]  # what Program.start runs
    with tempfile.TemporaryDirectory() as root:
        program = Program(Path(root))
        program.use_free_port()
        sid = uuid.uuid4().hex[:12]
        sessions = program.home / "sessions"
        sessions.mkdir(parents=True)
        (sessions / f"{sid}.json").write_text(json.dumps(big_session(sid), separators=(",", ":")))
        size = (sessions / f"{sid}.json").stat().st_size
        print(f"session file: {size / 1e6:.1f} MB")
        program.start()
        try:
            program.wait_ready(timeout=60)
            asyncio.run(measure(program, sid))
        finally:
            program.stop()


if __name__ == "__main__":
    main()
