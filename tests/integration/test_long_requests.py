"""A client's long requests run beside its other messages: a stop and an approval answer sent during a
provider test that takes 30 seconds take effect at once, and each reply keeps its "req"."""
import asyncio
import time

from conftest import eventually
from model_server import call_turn, paused_turn, text_turn
from wsclient import Client


def test_stop_and_approve_during_a_slow_provider_test(agent_program, model, record_property):
    model.turns = [call_turn("run_cmd", {"command": "rm -rf /nonexistent-velmora-test-dir"}),
                   paused_turn(30, "долгий ответ"),  # the second session's run
                   paused_turn(30, "OK"),  # the provider test
                   text_turn("Готово.")]

    async def body():
        client = await Client.open(agent_program)
        await client.recv_type("hello")
        await client.send({"type": "chat", "text": "удали папку"})
        asked = await client.recv_type("event")
        while asked["event"]["kind"] != "approval.request":
            asked = await client.recv_type("event")
        await client.send({"type": "chat", "text": "ответь долго"})
        assert eventually(lambda: len(model.requests) == 2, timeout=10)
        waiting = (await client.recv_type("chat.accepted"))["session"]
        await client.send({"type": "provider.test", "provider": "custom", "req": 1})
        assert eventually(lambda: len(model.requests) == 3, timeout=10)

        sent = time.monotonic()
        await client.send({"type": "approve", "id": asked["event"]["approval"], "allow": False, "req": 2})
        await client.send({"type": "stop", "session": waiting})
        seen, approved, stopped = [], None, None
        while approved is None or stopped is None:
            message = await client.recv(timeout=10)
            seen.append(message)
            if message.get("type") == "approve.result":
                approved = time.monotonic()
            if message.get("type") == "event" and message["session"] == waiting and message["event"]["kind"] == "run.end":
                stopped = time.monotonic()
        model.release_pauses()
        tested = await client.recv_type("provider.test", timeout=10)
        await client.close()
        return seen, tested, (approved - sent) * 1000, (stopped - sent) * 1000

    seen, tested, approve_ms, stop_ms = asyncio.run(body())
    record_property("approve_ms", round(approve_ms, 1))
    record_property("stop_ms", round(stop_ms, 1))
    print(f"approve.result after {approve_ms:.1f} ms, run.end after {stop_ms:.1f} ms")
    assert [m for m in seen if m.get("type") == "approve.result"] == [{"type": "approve.result", "ok": True, "req": 2}]
    assert not [m for m in seen if m.get("type") == "provider.test"]
    assert tested == {"type": "provider.test", "provider": "custom", "ok": True, "text": "OK", "req": 1}
