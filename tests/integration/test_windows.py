"""What only the Windows program has, tried on velmora.exe under Wine: a data folder whose path is
Cyrillic, secrets kept with DPAPI, a second start handed over to the first, and the firewall rule and
the start at sign-in switched from a client."""
import asyncio
import json
import os
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import COMMAND, WINDOWS_EXE, Program, native_path
from wsclient import Client

pytestmark = [pytest.mark.windows, pytest.mark.skipif(not WINDOWS_EXE, reason="the Windows program only")]

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


@pytest.fixture
def windows_program(tmp_path):
    p = Program(tmp_path, home_name="Пользователь Тест/Velmora")
    yield p
    p.stop()


def status(program, token):
    with urllib.request.urlopen(program.url(f"/api/status?token={token}"), timeout=5) as answer:
        return json.loads(answer.read())


def run_value():
    """The "Velmora" value of the Run key as `reg query` prints it, or None when there is none."""
    query = subprocess.run(["wine", "reg", "query", RUN_KEY, "/v", "Velmora"], capture_output=True,
                           env=dict(os.environ, WINEPREFIX=os.environ["VELMORA_WINEPREFIX"], WINEDEBUG="-all"))
    if query.returncode != 0:
        return None
    line = next(line for line in query.stdout.decode(errors="replace").splitlines() if "Velmora" in line)
    return line.split("REG_SZ", 1)[1].strip()


def test_serves_and_keeps_secrets_with_dpapi(windows_program):
    program = windows_program
    program.use_free_port()
    program.start()
    program.wait_ready()
    token = program.token()
    assert len(token) == 32 and status(program, token)["port"] == program.port
    with pytest.raises(urllib.error.HTTPError) as refused:
        status(program, "wrong")
    assert refused.value.code == 401

    async def session():
        client = await Client.open(program)
        assert (await client.recv(timeout=30))["type"] == "hello"
        await client.send({"type": "config.set", "req": 1,
                           "patch": {"providers": {"openai": {"api_key": "sk-секрет-123"}}}})
        update = await client.recv_type("config", timeout=30)
        await client.close()
        return update

    update = asyncio.run(session())
    assert "sk-секрет-123" not in json.dumps(update, ensure_ascii=False)
    stored = program.config()["providers"]["openai"]["api_key"]
    assert stored.startswith("dpapi:") and "sk-" not in stored
    assert "sk-секрет-123" not in program.config_path.read_text(encoding="utf-8")


def test_a_second_start_sends_nothing_to_a_listener_it_cannot_prove_is_its_users(windows_program):
    """Wine's connection table names no owner for a listener's side of a loopback connection, so the
    second start cannot prove the first is the same user's: it says so and sends no token (on Windows
    the table names the listener's process and the hand-off goes ahead)."""
    program = windows_program
    program.use_free_port()
    program.start()
    program.wait_ready()
    token = program.token()
    # Its output goes to a file, not a pipe: the shell's request starts Wine's desktop process, which
    # inherits the handles and outlives the program, so a pipe would not reach its end.
    errors = program.root / "second-start.err"
    with open(errors, "wb") as stderr:
        second = subprocess.run([*COMMAND, "--headless"], env=program.env, stdout=subprocess.DEVNULL,
                                stderr=stderr, timeout=120)
    said = errors.read_text(encoding="utf-8", errors="replace")
    assert second.returncode == 1 and "токен доступа ей не отправлен" in said, said
    assert program.proc.poll() is None  # the first keeps serving
    page = program.home / "open-in-browser.html"
    assert not page.exists() or token not in page.read_text(encoding="utf-8")


def test_the_firewall_rule_and_the_start_at_sign_in_are_switched_from_a_client(windows_program):
    program = windows_program
    # Wine's netsh prints nothing: the tests' stand-in, first on the program's PATH, keeps a rule list.
    rules, calls = program.root / "rules.txt", program.root / "netsh-calls.txt"
    program.env.update(WINEPATH=native_path(Path(os.environ["VELMORA_FAKE_NETSH"]).parent),
                       VELMORA_FAKE_NETSH_RULES=native_path(rules), VELMORA_FAKE_NETSH_LOG=native_path(calls))
    port = program.use_free_port()
    program.start()
    program.wait_ready()

    async def session():
        client = await Client.open(program)
        hello = await client.recv(timeout=30)
        await client.send({"type": "firewall.allow", "req": 1})
        answer = await client.recv_type("firewall", timeout=60)
        after = await client.recv_type("status", timeout=30)
        switched = []
        for enabled in (True, False):
            await client.send({"type": "autostart", "enabled": enabled})
            config = (await client.recv_type("config", timeout=30))["config"]
            switched.append((config["ui"]["autostart"], run_value()))
        await client.close()
        return hello, answer, after, switched

    hello, answer, after, switched = asyncio.run(session())
    assert hello["firewall"] is False and hello["system"] == "Windows"  # what the client names in its texts
    assert answer == {"type": "firewall", "ok": True, "req": 1}
    assert after["firewall"] is True and status(program, program.token())["firewall"] is True
    added = [line for line in calls.read_text(encoding="utf-8").splitlines() if " add " in line]
    assert len(added) == 1 and added[0].endswith(
        f'advfirewall firewall add rule name="Velmora AI" dir=in action=allow protocol=TCP localport={port} '
        "profile=any")
    assert rules.read_text(encoding="utf-8").splitlines() == ["Velmora AI"]
    assert switched == [(True, f'"{native_path(WINDOWS_EXE)}" --minimized'), (False, None)]
    assert program.config()["ui"]["autostart"] is False


@pytest.mark.display
def test_a_video_client_gets_vp9_key_frames(tmp_path):
    """The Windows build's encoder end to end: the format, then a headered VP9 key frame, and another on
    request."""
    program = Program(tmp_path)
    program.use_free_port()
    program.start()
    try:
        program.wait_ready()

        async def session():
            client = await Client.open(program)
            assert (await client.recv(timeout=30))["type"] == "hello"
            await client.send({"type": "screen.start", "fps": 5, "width": 640, "codecs": ["vp09"]})
            assert await client.recv(timeout=30) == {"type": "screen.format", "codec": "vp09.00.10.08", "ack": True}
            frames = [await client.recv(timeout=30)]
            await client.send({"type": "screen.ack", "seq": 1})
            await client.send({"type": "screen.key"})
            while len(frames) < 2 or not frames[-1][1] & 1:
                frames.append(await client.recv(timeout=30))
                await client.send({"type": "screen.ack", "seq": len(frames)})
            await client.close()
            return frames

        first, *_, key = asyncio.run(session())
    finally:
        program.stop()
    for frame in (first, key):
        assert frame[:4] == b"V\x01\x00\x14" and frame[21:24] == b"\x49\x83\x42", frame[:24]
