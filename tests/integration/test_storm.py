"""A disconnect storm: many clients that connect, watch the screen, chat, approve and vanish in random
order, in every way a phone can go; afterwards the program holds what it held before and serves on."""
import asyncio
import os
import random
import socket
import struct
import time

import pytest
import websockets

from conftest import WINDOWS_EXE
from model_server import call_turn, text_turn
from wsclient import Client

pytestmark = pytest.mark.windows

POPULATION = 200  # clients at a time
STORM_SECONDS = 60
WARM_UP_SECONDS = 15
HEARTBEAT_DROP = 25 + 12.5 + 5  # seconds until a silent client is surely dropped
CHAT_SHARE = 0.3  # of the clients, those that chat
SILENT = []  # the silent clients' connections, held open by the test


def storm_turn(request):
    """A command that needs the owner's answer when the chat asks for it; else a short answer."""
    last = request["messages"][-1]
    if last["role"] == "user" and "удали" in str(last["content"]):
        return call_turn("run_cmd", {"command": "rm -rf /nonexistent-velmora-storm-dir"}, call_id=f"call_{random.random()}")
    return text_turn("Готово", ".")


def held(pid):
    """Resident memory in KiB and open descriptors of the process."""
    with open(f"/proc/{pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def vanish(client, how):
    transport = client.ws.transport
    sock = transport.get_extra_info("socket")
    if how == "reset" and sock is not None and sock.fileno() >= 0:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    transport.abort()


async def storm_client(program, rng, sessions, until):
    """One phone's short life: a random mix of the screen, a chat and approvals, then a random end."""
    client = None
    try:
        client = await Client.open(program, open_timeout=30, ping_interval=None)
        hello = await client.recv(timeout=30)
        for approval in hello["approvals"]:
            await client.send({"type": "approve", "id": approval["id"], "allow": rng.random() < 0.5})
        if rng.random() < 0.6:
            await client.send({"type": "screen.start", "fps": rng.choice([2, 15]), "width": rng.choice([320, 640])})
        if rng.random() < CHAT_SHARE:
            # A few chats, each asked again and again: the storm adds messages, not chats.
            message = {"type": "chat", "text": rng.choice(["привет", "удали папку"])}
            if len(sessions) >= 8:
                message["session"] = rng.choice(sessions)
            await client.send(message)
        end = time.monotonic() + rng.uniform(0.05, 3.0)
        while time.monotonic() < min(end, until):
            try:
                message = await client.recv(timeout=max(0.01, min(end, until) - time.monotonic()))
            except asyncio.TimeoutError:
                break
            if isinstance(message, dict) and message.get("type") == "event":
                event = message["event"]
                if event["kind"] == "approval.request" and rng.random() < 0.7:
                    await client.send({"type": "approve", "id": event["approval"], "allow": rng.random() < 0.5})
                if event["kind"] == "user" and len(sessions) < 8:
                    sessions.append(message["session"])
    except (OSError, asyncio.TimeoutError, websockets.ConnectionClosed, websockets.InvalidHandshake):
        pass
    if client is None:
        return
    how = rng.choice(["reset", "abort", "close", "stop reading", "silent"])
    if how == "close":
        try:
            await asyncio.wait_for(client.close(), 5)
        except (asyncio.TimeoutError, OSError, websockets.ConnectionClosed):
            vanish(client, "abort")
    elif how == "silent":
        # A phone whose network went away: no end of the connection ever comes, only the heartbeat ends it.
        client.ws.transport.pause_reading()
        SILENT.append(client)
    elif how == "stop reading":
        client.ws.transport.pause_reading()  # a phone whose network went silent: left to the heartbeat
        await asyncio.sleep(rng.uniform(0, 2))
        vanish(client, "abort")
    else:
        vanish(client, how)


async def storm(program, seconds, rng, sessions):
    until = time.monotonic() + seconds
    tasks = set()
    while time.monotonic() < until:
        while len(tasks) < POPULATION:
            tasks.add(asyncio.create_task(storm_client(program, rng, sessions, until)))
        done, tasks = await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        for task in done:
            task.result()
    await asyncio.gather(*tasks)


async def quiet_down(program):
    """Declines whatever still waits for an answer, stops every run and deletes the chats, so that the
    program can settle with nothing the storm made still kept."""
    for _ in range(30):
        client = await Client.open(program, open_timeout=30)
        hello = await client.recv(timeout=30)
        if not hello["approvals"] and not hello["sessions"]:
            return client
        for approval in hello["approvals"]:
            await client.send({"type": "approve", "id": approval["id"], "allow": False})
        for session in hello["sessions"]:
            await client.send({"type": "stop", "session": session["id"]})
        if not hello["approvals"]:
            for session in hello["sessions"]:
                await client.send({"type": "session.delete", "session": session["id"]})
        await client.send({"type": "ping", "req": 1})
        await client.recv_type("pong", timeout=30)  # messages are handled in order: all of the above is done
        await asyncio.sleep(0.5)
        await client.close()
    raise AssertionError("the runs of the storm did not end")


def test_a_disconnect_storm_leaves_nothing_behind_and_every_client_served(program, model, tmp_path):
    model.default_turn = storm_turn
    program.use_free_port({"active_provider": "custom",
                           "providers": {"custom": {"api_key": "sk-test", "base_url": model.base_url, "model": "loopback-1"}}})
    if not WINDOWS_EXE:
        # The screen the streams watch: an Xvfb of the test's own.
        from test_screen import start_xvfb
        xvfb, display = start_xvfb()
        program.env["DISPLAY"] = display
    program.start()
    program.wait_ready()
    rng = random.Random(33)
    sessions = []

    async def body():
        await storm(program, WARM_UP_SECONDS, rng, sessions)
        client = await quiet_down(program)
        await client.close()
        await asyncio.sleep(HEARTBEAT_DROP)
        before = None if WINDOWS_EXE else held(program.proc.pid)
        await storm(program, STORM_SECONDS, rng, sessions)
        assert program.proc.poll() is None, "the program ended"
        client = await quiet_down(program)
        await asyncio.sleep(HEARTBEAT_DROP)
        after = None if WINDOWS_EXE else held(program.proc.pid)
        # Every client still connected is served: a question gets its answer, a stream its frames.
        await client.send({"type": "ping", "req": 7})
        assert (await client.recv_type("pong", timeout=30))["req"] == 7
        await client.send({"type": "chat", "text": "привет"})
        assert (await client.recv_type("event", timeout=30))["event"]["kind"] == "user"
        await client.close()
        for silent in SILENT:
            silent.ws.transport.abort()
        return before, after

    try:
        before, after = asyncio.run(body())
    finally:
        if not WINDOWS_EXE:
            xvfb.terminate()
            xvfb.wait()
    assert program.proc.poll() is None, "the program ended"
    if before:
        (rss_before, fds_before), (rss_after, fds_after) = before, after
        assert fds_after <= fds_before * 1.05 + 2, (fds_before, fds_after)
        # An absolute allowance, not a share of what the program maps besides: a storm leaves the heap
        # some 2.6 MB larger (its arenas and caches) whether the start holds 30 MB or 70 MB.
        assert rss_after <= rss_before + 3584, (rss_before, rss_after)  # KiB: what 5 % of 70 MB allowed
