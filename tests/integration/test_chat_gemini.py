"""A tool loop of several steps on a Gemini service that checks thought signatures as Gemini 3 does."""
import asyncio
import json
import time

import pytest

from conftest import native_path
from model_server import GeminiServer, calls_turn, text_turn
from test_chat import events_until_end
from wsclient import Client

pytestmark = pytest.mark.windows

MODEL = "gemini-3-pro-preview"
OLD_SESSION = "0123456789ab"


@pytest.fixture
def gemini():
    server = GeminiServer().start()
    yield server
    server.stop()


def old_session(folder):
    """A session file as older versions wrote it: a finished tool loop, no kept parts."""
    return {"id": OLD_SESSION, "title": "Старый чат", "created": 1.0, "updated": 2.0,
            "history": [{"role": "user", "content": [{"type": "text", "text": "[2025-01-01 10:00] Что там?"}]},
                        {"role": "assistant", "content": [{"type": "tool_use", "id": "call_0a0b0c0d0e0f", "name": "list_dir",
                                                           "input": {"path": folder}}]},
                        {"role": "tool", "results": [{"tool_use_id": "call_0a0b0c0d0e0f", "name": "list_dir",
                                                      "content": "a.txt", "is_error": False}]},
                        {"role": "assistant", "content": [{"type": "text", "text": "Один файл."}]}],
            "events": [], "images": {}, "usage": {"input": 0, "output": 0}}


def test_a_tool_loop_sends_each_signature_back_where_it_came(program, gemini, tmp_path):
    folder = tmp_path / "listed"
    folder.mkdir()
    (folder / "a.txt").write_text("x")
    path = native_path(folder)
    sessions = program.home / "sessions"
    sessions.mkdir(parents=True)
    (sessions / f"{OLD_SESSION}.json").write_text(json.dumps(old_session(path), ensure_ascii=False), encoding="utf-8")
    program.use_free_port({"active_provider": "gemini",
                           "providers": {"gemini": {"api_key": "g-test", "base_url": gemini.base_url, "model": MODEL}}})
    program.start()
    program.wait_ready()
    gemini.turns = [calls_turn(("list_dir", {"path": path}), text=("Смотрю ", "папку")),
                    calls_turn(("list_dir", {"path": path}), ("list_dir", {"path": native_path(tmp_path)})),
                    text_turn("Там ", "один файл.")]

    async def body():
        client = await Client.open(program)
        await client.recv()
        await client.send({"type": "chat", "session": OLD_SESSION, "text": "А теперь?"})
        events = await events_until_end(client)
        await client.close()
        return events

    events = asyncio.run(body())
    assert [e["text"] for e in events if e["kind"] == "error"] == []
    assert gemini.refused == []
    assert [e["text"] for e in events if e["kind"] == "assistant"] == ["Смотрю папку", "Там один файл."]
    assert len([e for e in events if e["kind"] == "tool.result"]) == 3
    assert [r["model"] for r in gemini.requests] == [MODEL] * 3

    # The last request: the old turn as it was stored, then both answers of this turn with their signatures
    # in the parts that carried them, and nothing made up for the second of the parallel calls.
    contents = gemini.requests[2]["body"]["contents"]
    model_parts = [c["parts"] for c in contents if c["role"] == "model"]
    assert model_parts[0] == [{"function_call": {"name": "list_dir", "args": {"path": path}}}]
    first, second = model_parts[2], model_parts[3]
    assert first[0] == {"text": "Смотрю папку"}
    assert first[1]["functionCall"]["name"] == "list_dir" and "thoughtSignature" in first[1]
    assert "thoughtSignature" in second[0] and "thoughtSignature" not in second[1]
    assert second[1]["functionCall"]["args"] == {"path": native_path(tmp_path)}

    # The session file keeps the parts with the model that made them, and the next message sends them.
    deadline = time.time() + 10
    while True:
        saved = json.loads((sessions / f"{OLD_SESSION}.json").read_text(encoding="utf-8"))
        if len(saved["history"]) == 10 or time.time() > deadline:
            break
        time.sleep(0.05)
    kept = [entry["raw_gemini"] for entry in saved["history"] if "raw_gemini" in entry]
    assert [k["model"] for k in kept] == [MODEL] * 3
    assert kept[0]["parts"] == first and kept[1]["parts"] == second
