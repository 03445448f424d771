"""The owner taking the desktop from the agent: the agent's desktop calls do not run and its run waits
until control comes back, then the model hears that the owner acted; control comes back by the idle
time, the holder's going and a release from any client."""
import asyncio
import json

import pytest

from conftest import native_path
from model_server import calls_turn, text_turn
from wsclient import Client

pytestmark = pytest.mark.windows

HELD = "The owner is using the PC; wait."
NOTE = "[Note] The owner used the PC in between; take a fresh screenshot before acting."


async def opened(program, name):
    client = await Client.open(program)
    hello = await client.recv_type("hello")
    await client.send({"type": "hello", "name": name})
    return client, hello


async def next_message(client, kind, timeout=30):
    """The next "event" message whose event is of the kind."""
    while True:
        message = await client.recv_type("event", timeout=timeout)
        if message["event"]["kind"] == kind:
            return message


async def next_event(client, kind, timeout=30):
    return (await next_message(client, kind, timeout))["event"]


def test_a_desktop_call_waits_for_the_owner_and_the_model_hears_of_it(agent_program, model, tmp_path):
    note = tmp_path / "note.txt"
    note.write_text("старое", encoding="utf-8")
    # The owner takes control while the first call waits for approval (overwriting a file asks in "strict").
    model.turns = [calls_turn(("write_file", {"path": native_path(note), "content": "новое"}), ("screenshot", {})),
                   text_turn("Готово.")]

    async def body():
        phone, hello = await opened(agent_program, "Телефон")
        assert hello["control"]["owner"] is False and hello["control"]["idle_seconds"] == 60
        await phone.send({"type": "config.set", "patch": {"agent": {"safety_mode": "strict"}}})
        await phone.send({"type": "chat", "text": "перепиши заметку и сделай скриншот"})
        approval = await next_event(phone, "approval.request")
        await phone.send({"type": "control.take"})
        taken = await phone.recv_type("control")
        await phone.send({"type": "approve", "id": approval["approval"], "allow": True})
        results = [await next_event(phone, "tool.result"), await next_event(phone, "tool.result")]
        notice = await next_event(phone, "notice")
        # The run waits for the owner: nothing comes, and no further request goes, while the hold lasts.
        quiet = await phone.nothing_for(1.5)
        requests_while_held = len(model.requests)
        await phone.send({"type": "control.release"})
        released = await phone.recv_type("control")
        await next_event(phone, "run.end")
        await phone.close()
        return taken, results, notice, quiet, requests_while_held, released

    taken, results, notice, quiet, requests_while_held, released = asyncio.run(body())
    assert taken["owner"] is True and taken["client"] == "Телефон" and taken["since"] > 0
    assert released["owner"] is False
    written, screenshot = results
    assert not written.get("held") and note.read_text(encoding="utf-8") == "новое"  # other tools keep working
    assert (screenshot["text"], screenshot.get("held"), screenshot.get("images", [])) == (HELD, True, [])
    assert notice["text"] == "Агент ждёт: управление у владельца."
    assert quiet and requests_while_held == 1
    assert len(model.requests) == 2
    second = model.requests[1]["messages"]
    tool_messages = [m for m in second if m["role"] == "tool"]
    assert tool_messages[-1]["content"] == HELD
    # The first thing after the results is the note, as a user's text.
    after = second[second.index(tool_messages[-1]) + 1:]
    assert after[0]["role"] == "user" and NOTE in json.dumps(after[0]["content"], ensure_ascii=False)
    assert all("image_url" not in json.dumps(request) for request in model.requests)


def test_a_stop_ends_the_wait_for_the_owner_at_once(agent_program, model):
    model.turns = [text_turn("не должно прийти")]

    async def body():
        phone, _ = await opened(agent_program, "Телефон")
        await phone.send({"type": "control.take"})
        await phone.recv_type("control")
        await phone.send({"type": "chat", "text": "сделай скриншот"})
        waiting = await next_message(phone, "notice")
        await phone.send({"type": "stop", "session": waiting["session"]})
        error = await next_event(phone, "error", timeout=5)
        await next_event(phone, "run.end", timeout=5)
        await phone.close()
        return error

    error = asyncio.run(body())
    assert error.get("stopped") is True
    assert model.requests == []  # a run begun while the owner drives waits before its first request


# How control comes back to the agent without the holder pressing anything.
@pytest.mark.parametrize("way", ["idle time", "holder's connection ends", "release from another client"])
def test_control_comes_back_to_the_agent(agent_program, way):
    async def body():
        holder, _ = await opened(agent_program, "Телефон")
        other, _ = await opened(agent_program, "Ноутбук")
        if way == "idle time":
            await other.send({"type": "config.set", "patch": {"agent": {"control_idle_seconds": 1}}})
            await other.recv_type("config")
        await holder.send({"type": "control.take"})
        taken = await other.recv_type("control")
        if way == "holder's connection ends":
            await holder.close()
        elif way == "release from another client":
            await other.send({"type": "control.release"})
        back = await other.recv_type("control", timeout=15)
        await other.close()
        return taken, back

    taken, back = asyncio.run(body())
    assert (taken["owner"], taken["client"]) == (True, "Телефон")
    assert (back["owner"], back["client"]) == (False, "")
    if way == "idle time":
        assert taken["idle_seconds"] == 1


# Whose direct input keeps the hold past the idle time (1 s): only the holder's.
@pytest.mark.parametrize("sender, keeps", [("holder", True), ("another client", False)])
def test_only_the_holders_input_keeps_control(agent_program, sender, keeps):
    async def body():
        holder, _ = await opened(agent_program, "Телефон")
        other, _ = await opened(agent_program, "Ноутбук")
        await other.send({"type": "config.set", "patch": {"agent": {"control_idle_seconds": 1}}})
        await other.recv_type("config")
        await holder.send({"type": "control.take"})
        await other.recv_type("control")
        typing = holder if sender == "holder" else other
        released_while_typing = False
        for _ in range(10):  # 3 s of input, an empty key combination every 0.3 s
            await typing.send({"type": "input", "action": "key", "keys": ""})
            try:
                message = await other.recv_type("control", timeout=0.3)
                released_while_typing = message["owner"] is False
                break
            except asyncio.TimeoutError:
                pass
        back = None if released_while_typing else await other.recv_type("control", timeout=10)
        await holder.close(), await other.close()
        return released_while_typing, back

    released_while_typing, back = asyncio.run(body())
    assert released_while_typing is not keeps
    if keeps:
        assert back["owner"] is False  # and once the input stops, the idle time hands it back
