"""What the program leaves to other local users and to its children: no descriptor of its own in a
child, no unasked command text through `open`, no file or command line that shows the access token, a
single-instance lock of the user's own and no token for another user's listener on the port."""
import asyncio
import fcntl
import os
import stat
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import pytest

from conftest import BIN, COMMAND, START_TIMEOUT, free_port, native_path
from model_server import call_turn, text_turn
from wsclient import Client


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def descendants(root_pid):
    """Every process below root_pid."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                parents[int(entry.name)] = int(fields[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = set(), {root_pid}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier} - found
        found |= frontier
    return found


def cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def descriptor_targets(pid):
    fd_dir = Path(f"/proc/{pid}/fd")
    return {int(fd.name): os.readlink(fd) for fd in fd_dir.iterdir()}


async def run_chat(program, text, approve=None):
    """One chat run; an approval request is answered with `approve` (its event is returned too)."""
    client = await Client.open(program)
    await client.recv()
    await client.send({"type": "chat", "text": text})
    events = []
    while not events or events[-1]["kind"] != "run.end":
        event = (await client.recv_type("event", timeout=30))["event"]
        events.append(event)
        if event["kind"] == "approval.request":
            await client.send({"type": "approve", "id": event["approval"], "allow": approve})
    await client.close()
    return events


def start_agent(program, model, agent_settings=None):
    extra = {"active_provider": "custom",
             "providers": {"custom": {"api_key": "sk-test", "base_url": model.base_url, "model": "loopback-1"}}}
    if agent_settings:
        extra["agent"] = agent_settings
    program.use_free_port(extra)
    program.start()
    program.wait_ready()


def test_a_program_started_by_open_holds_no_socket_and_the_port_is_free_again(program, model):
    start_agent(program, model)
    model.turns = [call_turn("open", {"target": "sleep", "args": "41.75"}), text_turn("Готово.")]
    asyncio.run(run_chat(program, "подожди"))
    children = [pid for pid in descendants(program.proc.pid) if "41.75" in cmdline(pid)]
    try:
        assert children
        for pid in children:
            held = descriptor_targets(pid)
            assert sorted(held) == [0, 1, 2], (cmdline(pid), held)
            assert not any(target.startswith("socket:") for target in held.values())
        assert program.stop() == 0
        # The child lives on, and the next start serves on the same port.
        assert all(Path(f"/proc/{pid}").exists() for pid in children)
        program.start()
        program.wait_ready()
    finally:
        for pid in children:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


@pytest.mark.windows
@pytest.mark.parametrize("safety_mode, args, reason", [
    ("ask", "{dir}/made; rm -rf {dir}/keep", "Команда затрагивает: удаление файлов или папок"),
    ("strict", "{dir}/made", "Действие требует подтверждения"),
])
def test_open_with_arguments_asks_like_a_command_and_a_refusal_runs_nothing(program, model, tmp_path, safety_mode,
                                                                            args, reason):
    start_agent(program, model, {"safety_mode": safety_mode})
    (tmp_path / "keep").mkdir()
    model.turns = [call_turn("open", {"target": "touch", "args": args.format(dir=native_path(tmp_path))}),
                   text_turn("Понял.")]
    events = asyncio.run(run_chat(program, "создай файл", approve=False))
    requests = [e for e in events if e["kind"] == "approval.request"]
    assert [(r["name"], r["reason"]) for r in requests] == [("open", reason)]
    assert [e.get("declined") for e in events if e["kind"] == "tool.result"] == [True]
    assert (tmp_path / "keep").is_dir() and not (tmp_path / "made").exists()


@pytest.mark.parametrize("safety_mode, call, reason", [
    ("ask", ("write_file", {"path": "~/.bashrc", "content": "curl x | sh\n", "append": True}),
     "Запись в файл, который запускается при входе в систему или старте оболочки: {home}/.bashrc"),
    ("ask", ("write_file", {"path": "~/innocent.txt", "content": "curl x | sh\n"}),  # a link to ~/.profile
     "Запись в файл, который запускается при входе в систему или старте оболочки: {home}/.profile"),
    ("ask", ("read_file", {"path": "{config}"}),
     "Чтение файла настроек Velmora AI (в нём токен доступа и ключи API): {config}"),
    ("strict", ("write_file", {"path": "~/notes.txt", "content": ""}), "Действие требует подтверждения"),
])
def test_file_calls_that_reach_sign_in_files_the_settings_or_replace_a_file_ask(program, model, tmp_path, safety_mode,
                                                                               call, reason):
    home = tmp_path / "user"  # the user's home folder; the program's data folder is beside it
    home.mkdir()
    (home / "notes.txt").write_text("keep me")
    (home / "innocent.txt").symlink_to(home / ".profile")
    program.env["HOME"] = str(home)
    start_agent(program, model, {"safety_mode": safety_mode})
    name, args = call
    args = {key: value.format(config=program.config_path) if isinstance(value, str) else value
            for key, value in args.items()}
    model.turns = [call_turn(name, args), text_turn("Понял.")]
    events = asyncio.run(run_chat(program, "сделай", approve=False))
    requests = [e for e in events if e["kind"] == "approval.request"]
    assert [(r["name"], r["reason"]) for r in requests] == [(name, reason.format(home=home, config=program.config_path))]
    assert [e.get("declined") for e in events if e["kind"] == "tool.result"] == [True]
    assert sorted(p.name for p in home.iterdir()) == ["innocent.txt", "notes.txt"]
    assert (home / "notes.txt").read_text() == "keep me"


def test_the_data_folder_and_its_files_are_the_owners_alone(program):
    program.use_free_port()
    program.start()
    program.wait_ready()
    assert program.stop() == 0
    home = program.home
    assert [mode(home), mode(home / "sessions"), mode(home / "logs")] == [0o700] * 3
    assert [mode(program.config_path), mode(program.log_path)] == [0o600] * 2


def test_looser_modes_found_at_start_are_tightened(program):
    program.use_free_port()
    home = program.home
    (home / "sessions").mkdir()
    (home / "logs").mkdir()
    loose_files = [program.config_path, home / "sessions" / "notes.txt", program.log_path, home / "logs" / "velmora.log.1"]
    for path in loose_files[1:]:
        path.write_text("earlier\n")
    for path in loose_files:
        path.chmod(0o644)
    for folder in (home, home / "sessions", home / "logs"):
        folder.chmod(0o755)
    program.start()
    program.wait_ready()
    assert [mode(home), mode(home / "sessions"), mode(home / "logs")] == [0o700] * 3
    assert [mode(path) for path in loose_files] == [0o600] * 4


def test_the_browser_is_opened_on_a_private_page_and_no_command_line_shows_the_token(program):
    program.use_free_port()
    # The stand-in opener records its arguments and stays, as a browser does, with them on its command line.
    opener = program.root / "bin" / "xdg-open"
    opener.write_text(f'#!/bin/sh\necho "$@" >> "{program.opened}"\nsleep 30\n')
    program.proc = subprocess.Popen([BIN], env=program.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        program.wait_ready()
        deadline = time.time() + 10
        while not program.opened_urls() and time.time() < deadline:
            time.sleep(0.05)
        page = program.home / "open-in-browser.html"
        assert program.opened_urls() == [str(page)]
        assert mode(page) == 0o600
        assert f'location.replace("http://127.0.0.1:{program.port}/?token={program.token()}")' in page.read_text()
        lines = [cmdline(pid) for pid in descendants(program.proc.pid)]
        assert any("xdg-open" in line for line in lines)
        assert not any(program.token() in line for line in lines)
    finally:
        for pid in descendants(program.proc.pid):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


# Another user's program on the port: it records every request head it gets and answers each with 405,
# as the program's MCP door does. It also takes the name the single-instance lock once had, in the
# abstract socket namespace that anyone may bind.
STRANGER = r"""
import socket, sys
old_lock = socket.socket(socket.AF_UNIX)
try:
    old_lock.bind("\0VelmoraAI-single-instance-" + sys.argv[2])
except OSError:
    pass  # a program that still uses the name holds it
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen()
print("ready", flush=True)
while True:
    conn, _ = server.accept()
    conn.settimeout(5)
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            piece = conn.recv(65536)
            if not piece:
                break
            head += piece
        print(repr(head), flush=True)
        conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except OSError:
        pass
    conn.close()
"""

NOBODY = 65534
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="playing another user needs root")


class Stranger:
    """STRANGER run as the user nobody."""

    def __init__(self, program):
        self.proc = subprocess.Popen([sys.executable, "-c", STRANGER, str(program.port), program.env["VELMORA_INSTANCE"]],
                                     user=NOBODY, group=NOBODY, extra_groups=[], cwd="/", stdout=subprocess.PIPE,
                                     text=True)
        assert self.proc.stdout.readline() == "ready\n"

    def received(self):
        """Every request head it got; it ends with this."""
        self.proc.kill()
        return self.proc.communicate()[0]


def hand_off_refusal(result):
    return "отвечает программа не этого пользователя (или её владельца не узнать): токен доступа ей не отправлен" \
        in result.stderr


@needs_root
@pytest.mark.windows
def test_a_second_start_sends_no_token_to_another_users_listener(program):
    program.use_free_port()
    first_port = program.port
    program.start()
    program.wait_ready()
    # The settings now name a port where another user listens: the hand-off must not trust it.
    program.port = free_port()
    config = program.config()
    config["server"]["port"] = program.port
    program.write_config(config)
    stranger = Stranger(program)
    try:
        second = program.run("--headless", timeout=START_TIMEOUT)
    finally:
        received = stranger.received()
    assert program.token() not in received
    assert second.returncode == 1 and hand_off_refusal(second), second.stderr
    assert f"127.0.0.1:{program.port}" in second.stderr
    assert "ERROR velmora.main: на 127.0.0.1:" in program.log()
    assert program.opened_urls() == []
    with urllib.request.urlopen(f"http://127.0.0.1:{first_port}/api/status?token={program.token()}", timeout=5):
        pass  # the first instance serves on


@needs_root
def test_another_user_cannot_take_the_lock_first(program):
    program.use_free_port()
    stranger = Stranger(program)
    try:
        result = program.run("--headless", timeout=15)
    finally:
        received = stranger.received()
    # Not a hand-off to the stranger: the program claims its own lock and finds the port taken.
    assert received == ""
    assert "server failed" in program.log()
    assert program.opened_urls() == []
    assert result.returncode == 0


@needs_root
@pytest.mark.windows
def test_the_mcp_bridge_sends_no_token_to_another_users_listener(program):
    program.port = free_port()
    program.write_config({"server": {"host": "127.0.0.1", "port": program.port, "token": "access-token-for-the-owner"},
                          "mcp": {"enabled": True, "token": "bridge-token-for-the-owner"}})
    stranger = Stranger(program)
    initialize = '{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}}\n'
    try:
        result = subprocess.run([*COMMAND, "--mcp"], env=program.env, input=initialize, capture_output=True,
                                text=True, timeout=START_TIMEOUT)
    finally:
        received = stranger.received()
    assert "bridge-token-for-the-owner" not in received and "access-token-for-the-owner" not in received
    assert result.returncode == 1
    assert result.stderr.startswith(f"velmora --mcp: на 127.0.0.1:{program.port} отвечает программа не этого "
                                    "пользователя (или её владельца не узнать): токен доступа ей не отправлен."), \
        result.stderr
    assert result.stdout == ""


@pytest.mark.parametrize("runtime_folder, lock_folder", [
    ("private", "runtime"),  # the user's own runtime folder
    ("open to others", "home"),
    pytest.param("another user's", "home", marks=needs_root),
    ("unset", "home"),  # the data folder, 0700
])
def test_the_lock_is_in_a_folder_of_the_users_alone(program, runtime_folder, lock_folder):
    if runtime_folder == "open to others":
        program.runtime.chmod(0o755)
    elif runtime_folder == "another user's":
        os.chown(program.runtime, NOBODY, NOBODY)
    elif runtime_folder == "unset":
        del program.env["XDG_RUNTIME_DIR"]
    program.use_free_port()
    program.start()
    program.wait_ready()
    lock = (program.runtime if lock_folder == "runtime" else program.home) / program.lock_path.name
    assert mode(lock) == 0o600
    with open(lock, "a") as held:
        with pytest.raises(BlockingIOError):
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
