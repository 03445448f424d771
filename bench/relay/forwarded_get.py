#!/usr/bin/env python3
"""What a picture costs through the relay: the real program connected to the real relay on loopback
(plain http://), and the time of a GET of a stored-size body (/api/qr, ~2 KB, and /api/status) asked
of the program directly and through the relay, which forwards it over a connection the PC opens for it.
Also the time from a phone's WebSocket upgrade at the relay to the program's hello record. Prints the
median and 90th percentile of 200 requests on one kept-alive connection.

usage: bench/relay/forwarded_get.py [path/to/velmora]
"""
import asyncio
import http.client
import json
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import websockets

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
from conftest import Program, eventually  # noqa: E402

REQUESTS = 200
KEY = "bench-relay-key"


def timed_gets(port, path, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    times = []
    for _ in range(REQUESTS):
        start = time.perf_counter()
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        answer.read()
        assert answer.status == 200, (path, answer.status)
        times.append(time.perf_counter() - start)
    connection.close()
    return times


async def timed_hellos(port, token):
    times = []
    for _ in range(20):
        start = time.perf_counter()
        async with websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1",
                                      extra_headers={"Cookie": f"velmora_token={token}"}, max_size=None) as ws:
            assert json.loads(await ws.recv())["type"] == "hello"
            times.append(time.perf_counter() - start)
    return times


def show(name, times):
    times = sorted(times)
    print(f"{name:44} median {statistics.median(times) * 1000:7.2f} ms   p90 {times[len(times) * 9 // 10] * 1000:7.2f} ms")


def main():
    if len(sys.argv) > 1:
        import conftest
        conftest.BIN = sys.argv[1]
    relay_bin = Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parents[1] / "build/src/velmora/velmora").parent.parent / "relay" / "velmora-relay"
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        keys = folder / "keys.json"
        keys.write_text(json.dumps({"pc1": KEY}))
        log = folder / "relay.log"
        with log.open("w") as output:
            relay = subprocess.Popen([str(relay_bin), "--host", "127.0.0.1", "--port", "0", "--keys", str(keys)],
                                     stdout=output)
        program = Program(folder)
        try:
            assert eventually(lambda: "listening on" in log.read_text(), 10)
            port = int(re.search(r"listening on (\d+)", log.read_text()).group(1))
            program.use_free_port({"access": {"relay_url": f"http://127.0.0.1:{port}", "relay_id": "pc1", "relay_key": KEY}})
            program.start()
            program.wait_ready()
            assert eventually(lambda: "pc connected: pc1" in log.read_text(), 10)
            token = program.token()
            for path in ("/api/status", "/api/qr"):
                show(f"{path} from the program", timed_gets(program.port, f"{path}?token={token}", {}))
                show(f"{path} through the relay", timed_gets(port, f"{path}?pc=pc1", {"Cookie": f"velmora_token={token}"}))
            show("phone upgrade to hello through the relay", asyncio.run(timed_hellos(port, token)))
        finally:
            program.stop()
            relay.kill()
            relay.wait()


if __name__ == "__main__":
    main()
