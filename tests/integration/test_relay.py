"""The relay client against the real relay server (velmora-relay) on loopback."""
import asyncio
import json
import os
import subprocess
from pathlib import Path

import pytest
import websockets

from wsclient import Client

from conftest import BIN, PROJECT_VERSION

RELAY_BIN = os.environ.get("VELMORA_RELAY_BIN") or str(Path(BIN).parent.parent / "relay" / "velmora-relay")
KEY = "relay-key-5f3a9c"


@pytest.fixture
def relay(tmp_path):
    keys = tmp_path / "relay-keys.json"
    keys.write_text(json.dumps({"pc1": KEY}))
    keys.chmod(0o644)
    proc = subprocess.Popen([RELAY_BIN, "--host", "127.0.0.1", "--port", "0", "--keys", str(keys)],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline().split()[-1])
    assert keys.stat().st_mode & 0o777 == 0o600
    yield proc, port
    proc.kill()
    proc.wait()


def test_the_relay_tells_its_version():
    run = subprocess.run([RELAY_BIN, "--version"], capture_output=True, text=True, timeout=10)
    assert (run.returncode, run.stdout) == (0, f"velmora-relay {PROJECT_VERSION}\n")


def test_phone_reaches_the_pc_through_the_relay(running, relay):
    proc, port = relay

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        access = {"relay_url": f"http://127.0.0.1:{port}/", "relay_id": "pc1", "relay_key": KEY}
        await client.send({"type": "config.set", "patch": {"access": access}})
        assert await wait_state(client, "connected")

        phone = await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1&token={running.token()}")
        hello = json.loads(await asyncio.wait_for(phone.recv(), 10))
        assert hello["type"] == "hello" and hello["token"] == running.token()
        await phone.send(json.dumps({"type": "status", "req": 7}))
        while True:
            answer = json.loads(await asyncio.wait_for(phone.recv(), 10))
            if answer.get("req") == 7:
                break
        assert answer["type"] == "status" and answer["relay"]["state"] == "connected"

        stranger = await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1&token=wrong")
        refusal = json.loads(await asyncio.wait_for(stranger.recv(), 10))
        assert refusal == {"type": "error", "code": "auth", "message": "Неверный токен"}

        # The relay going away disconnects its phones and the client tries again.
        proc.kill()
        with pytest.raises(websockets.ConnectionClosed):
            while True:
                await asyncio.wait_for(phone.recv(), 10)
        assert await wait_state(client, "reconnecting")
        assert await wait_state(client, "connecting", timeout=5)
        await client.close()

    asyncio.run(scenario())
    assert KEY not in running.log()


async def wait_state(client, state, timeout=10):
    while True:
        if (await client.recv_type("relay", timeout))["state"] == state:
            return True
