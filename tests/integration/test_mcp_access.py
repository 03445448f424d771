"""Which credential opens which door: MCP clients hold a token of their own, which opens "/mcp" and
nothing else, so that they can never reach "/ws", where the owner approves their calls; the owner's
access token does not open "/mcp". A new MCP token ends the old one and its sessions at once."""
import asyncio
import json
import subprocess
import threading
import urllib.error
import urllib.request

import pytest
import websockets

from conftest import COMMAND, START_TIMEOUT
from wsclient import Client

INITIALIZE = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "door-test", "version": "1"}}}


def post(program, message, token, sid=None):
    """(status, Mcp-Session-Id, JSON body) of one message posted to /mcp."""
    headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json", "Accept": "application/json"}
    if sid:
        headers["Mcp-Session-Id"] = sid
    request = urllib.request.Request(program.url("/mcp"), data=json.dumps(message).encode(), method="POST", headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return answer.status, answer.headers.get("Mcp-Session-Id"), json.loads(answer.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, None, json.loads(e.read() or b"null")


def api_status(program, path, headers):
    try:
        with urllib.request.urlopen(urllib.request.Request(program.url(path), headers=headers), timeout=30) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code


async def ws_admits(program, query, headers):
    origin = f"http://127.0.0.1:{program.port}"  # a page of this server, which a cookie needs
    async with websockets.connect(f"ws://127.0.0.1:{program.port}/ws{query}", extra_headers=headers, origin=origin) as ws:
        return json.loads(await asyncio.wait_for(ws.recv(), 10))["type"] == "hello"


def test_each_door_takes_only_its_own_token(mcp_program):
    access, mcp = mcp_program.token(), mcp_program.mcp_token()
    assert len(mcp) == 32 and mcp != access

    assert post(mcp_program, INITIALIZE, access)[0] == 401
    status, sid, answer = post(mcp_program, INITIALIZE, mcp)
    assert status == 200 and sid and answer["result"]["serverInfo"]["name"] == "velmora"

    # The MCP token, in every form a request may carry a token, opens neither the API nor the WebSocket.
    forms = {"query": lambda t: (f"?token={t}", {}), "header": lambda t: ("", {"Authorization": f"Bearer {t}"}),
             "cookie": lambda t: ("", {"Cookie": f"velmora_token={t}"})}
    for path in ("/api/status", "/api/qr", "/api/screenshot.jpg", "/api/image/a/b"):
        for form, make in forms.items():
            query, headers = make(mcp)
            assert api_status(mcp_program, path + query, headers) == 401, (path, form)
            query, headers = make(access)
            assert api_status(mcp_program, path + query, headers) != 401, (path, form)
    for form, make in forms.items():
        assert asyncio.run(ws_admits(mcp_program, *make(mcp))) is False, form
        assert asyncio.run(ws_admits(mcp_program, *make(access))) is True, form


def test_a_new_mcp_token_ends_the_old_one_and_its_sessions(mcp_program, tmp_path):
    old = mcp_program.mcp_token()
    _, sid, _ = post(mcp_program, INITIALIZE, old)
    doomed = tmp_path / "doomed.txt"
    doomed.write_text("x")
    call = {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
            "params": {"name": "run_cmd", "arguments": {"command": f"rm -f '{doomed}'"}}}
    pending = {}
    caller = threading.Thread(target=lambda: pending.update(answer=post(mcp_program, call, old, sid)))

    async def owner():
        client = await Client.open(mcp_program)
        await client.recv_type("hello")
        caller.start()
        while (await client.recv_type("event", timeout=30))["event"]["kind"] != "approval.request":
            pass  # the call's run begins; the owner is asked
        await client.send({"type": "mcp.token.regenerate", "req": 1})
        replaced = await client.recv_type("mcp.token")
        config = await client.recv_type("config")
        await client.close()
        return replaced, config

    replaced, config = asyncio.run(owner())
    new = replaced["token"]
    assert replaced["req"] == 1 and len(new) == 32 and new not in (old, mcp_program.token())
    assert config["config"]["mcp"]["token"] == new and mcp_program.mcp_token() == new
    caller.join(30)
    status, _, answer = pending["answer"]
    assert status == 200 and answer["result"]["isError"] is True, answer
    assert doomed.exists(), "a call of the old token was carried out"

    assert post(mcp_program, INITIALIZE, old)[0] == 401
    assert post(mcp_program, {"jsonrpc": "2.0", "id": 3, "method": "tools/list"}, new, sid)[0] == 404
    assert post(mcp_program, INITIALIZE, new)[0] == 200

    # The bridge reads the new token from the settings file; a client waits for each answer.
    bridge = subprocess.Popen([*COMMAND, "--mcp"], env=mcp_program.env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    answers = []
    for message in (INITIALIZE, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"}):
        bridge.stdin.write(json.dumps(message) + "\n")
        bridge.stdin.flush()
        answers.append(json.loads(bridge.stdout.readline() or "null"))
    bridge.stdin.close()
    assert bridge.wait(START_TIMEOUT) == 0, bridge.stderr.read()
    assert answers[0]["result"]["serverInfo"]["name"] == "velmora", answers
    assert answers[1]["result"]["tools"], answers
