"""The Linux program's tray in a desktop session of its own (desktop_session.py): a session bus, a real
panel (xfce4-panel, its notification area the StatusNotifierWatcher and host) and a notification server
that the test plays. Run by the CTest entry `integration_window` on an X display of its own."""
import asyncio
import subprocess

import pytest

from conftest import BIN, START_TIMEOUT, WINDOWS_EXE, Program
from desktop_session import NotificationServer, Panel, SessionBus, eventually
from model_server import call_turn, text_turn
from wsclient import Client

pytestmark = [pytest.mark.display, pytest.mark.skipif(bool(WINDOWS_EXE), reason="the Linux program only")]


@pytest.fixture
def session(tmp_path):
    bus = SessionBus()
    parts = {"bus": bus}
    yield parts
    for name in ("panel", "notifications"):
        if name in parts:
            parts[name].close()
    bus.close()


def launch(tmp_path, bus, *args, config=None):
    program = Program(tmp_path)
    program.use_free_port(config)
    program.env.update(bus.env)
    program.proc = subprocess.Popen([BIN, *args], env=program.env, stdout=subprocess.DEVNULL,
                                    stderr=open(tmp_path / "stderr.txt", "wb"))
    program.wait_ready(START_TIMEOUT)
    return program


def our_items(bus, program):
    return [item for item in bus.registered_items() if f"-{program.proc.pid}-" in item]


def test_the_icon_appears_when_the_panel_starts_after_the_program(tmp_path, session):
    """As at sign-in with autostart: the program is up before the desktop's notification area."""
    bus = session["bus"]
    program = launch(tmp_path, bus, "--minimized")
    try:
        assert eventually(lambda: "значок появится" in program.log()), program.log()
        session["panel"] = Panel(bus, tmp_path / "panel")
        assert eventually(lambda: our_items(bus, program)), (bus.registered_items(), program.log())
        assert "трей недоступен" not in program.log()
        # A panel that restarts gets the icon again.
        session["panel"].close()
        session["panel"] = Panel(bus, tmp_path / "panel")
        assert eventually(lambda: our_items(bus, program)), (bus.registered_items(), program.log())
    finally:
        program.stop()


def program_windows(pid):
    listing = subprocess.run(["wmctrl", "-l", "-p"], capture_output=True, text=True, check=True).stdout
    return [line.split(None, 4)[-1] for line in listing.splitlines() if int(line.split()[2]) == pid]


# How the owner answers, and what the approval then is: a button of the notification (whose server then
# closes it itself), the web client (the notification is taken back), or the web client in the window
# that a click on the notification's body opened (the question waits meanwhile).
@pytest.mark.parametrize("answer, allowed, taken_back", [
    ("Разрешить", True, False),
    ("Отклонить", False, False),
    ("web client", True, True),
    ("window", False, False),
])
def test_an_approval_is_asked_in_a_notification_with_two_buttons(tmp_path, session, model, answer, allowed,
                                                                   taken_back):
    bus = session["bus"]
    session["panel"] = Panel(bus, tmp_path / "panel")
    notifications = session["notifications"] = NotificationServer(bus)
    model.turns = [call_turn("run_cmd", {"command": "rm -rf /nonexistent-velmora-tray-test"}), text_turn("Готово.")]
    program = launch(tmp_path, bus, "--minimized", config={
        "active_provider": "custom",
        "providers": {"custom": {"api_key": "sk-test", "base_url": model.base_url, "model": "loopback-1"}}})
    try:
        [item] = eventually(lambda: our_items(bus, program))
        assert bus.item_status(item) == "Active"

        async def body():
            client = await Client.open(program)
            await client.recv()
            await client.send({"type": "chat", "text": "удали папку"})
            while True:
                event = (await client.recv_type("event", timeout=60))["event"]
                if event["kind"] == "approval.request":
                    break
            shown = eventually(lambda: notifications.shown())
            [(number, app, summary, text, actions, _hints)] = shown
            assert (app, summary) == ("Velmora AI", "Velmora AI — нужно подтверждение")
            assert text.startswith("Команда"), text
            labels = dict(zip(actions[::2], actions[1::2]))
            assert labels.pop("default") == "Открыть окно"  # the body's click
            assert sorted(labels.values()) == ["Отклонить", "Разрешить"]
            # The icon shows that an answer is awaited.
            assert eventually(lambda: bus.item_status(item) == "NeedsAttention")
            if answer == "window":
                notifications.invoke(number, "default")
                assert eventually(lambda: program_windows(program.proc.pid) == ["Velmora AI"]), program.log()
                assert bus.item_status(item) == "NeedsAttention"
            if answer in ("web client", "window"):
                await client.send({"type": "approve", "id": event["approval"], "allow": allowed})
            else:
                [key] = [key for key, label in labels.items() if label == answer]
                notifications.invoke(number, key)
            result = (await client.recv_type("event", timeout=30))["event"]
            while result["kind"] != "approval.result":
                result = (await client.recv_type("event", timeout=30))["event"]
            await client.close()
            return number, result

        number, result = asyncio.run(body())
        assert result["allowed"] is allowed
        assert eventually(lambda: bus.item_status(item) == "Active")
        if taken_back:
            assert eventually(lambda: notifications.closed == [number]), notifications.closed
        else:
            assert notifications.closed == []
    finally:
        program.stop()
