#!/usr/bin/env python3
"""The bytes a client moves to open a chat of 60 screenshots (~115 KB each) in the real program: the
"history" reply with the image map, as older clients ask for it, and without it, as the web client asks,
beside the images it then fetches for the first screen (the last 3 screenshots) from the image route.

usage: bench/server/history_bytes.py [path/to/velmora]
"""
import asyncio
import json
import os
import sys
import tempfile
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "integration"))
from conftest import Program  # noqa: E402
from test_server import screenshot_session  # noqa: E402
from wsclient import Client  # noqa: E402

SCREENSHOTS = 60
SCREENSHOT_BYTES = 115_000
SID = "0123456789ab"


async def reply_bytes(program, asked):
    client = await Client.open(program)
    await client.recv()
    await client.send({"type": "session.history", "session": SID, **asked})
    while True:
        text = await client.ws.recv()  # the frame as sent, before parsing
        if '"type":"history"' in text:
            await client.close()
            return len(text.encode())


def main():
    if len(sys.argv) > 1:
        import conftest
        conftest.COMMAND = [sys.argv[1]]  # what Program.start runs
    pictures = [b"\xff\xd8\xff" + os.urandom(SCREENSHOT_BYTES - 3) for _ in range(SCREENSHOTS)]  # JPEG hardly compresses
    with tempfile.TemporaryDirectory() as root:
        program = Program(Path(root))
        (program.home / "sessions").mkdir(parents=True)
        (program.home / "sessions" / f"{SID}.json").write_text(
            json.dumps(screenshot_session(SID, pictures)), encoding="utf-8")
        program.use_free_port()
        program.start()
        program.wait_ready()
        try:
            with_map = asyncio.run(reply_bytes(program, {}))
            without = asyncio.run(reply_bytes(program, {"images": False}))
            first_screen = 0
            for i in range(SCREENSHOTS - 3, SCREENSHOTS):
                url = program.url(f"/api/image/{SID}/img{i:04d}?token={program.token()}")
                with urllib.request.urlopen(url, timeout=10) as answer:
                    first_screen += len(answer.read())
            print(f"{SCREENSHOTS} screenshots of {SCREENSHOT_BYTES // 1000} KB: history reply with the image map "
                  f"{with_map / 1e6:.2f} MB, without {without / 1e3:.1f} KB; "
                  f"the first screen's 3 images from the route {first_screen / 1e3:.0f} KB")
        finally:
            program.stop()


if __name__ == "__main__":
    main()
