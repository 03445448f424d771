"""Files under hostile conditions: settings and images that are refused, and the program killed (SIGKILL)
at random moments while it saves settings and sessions, then started again each time."""
import asyncio
import base64
import hashlib
import json
import random

import pytest

from wsclient import Client

KILLS = 100
BIG_IMAGE = bytes(range(256)) * (2 * 4096)  # 2 MiB: every save of its session rewrites it twice


@pytest.mark.windows
def test_a_port_outside_the_range_is_refused_and_nothing_is_saved(running):
    before = running.config_path.read_bytes()

    async def body():
        client = await Client.open(running)
        await client.recv()
        await client.send({"type": "config.set", "patch": {"server": {"port": 70000}, "ui": {"notify": False}},
                           "req": 3})
        reply = await client.recv_type("error")
        await client.close()
        return reply

    reply = asyncio.run(body())
    assert "Неверное значение port: ожидается целое число от 1 до 65535" in reply["message"]
    assert reply["req"] == 3
    assert running.config_path.read_bytes() == before


@pytest.mark.windows
def test_an_image_over_the_limit_is_refused_and_nothing_is_stored(running):
    huge = base64.b64encode(b"\0" * (21 << 20)).decode()

    async def body():
        client = await Client.open(running)
        await client.recv()
        await client.send({"type": "chat", "text": "смотри", "images": [{"media_type": "image/png", "data": huge}]})
        reply = await client.recv_type("error", timeout=30)
        await client.close()
        return reply

    reply = asyncio.run(body())
    assert reply["message"] == "Изображение 1 слишком большое: 21,0 МБ, можно не больше 20 МБ."
    assert not list(running.home.glob("sessions/*"))


class Acks:
    """What was sent and what the program acknowledged, across every run of the program."""
    config_sent = config_acked = 0
    rename_sent = rename_acked = 0


async def keep_configuring(client, acks):
    while True:
        acks.config_sent += 1
        n = acks.config_sent
        await client.send({"type": "config.set", "patch": {"agent": {"extra_instructions": f"n={n}"}}})
        while (await client.recv_type("config", timeout=30))["config"]["agent"]["extra_instructions"] != f"n={n}":
            pass
        acks.config_acked = n


async def keep_renaming(client, acks, sid):
    while True:
        acks.rename_sent += 1
        n = acks.rename_sent
        await client.send({"type": "session.rename", "session": sid, "title": f"r{n}"})
        # A connection's messages are handled one after the other: the pong follows the rename's save.
        # (The session lists that other messages cause show the title before it is saved.)
        await client.send({"type": "ping"})
        await client.recv_type("pong")
        acks.rename_acked = n


async def keep_chatting(client, sid):
    while True:
        await client.send({"type": "chat", "session": sid, "text": "ещё"})
        await client.recv_type("chat.accepted")
        while True:
            message = await client.recv_type("event", timeout=30)
            if message["session"] == sid and message["event"]["kind"] == "run.end":
                break


async def drive_until_killed(program, acks, big, small, rng):
    clients = [await Client.open(program) for _ in range(3)]
    for client in clients:
        await client.recv()
    tasks = [asyncio.create_task(keep_configuring(clients[0], acks)),
             asyncio.create_task(keep_renaming(clients[1], acks, big)),
             asyncio.create_task(keep_chatting(clients[2], small))]
    await asyncio.sleep(rng.uniform(0.01, 0.3))
    program.proc.kill()
    program.proc.communicate()
    outcomes = await asyncio.gather(*tasks, return_exceptions=True)
    for outcome in outcomes:  # each loop ends only by the lost connection
        assert isinstance(outcome, Exception), outcome
    for client in clients:
        await client.close()


def image_digest(session):
    return hashlib.sha256(json.dumps(session["images"], sort_keys=True).encode()).hexdigest()


def check_files(program, acks, big, small, big_digest):
    """What a killed program leaves: whole files holding at least what it acknowledged."""
    extra = program.config()["agent"]["extra_instructions"]
    written = int(extra[2:]) if extra else 0
    assert acks.config_acked <= written <= acks.config_sent

    sessions = {path.stem: json.loads(path.read_text(encoding="utf-8"))
                for path in (program.home / "sessions").glob("*.json")}
    assert set(sessions) == {big, small}
    for sid, session in sessions.items():
        assert session["id"] == sid
        assert all(entry["role"] in ("user", "assistant", "tool") for entry in session["history"])
    title = sessions[big]["title"]
    assert acks.rename_acked <= (int(title[1:]) if title.startswith("r") else 0) <= acks.rename_sent
    assert image_digest(sessions[big]) == big_digest


def test_killed_during_saves_every_file_loads_with_what_was_acknowledged(agent_program, model):
    program = agent_program
    rng = random.Random(20260101)
    picture = base64.b64encode(BIG_IMAGE).decode()

    async def setup():
        client = await Client.open(program)
        await client.recv()
        await client.send({"type": "chat", "text": "картинка", "images": [{"media_type": "image/png", "data": picture}]})
        big = (await client.recv_type("chat.accepted"))["session"]
        while (await client.recv_type("event", timeout=30))["event"]["kind"] != "run.end":
            pass
        await client.send({"type": "session.new"})
        small = (await client.recv_type("session.created"))["session"]
        await client.close()
        return big, small

    big, small = asyncio.run(setup())
    program.stop()
    big_digest = image_digest(json.loads((program.home / "sessions" / f"{big}.json").read_text(encoding="utf-8")))
    acks = Acks()
    leftovers = 0
    for _ in range(KILLS):
        program.start()
        program.wait_ready()
        # What the previous kill cut short is never read, and the sessions' leftovers are cleared away.
        assert not list((program.home / "sessions").glob("*.tmp"))
        asyncio.run(drive_until_killed(program, acks, big, small, rng))
        leftovers += len(list(program.home.glob("**/*.tmp")))
        check_files(program, acks, big, small, big_digest)

    program.start()
    program.wait_ready()
    assert "not loaded" not in program.log()
    assert acks.config_acked > 0 and acks.rename_acked > 0  # the saves really went on
    print(f"{KILLS} kills, {acks.config_acked} settings and {acks.rename_acked} renames acknowledged, "
          f"{leftovers} writes cut short")
