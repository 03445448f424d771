"""Fixtures that run the real program in a temporary application data folder on a free port.

The program is the Linux build, or velmora.exe of the Windows build under Wine when VELMORA_EXE is set
(the Windows build's CTest entry sets it); there only the tests marked `windows` run."""
import json
import os
import shutil
import signal
import re
import socket
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

BIN = os.environ.get("VELMORA_BIN") or str(Path(__file__).resolve().parents[2] / "build/src/velmora/velmora")
WINDOWS_EXE = os.environ.get("VELMORA_EXE")
COMMAND = [os.environ["VELMORA_WINE_RUN"], os.environ["VELMORA_WINEPREFIX"], WINDOWS_EXE] if WINDOWS_EXE else [BIN]
# The version set in the top CMakeLists.txt: every binary and record must show this one.
PROJECT_VERSION = re.search(r"project\(velmora VERSION (\S+)",
                            (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()).group(1)
# A Windows program starts in seconds under Wine, not in milliseconds.
START_TIMEOUT = 60 if WINDOWS_EXE else 15


def pytest_configure(config):
    config.addinivalue_line("markers", "windows: runs against velmora.exe under Wine too")
    config.addinivalue_line("markers", "display: needs an X display with a window manager (its own CTest entry)")


def pytest_runtest_logreport(report):
    """A failed try that a rerun then passes leaves no trace in CTest's output: its report is kept in
    reruns.log beside the tests' other output, so a rare failure can still be read afterwards."""
    if report.outcome == "rerun" and os.environ.get("VELMORA_TEST_OUTPUT"):
        folder = Path(os.environ["VELMORA_TEST_OUTPUT"])
        folder.mkdir(parents=True, exist_ok=True)
        with open(folder / "reruns.log", "a", encoding="utf-8") as log:
            log.write(f"=== {time.strftime('%Y-%m-%d %H:%M:%S')} {report.nodeid}\n{report.longreprtext}\n")


def pytest_collection_modifyitems(config, items):
    if WINDOWS_EXE:
        kept = [item for item in items if "windows" in item.keywords]
        config.hook.pytest_deselected(items=[item for item in items if item not in kept])
        items[:] = kept


def native_path(path) -> str:
    """A host path as the program sees it: under Wine the host's root is drive Z:."""
    return "Z:" + str(path).replace("/", "\\") if WINDOWS_EXE else str(path)


def thread_stacks(pid) -> str:
    """Every thread's stack of a running program, as gdb tells it ("" without gdb or under Wine)."""
    if WINDOWS_EXE or not shutil.which("gdb"):
        return ""
    dump = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                          capture_output=True, text=True, timeout=60)
    return dump.stdout


def eventually(condition, timeout=60):
    """Whether `condition()` came true within `timeout` seconds (asked every 0.1 s, once more at the end)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """One run of the program; `home` is its VELMORA_HOME."""

    def __init__(self, root: Path, home_name="home"):
        self.root = root
        self.home = root / home_name
        self.opened = root / "opened-urls"  # what the stand-in xdg-open was asked to open
        bin_dir = root / "bin"
        bin_dir.mkdir(parents=True, exist_ok=True)
        opener = bin_dir / "xdg-open"
        opener.write_text(f'#!/bin/sh\necho "$1" >> "{self.opened}"\n')
        opener.chmod(0o755)
        self.env = dict(os.environ)
        self.env.update(VELMORA_HOME=native_path(self.home), XDG_CONFIG_HOME=str(root / "xdg"),
                        PATH=f"{bin_dir}:{os.environ['PATH']}", WINEDEBUG="-all")
        self.env.pop("APPDATA", None)
        self.env["VELMORA_INSTANCE"] = f"test-{os.getpid()}-{root.name}"  # apart from any other running copy
        self.runtime = root / "runtime"  # the user's runtime folder, where the single-instance lock lives
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        self.env["XDG_RUNTIME_DIR"] = str(self.runtime)
        self.proc = None
        self.port = None

    @property
    def config_path(self):
        return self.home / "config.json"

    @property
    def lock_path(self):
        """The single-instance lock's file on Linux, in the runtime folder."""
        return self.runtime / f"velmora-single-instance-{self.env['VELMORA_INSTANCE']}.lock"

    @property
    def log_path(self):
        return self.home / "logs" / "velmora.log"

    def config(self):
        return json.loads(self.config_path.read_text(encoding="utf-8"))

    def write_config(self, data):
        self.home.mkdir(parents=True, exist_ok=True)
        self.config_path.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")

    def use_free_port(self, extra=None):
        self.port = free_port()
        data = {"server": {"host": "127.0.0.1", "port": self.port}}
        if extra:
            data.update(extra)
        self.write_config(data)
        return self.port

    def run(self, *args, timeout=20):
        return subprocess.run([*COMMAND, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def start(self, *args):
        self.proc = subprocess.Popen([*COMMAND, "--headless", *args], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return self.proc

    def token(self):
        return self.config()["server"]["token"]

    def mcp_token(self):
        return self.config()["mcp"]["token"]

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def wait_ready(self, timeout=START_TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                stderr = self.proc.stderr.read() if self.proc.stderr else ""
                log = "\n".join(self.log().splitlines()[-20:])
                raise AssertionError(f"program ended early: {self.proc.returncode} {stderr}\nlog:\n{log}")
            try:
                with urllib.request.urlopen(self.url(f"/api/status?token={self.token()}"), timeout=1):
                    return
            except Exception:
                time.sleep(0.05)
        raise AssertionError("program did not start serving\n" + thread_stacks(self.proc.pid))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode if self.proc else None

    def log(self):
        return self.log_path.read_text(encoding="utf-8") if self.log_path.exists() else ""

    def opened_urls(self):
        return self.opened.read_text().split() if self.opened.exists() else []


@pytest.fixture
def program(tmp_path):
    p = Program(tmp_path)
    yield p
    p.stop()


@pytest.fixture
def server(program, web):
    """A running program serving the test module's own `web` folder."""
    program.env["VELMORA_WEB_DIR"] = native_path(web)
    program.use_free_port()
    program.start()
    program.wait_ready()
    return program


@pytest.fixture
def running(program):
    """The program started headless on a free port and serving."""
    program.use_free_port()
    program.start()
    program.wait_ready()
    return program


@pytest.fixture
def model():
    from model_server import ModelServer
    server = ModelServer().start()
    yield server
    server.stop()


@pytest.fixture
def agent_program(program, model, tmp_path):
    """The program with the "custom" provider pointed at the loopback model server."""
    program.use_free_port({"active_provider": "custom",
                           "providers": {"custom": {"api_key": "sk-test", "base_url": model.base_url,
                                                    "model": "loopback-1"}}})
    program.start()
    program.wait_ready()
    return program


@pytest.fixture
def mcp_program(program):
    """The program with MCP on, in "strict" mode so that every call of a side effect waits for an answer."""
    program.use_free_port({"mcp": {"enabled": True}, "agent": {"safety_mode": "strict"}})
    program.start()
    program.wait_ready()
    return program
