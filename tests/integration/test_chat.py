"""Chat runs end to end: the real program, the "custom" provider on a loopback model server, two clients."""
import asyncio
import json
import time

import pytest

from conftest import native_path
from model_server import call_turn, error_turn, paused_turn, text_turn
from wsclient import Client

pytestmark = pytest.mark.windows


async def events_until_end(client):
    """The event envelopes of one run, up to and including "run.end"."""
    events = []
    while not events or events[-1]["kind"] != "run.end":
        events.append((await client.recv_type("event", timeout=30))["event"])
    return events


def test_streamed_text_and_a_tool_call_reach_every_client_and_the_session_file(agent_program, model, tmp_path):
    folder = tmp_path / "listed"
    folder.mkdir()
    (folder / "a.txt").write_text("x")
    model.turns = [call_turn("list_dir", {"path": native_path(folder)}, text=("Смотрю ", "папку")),
                   text_turn("Там ", "один ", "файл.")]

    async def body():
        a, b = await Client.open(agent_program), await Client.open(agent_program)
        await a.recv(), await b.recv()
        await a.send({"type": "chat", "text": "Что в папке?"})
        seen_a, seen_b = await asyncio.gather(events_until_end(a), events_until_end(b))
        await a.close(), await b.close()
        return seen_a, seen_b

    seen_a, seen_b = asyncio.run(body())
    assert [e["id"] for e in seen_a] == [e["id"] for e in seen_b]
    kinds = [e["kind"] for e in seen_a]
    assert kinds == ["user", "run.start",
                     "assistant.start", "assistant.delta", "assistant.delta", "assistant", "tool.call", "tool.result",
                     "assistant.start", "assistant.delta", "assistant.delta", "assistant.delta", "assistant",
                     "run.end"]
    assert seen_a[5]["text"] == "Смотрю папку"
    result = seen_a[7]
    assert "a.txt" in json.dumps(result, ensure_ascii=False)
    assert seen_a[12]["text"] == "Там один файл."

    # The run's last save follows "run.end": wait for the file to hold the final answer.
    sid = next(iter(agent_program.home.glob("sessions/*.json"))).stem
    deadline = time.time() + 10
    while True:
        saved = json.loads((agent_program.home / "sessions" / f"{sid}.json").read_text(encoding="utf-8"))
        if len(saved["history"]) == 4 or time.time() > deadline:
            break
        time.sleep(0.05)
    assert [entry["role"] for entry in saved["history"]] == ["user", "assistant", "tool", "assistant"]
    assert saved["history"][1]["content"][1]["type"] == "tool_use"
    assert saved["usage"] == {"input": 22, "output": 14}
    # The second request carried the tool's result back to the model.
    second = model.requests[1]["messages"]
    assert any(m["role"] == "tool" and "a.txt" in m["content"] for m in second)


def test_an_approval_is_answered_from_a_second_client(agent_program, model):
    command = "rm -rf /nonexistent-velmora-test-dir"
    model.turns = [call_turn("run_cmd", {"command": command}), text_turn("Готово."),
                   call_turn("run_cmd", {"command": command}, call_id="call_2"), text_turn("Понял.")]

    async def body():
        asker, phone = await Client.open(agent_program), await Client.open(agent_program)
        await asker.recv(), await phone.recv()
        await asker.send({"type": "chat", "text": "удали папку"})
        request = (await phone.recv_type("event", timeout=30))
        while request["event"]["kind"] != "approval.request":
            request = await phone.recv_type("event", timeout=30)
        approval = request["event"]
        assert approval["reason"].startswith("Команда затрагивает: удаление файлов")
        # A client that connects now finds it pending.
        late = await Client.open(agent_program)
        pending = (await late.recv())["approvals"]
        assert [p["id"] for p in pending] == [approval["approval"]] and pending[0]["tool"] == "run_cmd"
        await phone.send({"type": "approve", "id": approval["approval"], "allow": True, "req": 1})
        assert await phone.recv_type("approve.result") == {"type": "approve.result", "ok": True, "req": 1}
        await phone.send({"type": "approve", "id": approval["approval"], "allow": True})
        assert (await phone.recv_type("approve.result"))["ok"] is False
        allowed = await events_until_end(asker)

        await asker.send({"type": "chat", "session": request["session"], "text": "ещё раз"})
        second = await phone.recv_type("event", timeout=30)
        while second["event"]["kind"] != "approval.request":
            second = await phone.recv_type("event", timeout=30)
        await phone.send({"type": "approve", "id": second["event"]["approval"], "allow": 0})
        declined = await events_until_end(asker)
        for c in (asker, phone, late):
            await c.close()
        return allowed, declined

    allowed, declined = asyncio.run(body())
    assert [e["kind"] for e in allowed if e["kind"].startswith(("approval", "tool"))] == \
        ["tool.call", "approval.request", "approval.result", "tool.result"]
    assert [e["allowed"] for e in allowed + declined if e["kind"] == "approval.result"] == [True, False]
    declined_result = [e for e in declined if e["kind"] == "tool.result"][0]
    assert declined_result["declined"] is True and declined_result["is_error"] is True


def test_stop_during_a_slow_stream_ends_the_run(agent_program, model):
    model.delay = 0.5
    model.turns = [text_turn(*["слово "] * 40)]

    async def body():
        client = await Client.open(agent_program)
        await client.recv()
        await client.send({"type": "chat", "text": "говори долго"})
        event = await client.recv_type("event")
        while event["event"]["kind"] != "assistant.delta":
            event = await client.recv_type("event")
        await client.send({"type": "stop", "session": event["session"]})
        events = await events_until_end(client)
        await client.close()
        return events, event["session"]

    events, sid = asyncio.run(body())
    stops = [e for e in events if e["kind"] == "error"]
    assert [(e["text"], e.get("stopped")) for e in stops] == [("Остановлено пользователем.", True)]
    assert events[-1]["kind"] == "run.end"
    # What was streamed before the stop stays, marked as cut short, on the clients and in the history.
    cut = [e for e in events if e["kind"] == "assistant"]
    assert len(cut) == 1 and cut[0]["stopped"] is True and cut[0]["text"].startswith("слово ")
    path = agent_program.home / "sessions" / f"{sid}.json"
    deadline = time.monotonic() + 10
    while True:  # the file is written just after the run's end
        history = json.loads(path.read_text(encoding="utf-8"))["history"]
        if (history and history[-1]["role"] == "assistant") or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert history[-1]["role"] == "assistant"
    assert history[-1]["content"][0]["text"] == cut[0]["text"]


def test_models_list_and_provider_test(agent_program, model):
    model.turns = [text_turn(" OK ")]

    async def body():
        client = await Client.open(agent_program)
        await client.recv()
        await client.send({"type": "models.list", "provider": "custom", "req": 1})
        models = await client.recv_type("models")
        await client.send({"type": "provider.test", "provider": "custom"})
        tested = await client.recv_type("provider.test")
        await client.send({"type": "models.list", "provider": "ollama"})  # nothing listens on its port
        failed = await client.recv_type("models", timeout=30)
        await client.send({"type": "provider.test", "provider": "ollama"})
        failed_test = await client.recv_type("provider.test", timeout=30)  # the failure, not the 90 s limit
        await client.close()
        return models, tested, failed, failed_test

    models, tested, failed, failed_test = asyncio.run(body())
    assert models == {"type": "models", "provider": "custom", "models": ["loopback-1"], "req": 1}
    assert tested == {"type": "provider.test", "provider": "custom", "ok": True, "text": "OK"}
    assert failed["models"] == [] and failed["error"]
    assert failed_test["ok"] is False and failed_test["text"].startswith("Нет связи с "), failed_test


def test_a_rate_limit_waits_as_the_service_says_and_a_stop_ends_the_wait(agent_program, model):
    model.turns = [error_turn(429, "Rate limit reached. Please try again in 1s."), text_turn("Готово."),
                   error_turn(429, "Rate limit reached. Please try again in 60s.")]

    async def body():
        client = await Client.open(agent_program)
        await client.recv()
        await client.send({"type": "chat", "text": "привет"})
        first = await client.recv_type("event", timeout=30)
        waited = [first["event"]] + await events_until_end(client)
        await client.send({"type": "chat", "session": first["session"], "text": "ещё"})
        notice = await client.recv_type("event", timeout=30)
        while notice["event"]["kind"] != "notice":
            notice = await client.recv_type("event", timeout=30)
        started = time.monotonic()
        await client.send({"type": "stop", "session": first["session"]})
        stopped = await events_until_end(client)
        await client.close()
        return waited, notice["event"], stopped, time.monotonic() - started

    waited, notice, stopped, elapsed = asyncio.run(body())
    assert [e["text"] for e in waited if e["kind"] == "notice"] == ["Лимит запросов: повтор через 1 с"]
    assert [e["text"] for e in waited if e["kind"] == "assistant"] == ["Готово."]
    assert notice["text"] == "Лимит запросов: повтор через 60 с"
    assert [e.get("stopped") for e in stopped if e["kind"] == "error"] == [True]
    assert elapsed < 30, elapsed  # the stop ended the 60 s wait


def test_a_failed_run_is_repeated_by_run_retry(agent_program, model):
    model.turns = [error_turn(403, "Access denied for now."), text_turn("Получилось.")]

    async def run_of(client, request):
        """The reply to a request that starts a run, and the run's events (which may come before it)."""
        await client.send(request)
        reply, events = None, []
        while reply is None or not events or events[-1]["kind"] != "run.end":
            message = await client.recv(timeout=30)
            if message.get("req") == request["req"]:
                reply = message
            elif message["type"] == "event":
                events.append(message["event"])
        return reply, events

    async def body():
        client = await Client.open(agent_program)
        await client.recv()
        accepted, failed = await run_of(client, {"type": "chat", "text": "сделай", "req": 1})
        sid = accepted["session"]
        again, repeated = await run_of(client, {"type": "run.retry", "session": sid, "req": 2})
        assert again == {"type": "chat.accepted", "session": sid, "req": 2}
        # Once it has succeeded there is nothing left to repeat.
        await client.send({"type": "run.retry", "session": sid, "req": 3})
        refusal = await client.recv_type("error")
        await client.close()
        return failed, repeated, refusal

    failed, repeated, refusal = asyncio.run(body())
    errors = [e for e in failed if e["kind"] == "error"]
    assert len(errors) == 1 and "stopped" not in errors[0]
    assert [e["kind"] for e in repeated] == ["run.start", "assistant.start", "assistant.delta", "assistant", "run.end"]
    assert repeated[3]["text"] == "Получилось."
    end = repeated[-1]
    assert isinstance(end["ms"], int) and end["usage"]["input"] > 0 and end["usage"]["output"] > 0
    assert refusal["message"] == "Повторять нечего: последний запуск не завершился ошибкой." and refusal["req"] == 3
    # The second request asked again on the same history: the owner's one message.
    assert [m["role"] for m in model.requests[-1]["messages"] if m["role"] != "system"] == ["user"]


def test_an_edit_and_another_answer_reach_every_client_after_the_cut(agent_program, model):
    model.turns = [text_turn("Первый ответ."), text_turn("После правки."), text_turn("Другой ответ.")]

    async def events_of_run(client):
        events = []
        while not events or events[-1]["kind"] != "run.end":
            message = await client.recv_type("event", timeout=30)
            events.append({**message["event"], "session": message["session"]})
        return events

    async def body():
        a, b = await Client.open(agent_program), await Client.open(agent_program)
        await a.recv(), await b.recv()
        await a.send({"type": "chat", "text": "Вопрос", "req": 1})
        first, _ = await asyncio.gather(events_of_run(a), events_of_run(b))
        sid = first[0]["session"]
        seen = {}
        for name, request in [("edit", {"type": "run.edit", "session": sid, "text": "Вопрос получше", "req": 2}),
                              ("regenerate", {"type": "run.regenerate", "session": sid, "req": 3})]:
            await a.send(request)
            seen[name] = await asyncio.gather(events_of_run(a), events_of_run(b))
        # While a run goes on both are refused; an unknown chat has nothing to take back.
        model.turns = [paused_turn(2, "Долго")]
        await a.send({"type": "chat", "session": sid, "text": "Ещё", "req": 4})
        await a.recv_type("chat.accepted")
        refusals = []
        for req, request in enumerate([{"type": "run.edit", "session": sid, "text": "x"},
                                       {"type": "run.regenerate", "session": sid},
                                       {"type": "run.regenerate", "session": "unknown"}], start=5):
            await a.send({**request, "req": req})
            refusals.append(await a.recv_type("error"))
        await a.send({"type": "sessions.search", "query": "ДРУГОЙ", "req": 9})
        found = await a.recv_type("sessions.found")
        await a.close(), await b.close()
        return first, seen, refusals, found

    first, seen, refusals, found = asyncio.run(body())
    for name, kinds, after in [("edit", ["history.cut", "user", "run.start"], ""),
                               ("regenerate", ["history.cut", "run.start"], None)]:
        events_a, events_b = seen[name]
        assert [e["id"] for e in events_a] == [e["id"] for e in events_b], name
        assert [e["kind"] for e in events_a[:len(kinds)]] == kinds, name
        if after is not None:
            assert events_a[0]["after"] == after
    assert seen["regenerate"][0][0]["after"] == seen["edit"][0][1]["id"]  # the edited message stays
    assert seen["edit"][0][1]["text"] == "Вопрос получше"
    busy = "Агент ещё выполняет предыдущую задачу в этом чате. Остановите её или подождите."
    assert [(r["message"], r["req"]) for r in refusals] == [(busy, 5), (busy, 6), ("Чат не найден.", 7)]
    assert found["query"] == "ДРУГОЙ" and found["partial"] is False and found["req"] == 9
    # The edit of the first message gave the chat the new message's title.
    assert [(hit["title"], hit["snippet"]) for hit in found["results"]] == [("Вопрос получше", "Другой ответ.")]
