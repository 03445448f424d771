"""velmora.exe under Wine: starts with a data folder whose path is Cyrillic, serves the token-guarded
API and a WebSocket session, keeps secrets with DPAPI, and hands a second start over to the first."""
import asyncio
import json
import os
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest
import websockets

EXE = os.environ["VELMORA_EXE"]
WINE_RUN = os.environ["VELMORA_WINE_RUN"]
WINEPREFIX = os.environ["VELMORA_WINEPREFIX"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path: Path) -> str:
    """The path as the Windows program sees it: Wine's drive Z: is the host's root."""
    return "Z:" + str(path).replace("/", "\\")


class WindowsProgram:
    def __init__(self, root: Path):
        self.home = root / "Пользователь Тест" / "Velmora"
        bin_dir = root / "bin"
        bin_dir.mkdir(parents=True)
        # Wine's browser bridge starts the host's xdg-open: a stand-in keeps the real browser away.
        opener = bin_dir / "xdg-open"
        opener.write_text("#!/bin/sh\nexit 0\n")
        opener.chmod(0o755)
        self.env = dict(os.environ, VELMORA_HOME=windows_path(self.home), WINEDEBUG="-all",
                        PATH=f"{bin_dir}:{os.environ['PATH']}",
                        VELMORA_INSTANCE=f"wine-test-{os.getpid()}-{root.name}")
        self.port = free_port()
        self.home.mkdir(parents=True)
        (self.home / "config.json").write_text(
            json.dumps({"server": {"host": "127.0.0.1", "port": self.port}}), encoding="utf-8")
        self.proc = None

    def command(self, *args):
        return [WINE_RUN, WINEPREFIX, EXE, *args]

    def start(self):
        self.proc = subprocess.Popen(self.command("--headless"), env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def config(self):
        return json.loads((self.home / "config.json").read_text(encoding="utf-8"))

    def token(self):
        return self.config()["server"]["token"]

    def status(self, token):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/api/status?token={token}", timeout=5) as r:
            return json.loads(r.read())

    def wait_ready(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"program ended early: {self.proc.returncode} {self.proc.stderr.read()}")
            try:
                return self.status(self.token())
            except Exception:
                time.sleep(0.2)
        raise AssertionError("program did not start serving")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def program(tmp_path):
    p = WindowsProgram(tmp_path)
    yield p
    p.stop()


def test_serves_and_keeps_secrets_with_dpapi(program):
    program.start()
    status = program.wait_ready()
    token = program.token()
    assert len(token) == 32 and status["port"] == program.port
    with pytest.raises(urllib.error.HTTPError) as refused:
        program.status("wrong")
    assert refused.value.code == 401

    async def session():
        async with websockets.connect(f"ws://127.0.0.1:{program.port}/ws?token={token}", max_size=None) as ws:
            hello = json.loads(await asyncio.wait_for(ws.recv(), 30))
            assert hello["type"] == "hello"
            await ws.send(json.dumps({"type": "config.set", "req": 1,
                                      "patch": {"providers": {"openai": {"api_key": "sk-секрет-123"}}}}))
            while True:
                message = json.loads(await asyncio.wait_for(ws.recv(), 30))
                if message.get("type") == "config":
                    return message

    update = asyncio.run(session())
    assert "sk-секрет-123" not in json.dumps(update, ensure_ascii=False)
    stored = program.config()["providers"]["openai"]["api_key"]
    assert stored.startswith("dpapi:") and "sk-" not in stored
    assert "sk-секрет-123" not in (program.home / "config.json").read_text(encoding="utf-8")


def test_a_second_start_hands_over_to_the_first(program):
    program.start()
    program.wait_ready()
    token = program.token()
    # Its output goes to a file, not a pipe: the shell's request starts Wine's desktop process, which
    # inherits the handles and outlives the program, so a pipe would not reach its end.
    errors = program.home.parent / "second-start.err"
    with open(errors, "wb") as stderr:
        second = subprocess.run(program.command("--headless"), env=program.env, stdout=subprocess.DEVNULL,
                                stderr=stderr, timeout=120)
    assert second.returncode == 0, errors.read_text(encoding="utf-8", errors="replace")
    assert program.proc.poll() is None  # the first keeps serving
    # The hand-off writes the launcher page, which forwards to the address with the token, and asks the
    # shell to open it (where Wine's shell sends a local page is not checked here).
    page = program.home / "open-in-browser.html"
    assert f"http://127.0.0.1:{program.port}/?token={token}" in page.read_text(encoding="utf-8")
