"""The relay client against the real relay server (velmora-relay) on loopback."""
import asyncio
import hashlib
import hmac
import json
import os
import re
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest
import websockets

from wsclient import Client

from conftest import BIN, PROJECT_VERSION, eventually

RELAY_BIN = os.environ.get("VELMORA_RELAY_BIN") or str(Path(BIN).parent.parent / "relay" / "velmora-relay")
WEB_DIR = Path(BIN).parent / "web"
KEY = "relay-key-5f3a9c"


def start_relay(folder, keys, *options):
    """velmora-relay on a free loopback port; its output, the request log, goes to folder/relay.log.
    Returns the process, the port and the log's path."""
    keys_file = folder / "relay-keys.json"
    keys_file.write_text(json.dumps(keys))
    keys_file.chmod(0o644)
    log = folder / "relay.log"
    with log.open("w") as output:
        proc = subprocess.Popen([RELAY_BIN, "--host", "127.0.0.1", "--port", "0", "--keys", str(keys_file), *options],
                                stdout=output, text=True)
    assert eventually(lambda: "listening on" in log.read_text() or proc.poll() is not None, 10)
    port = int(re.search(r"listening on (\d+)", log.read_text()).group(1))
    assert keys_file.stat().st_mode & 0o777 == 0o600
    return proc, port, log


@pytest.fixture
def relay(tmp_path):
    proc, port, log = start_relay(tmp_path, {"pc1": KEY}, "--web", str(WEB_DIR))
    yield proc, port, log
    proc.kill()
    proc.wait()


def get(port, path, headers=None):
    """A GET on the relay: the status, the headers and the body, errors included."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=20) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


async def connect_relay(client, port):
    access = {"relay_url": f"http://127.0.0.1:{port}/", "relay_id": "pc1", "relay_key": KEY}
    await client.send({"type": "config.set", "patch": {"access": access}})
    assert await wait_state(client, "connected")


def test_the_relay_tells_its_version():
    run = subprocess.run([RELAY_BIN, "--version"], capture_output=True, text=True, timeout=10)
    assert (run.returncode, run.stdout) == (0, f"velmora-relay {PROJECT_VERSION}\n")


def test_phone_reaches_the_pc_through_the_relay(running, relay):
    proc, port, log = relay

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        await connect_relay(client, port)

        # The token comes as the web client's cookie, or in the query from phones that put it there.
        cookie = {"Cookie": f"velmora_token_pc1={running.token()}"}
        old_phone = await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1&token={running.token()}")
        phone = await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1", extra_headers=cookie)
        for ws in (old_phone, phone):
            hello = json.loads(await asyncio.wait_for(ws.recv(), 10))
            assert hello["type"] == "hello" and hello["token"] == running.token()
        await old_phone.close()
        await phone.send(json.dumps({"type": "status", "req": 7}))
        while True:
            answer = json.loads(await asyncio.wait_for(phone.recv(), 10))
            if answer.get("req") == 7:
                break
        assert answer["type"] == "status" and answer["relay"]["state"] == "connected"

        # A wrong token, and the right one set by a page of another site, get the PC's refusal.
        strangers = [{"Cookie": "velmora_token_pc1=wrong"}, {**cookie, "Origin": "https://elsewhere.example"}]
        for headers in strangers:
            stranger = await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1", extra_headers=headers)
            refusal = json.loads(await asyncio.wait_for(stranger.recv(), 10))
            assert refusal == {"type": "error", "code": "auth", "message": "Неверный токен"}, headers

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
    assert KEY not in log.read_text() and running.token() not in log.read_text()


def test_the_web_client_and_the_pcs_api_come_through_the_relay(running, relay):
    proc, port, log = relay
    token = running.token()

    async def connect():
        client = await Client.open(running)
        await client.recv_type("hello")
        await connect_relay(client, port)
        await client.close()

    asyncio.run(connect())
    # The page is the relay's own copy of the client, with the program's validators.
    status, headers, body = get(port, "/")
    assert status == 200 and body == (WEB_DIR / "index.html").read_bytes()
    assert headers["Content-Security-Policy"].startswith("default-src 'self'")
    assert get(port, "/", {"If-None-Match": headers["ETag"]})[0] == 304
    assert get(port, "/../relay-keys.json")[0] == 404
    assert get(port, "/index.html%00.js")[0] == 404

    # The API is the PC's: it checks the token, which the relay passes on from the cookie.
    cookie = {"Cookie": f"velmora_token_pc1={token}"}
    status, headers, body = get(port, "/api/status?pc=pc1", cookie)
    assert status == 200 and headers["Content-Type"] == "application/json"
    assert json.loads(body)["relay"]["state"] == "connected"
    status, headers, body = get(port, "/api/qr?kind=relay&pc=pc1", cookie)
    assert status == 200 and headers["Content-Type"] == "image/png"
    decoded = subprocess.run(["zbarimg", "-q", "--raw", "-"], input=body, capture_output=True).stdout
    assert decoded.decode().strip() == f"http://127.0.0.1:{port}/#id=pc1&token={token}"
    refusals = [("/api/status?pc=pc1", {"Cookie": "velmora_token_pc1=wrong"}, 401),
                ("/api/status?pc=pc1", {}, 401),
                ("/api/image/nosuch/image?pc=pc1", cookie, 404),
                ("/api/%2e%2e/index.html?pc=pc1", cookie, 404),  # the PC's files stay the PC's
                ("/api/status?pc=nosuch", {"Cookie": f"velmora_token_nosuch={token}"}, 503)]
    for path, headers, expected in refusals:
        assert get(port, path, headers)[0] == expected, (path, headers)
    assert get(port, "/api/status?pc=nosuch", {"Cookie": "velmora_token_nosuch=t"})[2].decode() == "ПК не в сети\n"

    # The request log names what was asked for, without the token or the key.
    assert eventually(lambda: "GET /api/status pc=pc1 200" in log.read_text(), 5)
    assert token not in log.read_text() and KEY not in log.read_text()


async def wait_state(client, state, timeout=10):
    while True:
        if (await client.recv_type("relay", timeout))["state"] == state:
            return True


def test_the_pc_gives_the_relay_its_verifier_and_declines_requests_beyond_its_rate(running):
    """A relay of the test's own that floods the PC with forwarded GETs: the PC opens connections for a
    bounded number of them and declines the rest on its main connection at once."""
    flood = 400
    from_pc, accepted = [], []
    main_open = asyncio.Event()

    async def relay_side(ws, path):
        if path.startswith("/pc/accept"):
            accepted.append(path)
            async for _ in ws:
                pass
            return
        main_open.set()
        for n in range(flood):
            await ws.send(json.dumps({"type": "request", "conn": f"c{n}", "token": "", "target": "/api/status"}))
        async for message in ws:
            from_pc.append(json.loads(message))

    def verifier(token):
        return {"type": "verifier", "hmac": hmac.new(KEY.encode(), token.encode(), hashlib.sha256).hexdigest()}

    async def scenario():
        async with websockets.serve(relay_side, "127.0.0.1", 0) as server:
            port = server.sockets[0].getsockname()[1]
            client = await Client.open(running)
            await client.recv_type("hello")
            await connect_relay(client, port)
            assert await eventually_async(lambda: sum(m["type"] == "busy" for m in from_pc) + len(accepted) >= flood)
            assert from_pc[0] == verifier(running.token())
            declined = {m["conn"] for m in from_pc if m["type"] == "busy"}
            assert 64 <= len(accepted) <= 100 and len(declined) >= flood - 100
            assert not declined & {p.split("conn=")[1] for p in accepted}
            # A new token reaches the relay as a new verifier.
            await client.send({"type": "token.regenerate"})
            token = (await client.recv_type("token"))["token"]
            assert await eventually_async(lambda: from_pc[-1] == verifier(token))
            await client.close()

    asyncio.run(scenario())


async def eventually_async(check, timeout=10):
    for _ in range(int(timeout / 0.05)):
        if check():
            return True
        await asyncio.sleep(0.05)
    return check()


def test_phones_that_vanish_through_the_relay_while_watching_leave_the_pc_serving(running, relay):
    """A relayed phone that starts the live screen and goes without a closing handshake: the relay ends
    its side, and the PC's connection for it ends while the frame loop waits for its next frame."""
    proc, port, log = relay
    cookie = {"Cookie": f"velmora_token_pc1={running.token()}"}

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        await connect_relay(client, port)
        for round_ in range(3):
            try:
                phones = [await websockets.connect(f"ws://127.0.0.1:{port}/phone?id=pc1", extra_headers=cookie)
                          for _ in range(4)]
                for phone in phones:
                    assert json.loads(await asyncio.wait_for(phone.recv(), 10))["type"] == "hello"
                    await phone.send(json.dumps({"type": "screen.start", "fps": 15}))
            except websockets.ConnectionClosed:
                break  # the PC went away: said below
            await asyncio.sleep(0.2 * round_)
            for phone in phones:
                phone.transport.abort()
        await asyncio.sleep(2.5)  # beyond the frame loop's longest wait
        assert running.proc.poll() is None, "the program ended"
        await client.send({"type": "ping", "req": 3})
        assert (await client.recv_type("pong"))["req"] == 3
        await client.close()

    asyncio.run(scenario())
    assert running.proc.poll() is None, "the program ended"
