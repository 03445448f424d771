#!/usr/bin/env python3
"""Event fan-out of the real program: a loopback model streams deltas, and every connected client
measures the time from the model server writing a piece to the client receiving its "assistant.delta".
Prints the median and 99th percentile for 1, 10 and 50 clients (2,000 deltas, 1 ms apart) and for 500
clients (200 deltas, 20 ms apart: about a fast model's pace, which one Python process can still read
for 500 clients) beside a plain loopback WebSocket round trip measured in the same run, and the
program's memory per idle connection with 500 connected (RSS difference / connections).

usage: bench/server/fanout.py [path/to/velmora]
"""
import asyncio
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

import websockets

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
from conftest import Program  # noqa: E402
from model_server import ModelServer  # noqa: E402

PIECES = 2000


class StampingModel(ModelServer):
    """Each text piece carries the monotonic time at which the server wrote it."""
    pieces = PIECES
    pause = 0.001

    async def _completions(self, request):
        body = await request.json()
        from aiohttp import web
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await response.prepare(request)
        for _ in range(self.pieces):
            chunk = {"choices": [{"index": 0, "delta": {"content": f"<{time.monotonic_ns()}>"}, "finish_reason": None}]}
            await response.write(f"data: {json.dumps(chunk)}\n\n".encode())
            await asyncio.sleep(self.pause)
        done = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]}
        await response.write(f"data: {json.dumps(done)}\n\ndata: [DONE]\n\n".encode())
        await response.write_eof()
        return response


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


async def collect(ws, latencies):
    while True:
        message = json.loads(await ws.recv())
        if message.get("type") != "event":
            continue
        event = message["event"]
        if event["kind"] == "assistant.delta":
            sent = int(event["text"][1:-1])
            latencies.append((time.monotonic_ns() - sent) / 1e6)
        if event["kind"] == "run.end":
            return


async def fan_out(program, clients):
    url = f"ws://127.0.0.1:{program.port}/ws?token={program.token()}"
    sockets = [await websockets.connect(url, max_size=None, ping_interval=None) for _ in range(clients)]
    for ws in sockets:
        await ws.recv()  # hello
    latencies = []
    readers = [asyncio.create_task(collect(ws, latencies)) for ws in sockets]
    await sockets[0].send(json.dumps({"type": "chat", "text": "go"}))
    await asyncio.gather(*readers)
    for ws in sockets:
        await ws.close()
    return latencies


async def loopback_round_trip():
    async def echo(ws, *_):
        async for message in ws:
            await ws.send(message)
    async with websockets.serve(echo, "127.0.0.1", 0) as server:
        port = server.sockets[0].getsockname()[1]
        async with websockets.connect(f"ws://127.0.0.1:{port}") as ws:
            times = []
            for _ in range(PIECES):
                start = time.monotonic_ns()
                await ws.send("x" * 60)
                await ws.recv()
                times.append((time.monotonic_ns() - start) / 1e6)
    return times


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


async def idle_memory(program, count=500):
    url = f"ws://127.0.0.1:{program.port}/ws?token={program.token()}"
    before = rss_kb(program.proc.pid)
    sockets = [await websockets.connect(url, ping_interval=None) for _ in range(count)]
    for ws in sockets:
        await ws.recv()
    await asyncio.sleep(0.5)
    after = rss_kb(program.proc.pid)
    for ws in sockets:
        await ws.close()
    return (after - before) / count


def main():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))  # 500 clients, and the program
    if len(sys.argv) > 1:
        import conftest
        conftest.COMMAND = [sys.argv[1]]  # what Program.start runs
    model = StampingModel().start()
    with tempfile.TemporaryDirectory() as root:
        program = Program(Path(root))
        program.use_free_port({"active_provider": "custom", "providers": {"custom": {
            "api_key": "k", "base_url": model.base_url, "model": "m"}}})
        program.start()
        program.wait_ready()
        try:
            # First, while the program's heap is still small: memory freed after a fan-out stays with it.
            memory = asyncio.run(idle_memory(program))
            base = asyncio.run(loopback_round_trip())
            print(f"plain loopback WebSocket round trip: median {statistics.median(base):.3f} ms, "
                  f"p99 {percentile(base, 0.99):.3f} ms")
            for clients, pieces, pause in ((1, PIECES, 0.001), (10, PIECES, 0.001), (50, PIECES, 0.001), (500, 200, 0.02)):
                model.pieces, model.pause = pieces, pause
                latencies = asyncio.run(fan_out(program, clients))
                print(f"{clients:>3} clients: {len(latencies)} deltas, median {statistics.median(latencies):.3f} ms, "
                      f"p99 {percentile(latencies, 0.99):.3f} ms")
            print(f"memory per idle connection (500 connected): {memory:.1f} KiB")
        finally:
            program.stop()
            model.stop()


if __name__ == "__main__":
    main()
