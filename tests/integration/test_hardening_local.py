"""What the program leaves to other local users and to its children: no descriptor of its own in a
child, no unasked command text through `open`, no file or command line that shows the access token."""
import asyncio
import os
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN, native_path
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
