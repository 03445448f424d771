"""The live screen and the screenshot endpoint on a real X display of the test's own."""
import asyncio
import io
import os
import random
import shutil
import socket
import struct
import subprocess
import time

import pytest
import websockets
from PIL import Image

import xlib
from wsclient import Client

pytestmark = pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed")


def start_xvfb(size="1024x768x24"):
    """An Xvfb display that nothing draws on, and its name."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    # Xvfb writes the number and the line end separately and dies if the pipe closes in between.
    number = b""
    while not number.endswith(b"\n"):
        piece = os.read(read_fd, 16)
        assert piece, "Xvfb did not start"
        number += piece
    os.close(read_fd)
    return xvfb, f":{number.decode().strip()}"


@pytest.fixture
def display():
    """An Xvfb display 1024 x 768 that nothing draws on: a still screen."""
    xvfb, name = start_xvfb()
    yield name
    xvfb.terminate()
    xvfb.wait()


@pytest.fixture
def screen_program(program, display):
    program.env["DISPLAY"] = display
    program.use_free_port()
    program.start()
    program.wait_ready()
    return program


def fill_rect(display, left, top, width, height, rgb):
    """Fills a rectangle of the root window as another program drawing on the screen would."""
    x11 = xlib.load()
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, f"cannot open {display}"
    root = x11.XDefaultRootWindow(dpy)
    gc = x11.XCreateGC(dpy, root, 0, None)
    x11.XSetForeground(dpy, gc, rgb)  # a 24-bit true-colour screen: the pixel is 0xRRGGBB
    x11.XFillRectangle(dpy, root, gc, left, top, width, height)
    x11.XSync(dpy, 0)
    x11.XFreeGC(dpy, gc)
    x11.XCloseDisplay(dpy)


def jpeg_size(data):
    image = Image.open(io.BytesIO(data))
    assert image.format == "JPEG"
    return image.size


def test_screenshot_endpoint(screen_program):
    import urllib.request
    token = screen_program.token()
    with urllib.request.urlopen(screen_program.url(f"/api/screenshot.jpg?token={token}")) as answer:
        assert answer.headers["Content-Type"] == "image/jpeg" and answer.headers["Cache-Control"] == "no-cache"
        assert jpeg_size(answer.read()) == (1024, 768)  # never scaled up
    with urllib.request.urlopen(screen_program.url(f"/api/screenshot.jpg?token={token}&width=512")) as answer:
        assert jpeg_size(answer.read()) == (512, 384)


def test_still_screen_sends_one_frame_then_one_every_two_seconds(screen_program):
    async def body():
        client = await Client.open(screen_program)
        hello = await client.recv()
        assert hello["screen"] == [1024, 768]
        await client.send({"type": "screen.start", "fps": 100, "width": 100, "quality": 5})
        times, frames = [], []
        start = time.monotonic()
        while time.monotonic() - start < 4.6:
            try:
                frame = await client.recv(timeout=0.5)
            except asyncio.TimeoutError:
                continue
            assert isinstance(frame, bytes)
            assert jpeg_size(frame) == (320, 240)  # width clamped up to 320
            times.append(time.monotonic() - start)
            frames.append(frame)
        await client.send({"type": "screen.stop"})
        await asyncio.sleep(0.3)
        assert await client.nothing_for(2.5)
        await client.send({"type": "screen.start"})  # the stream keeps its values and runs again
        assert jpeg_size(await client.recv(timeout=5)) == (320, 240)
        await client.send({"type": "screen.stop"})
        await client.send({"type": "screen.start", "width": 1e300})  # no integer holds it: the widest
        assert jpeg_size(await client.recv(timeout=5))[0] > 320
        await client.close()
        return times, frames

    times, frames = asyncio.run(body())
    assert len(set(frames)) == 1, "a still screen gets the same frame again"
    # Unchanged frames are skipped: the first at once, then one each time a pass starts more than 2 s after
    # the last frame sent (counted from the start of that frame's capture, so arrivals may be a bit closer).
    assert len(times) in (2, 3), times
    assert times[0] < 1.0 and all(b - a > 1.5 for a, b in zip(times, times[1:])), times


def test_a_change_sends_exactly_one_new_frame(screen_program, display):
    async def body():
        client = await Client.open(screen_program)
        await client.recv()  # hello
        await client.send({"type": "screen.start", "fps": 15, "width": 512, "quality": 50})
        first = await client.recv(timeout=5)
        assert await client.nothing_for(0.5)
        fill_rect(display, 100, 100, 200, 150, 0xff0000)
        changed = await client.recv(timeout=2)
        later = []
        start = time.monotonic()
        while time.monotonic() - start < 2.6:
            try:
                later.append(await client.recv(timeout=0.3))
            except asyncio.TimeoutError:
                continue
        await client.close()
        return first, changed, later

    first, changed, later = asyncio.run(body())
    assert changed != first
    red = Image.open(io.BytesIO(changed)).convert("RGB").getpixel((100, 87))  # (200, 175) at half size
    assert red[0] > 200 and red[1] < 60 and red[2] < 60, red
    # Nothing more than the new frame sent again once the screen has been still for two seconds.
    assert len(later) == 1 and later[0] == changed, [len(frame) for frame in later]


def vanish(client, reset):
    """Drops a connection without the closing handshake: a reset, or a plain end of the socket."""
    sock = client.ws.transport.get_extra_info("socket")
    if reset and sock.fileno() >= 0:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.ws.transport.abort()


def test_streaming_clients_that_vanish_leave_the_program_serving(screen_program, display):
    """Phones that lose their network while watching: each goes at a random moment of its stream's
    capture, encoding, sending or waiting, half of them with a reset."""
    rng = random.Random(7)

    async def watch_and_vanish(index):
        fps, width, wait_frame, linger = rng.choice([0.5, 4, 15]), rng.choice([320, 1280]), rng.random() < 0.5, rng.uniform(0, 0.3)
        try:
            client = await Client.open(screen_program)
            await client.recv()  # hello
            await client.send({"type": "screen.start", "fps": fps, "width": width})
            if wait_frame:
                await client.recv(timeout=5)  # the first frame: the loop now waits for the next
            await asyncio.sleep(linger)
        except (OSError, websockets.ConnectionClosed):
            return  # the program went away: the check below says so
        vanish(client, reset=index % 2 == 0)

    async def body():
        for round_ in range(4):
            fill_rect(display, rng.randrange(900), rng.randrange(700), 100, 60, rng.randrange(1 << 24))
            await asyncio.gather(*(watch_and_vanish(round_ * 12 + i) for i in range(12)))
            await asyncio.sleep(rng.uniform(0, 0.6))
        await asyncio.sleep(2.5)  # longer than the slowest frame interval of a vanished stream
        assert screen_program.proc.poll() is None, "the program ended"
        client = await Client.open(screen_program)
        assert (await client.recv())["type"] == "hello"
        await client.send({"type": "screen.start", "fps": 15, "width": 320})
        assert jpeg_size(await client.recv(timeout=5)) == (320, 240)
        await client.close()

    asyncio.run(body())
    assert screen_program.proc.poll() is None, "the program ended"


def frame_parts(data):
    """The header's fields of a frame of a client that asked, and its payload."""
    assert isinstance(data, bytes) and data[0] == 0x56, data[:4]
    flags, size, seq, micros, width, height = struct.unpack(">BHIQHH", data[1:20])
    assert size == 20
    return {"key": bool(flags & 1), "seq": seq, "time": micros, "size": (width, height), "payload": data[size:]}


def is_key_payload(codec, payload):
    """Whether the payload starts as a key frame of the codec does."""
    if codec == "vp8":  # frame type bit 0 clear, then the start code
        return payload[0] & 1 == 0 and payload[3:6] == b"\x9d\x01\x2a"
    if codec.startswith("vp09"):  # frame marker, profile 0, a key frame, then the sync code
        return payload[0] & 0xf4 == 0x80 and payload[1:4] == b"\x49\x83\x42"
    return payload[:2] == b"\xff\xd8"


@pytest.mark.parametrize("asks, codec", [
    ({"codecs": ["avc1", "vp09", "vp8"]}, "vp09.00.10.08"),
    ({"codecs": ["h265", "vp8"], "ack": False}, "vp8"),  # video is acknowledged all the same
    ({"ack": True}, "jpeg"),
])
def test_a_client_that_asks_gets_headered_frames_paced_by_its_acknowledgements(screen_program, display, asks, codec):
    rng = random.Random(3)

    async def paint(stop):
        while not stop.is_set():
            fill_rect(display, rng.randrange(900), rng.randrange(700), 120, 60, rng.randrange(1 << 24))
            await asyncio.sleep(0.04)

    async def frames_for(client, seconds, ack=False):
        """The frames and JSON messages that come within the time; each frame acknowledged at once if `ack`."""
        frames, messages = [], []
        loop = asyncio.get_running_loop()
        end = loop.time() + seconds
        while loop.time() < end:
            try:
                message = await client.recv(timeout=max(0.01, end - loop.time()))
            except asyncio.TimeoutError:
                break
            if isinstance(message, dict):
                messages.append(message)
                continue
            frames.append(frame_parts(message) | {"at": loop.time()})
            if ack:
                await client.send({"type": "screen.ack", "seq": frames[-1]["seq"]})
        return frames, messages

    async def body():
        client = await Client.open(screen_program)
        await client.recv()  # hello
        await client.send({"type": "screen.start", "fps": 15, "width": 512} | asks)
        assert await client.recv(timeout=5) == {"type": "screen.format", "codec": codec, "ack": True}
        first = frame_parts(await client.recv(timeout=5))
        assert first["seq"] == 1 and first["key"] and first["size"] == (512, 384)
        assert is_key_payload(codec, first["payload"])

        stop = asyncio.Event()
        painter = asyncio.create_task(paint(stop))
        # Unacknowledged, a changing screen gets one frame more (two in flight), then nothing until the
        # acknowledgement time-out, after which the program starts again with a key frame.
        unacked, _ = await frames_for(client, 2.5)
        assert [frame["seq"] for frame in unacked] == [2], unacked
        restart, _ = await frames_for(client, 1.5)
        assert restart and restart[0]["seq"] == 3 and restart[0]["key"], restart
        assert is_key_payload(codec, restart[0]["payload"])
        await client.send({"type": "screen.ack", "seq": restart[-1]["seq"]})
        # Acknowledged as drawn, frames flow: numbered one by one, with stats about once a second.
        flowing, messages = await frames_for(client, 2.5, ack=True)
        stop.set()
        await painter
        assert len(flowing) >= 8, len(flowing)
        seqs = [frame["seq"] for frame in restart + flowing]
        assert seqs == list(range(3, 3 + len(seqs)))
        assert all(frame["size"] == (512, 384) for frame in flowing)
        assert [m["type"] for m in messages] and {m["type"] for m in messages} == {"screen.stats"}, messages
        assert set(messages[-1]) == {"type", "fps", "kbps", "delay_ms", "quality"} and messages[-1]["fps"] > 0
        # Once still: the last change and one sharpening frame, then nothing, not even every 2 s.
        settled, _ = await frames_for(client, 4.5, ack=True)
        assert settled, "no sharpening frame"
        assert await client.nothing_for(3.0)
        # A client that lost the picture gets a key frame.
        await client.send({"type": "screen.key"})
        key = frame_parts(await client.recv(timeout=3))
        assert key["key"] and is_key_payload(codec, key["payload"]) and key["seq"] == seqs[-1] + len(settled) + 1
        await client.close()

    asyncio.run(body())
