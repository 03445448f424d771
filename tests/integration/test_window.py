"""The program window of velmora.exe under Wine, on an X display of its own (the CTest entry
`integration_window` runs this file alone, in the desktop tests' Wine prefix): the fallback to the
browser when no WebView2 runtime is installed, which Wine has none of, and the window's life against the
stand-in runtime of tests/desktop/fake_webview2_runtime.cpp, registered per user as the real runtime
registers itself. The browser Wine's shell starts is the first of its "Browsers" list: here the stand-in
opener of each test, which records what it is asked to open."""
import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import COMMAND, START_TIMEOUT, WINDOWS_EXE, Program, eventually, native_path
from wsclient import open_window

pytestmark = [pytest.mark.windows, pytest.mark.display,
              pytest.mark.skipif(not WINDOWS_EXE, reason="the Windows program only")]

CLIENT_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WINDOW_FAILED = "окно WebView2 не открылось: среда выполнения WebView2 не установлена"


def wine(*args):
    """A program of the prefix, through the runner that makes the prefix on first use. Now and then
    Wine fails to start it while the program's shell helpers wind down ("ShellExecuteEx failed"): it
    gets two more tries."""
    for attempt in range(3):
        done = subprocess.run([*COMMAND[:2], *args], capture_output=True, text=True)
        if done.returncode == 0 or attempt == 2:
            break
        time.sleep(1)
    done.check_returncode()
    return done.stdout


@pytest.fixture(scope="module", autouse=True)
def pages_open_in_the_browser():
    """A fresh prefix has no handler for ".html" (it comes with Wine's Gecko, which the prefix is made
    without); a real system's is the browser. At the end the prefix's server goes with this display."""
    wine("reg", "add", r"HKCR\.html", "/ve", "/d", "htmlfile", "/f")
    yield
    wine("reg", "delete", r"HKCR\.html", "/f")
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.environ["VELMORA_WINEPREFIX"]))


@pytest.fixture
def windowed(tmp_path):
    """A program started without --headless; `launch(*args)` starts it."""
    program = Program(tmp_path)
    program.use_free_port()
    wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", str(tmp_path / "bin/xdg-open"), "/f")

    def launch(*args):
        # Output to files: the shell's helpers inherit the handles and outlive the program.
        program.proc = subprocess.Popen([*COMMAND, *args], env=program.env, stdout=subprocess.DEVNULL,
                                        stderr=open(tmp_path / "stderr.txt", "wb"))
        return program

    program.launch = launch
    yield program
    program.stop()
    wine("reg", "delete", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/f")


@pytest.fixture
def fake_runtime(windowed, tmp_path):
    """The stand-in runtime registered per user; its calls are recorded in the returned file."""
    version = f"125.0.{os.getpid() % 65536}.3"
    local = Path(wine("winepath", "-u", wine("cmd", "/c", "echo %LOCALAPPDATA%").strip()).strip())
    folder = local / "Microsoft/EdgeWebView/Application" / version / "EBWebView/x64"
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(os.environ["VELMORA_FAKE_WEBVIEW2"], folder / "EmbeddedBrowserWebView.dll")
    wine("reg", "add", CLIENT_KEY, "/v", "pv", "/d", version, "/f")
    calls = tmp_path / "webview2-calls.txt"
    windowed.env["VELMORA_FAKE_WEBVIEW2_LOG"] = native_path(calls)
    yield version, calls
    wine("reg", "delete", CLIENT_KEY, "/f")
    shutil.rmtree(local / "Microsoft/EdgeWebView", ignore_errors=True)


def lines(path):
    return path.read_text(encoding="utf-8").splitlines() if path.exists() else []


def settled_opened_urls(program, at_least):
    """What the browser was asked to open, once `at_least` calls arrived and a moment passed for more."""
    assert eventually(lambda: len(program.opened_urls()) >= at_least), program.opened_urls()
    time.sleep(2)
    return program.opened_urls()


@pytest.mark.parametrize("args, opened_at_start", [
    ([], 1),
    (["--console"], 1),
    (["--minimized"], 0),
    (["--headless"], 0),
])
def test_without_a_window_the_web_client_opens_in_the_browser(windowed, args, opened_at_start):
    program = windowed.launch(*args)
    program.wait_ready(START_TIMEOUT)
    if "--headless" not in args:
        assert eventually(lambda: WINDOW_FAILED in program.log()), program.log()
    page = program.home / "open-in-browser.html"
    open_window(program)
    # The launcher page forwards to the address with the token; the opener is given the page.
    assert settled_opened_urls(program, opened_at_start + 1) == [page.as_uri()] * (opened_at_start + 1)
    assert f"http://127.0.0.1:{program.port}/?token={program.token()}" in page.read_text(encoding="utf-8")
    assert program.proc.poll() is None  # it keeps serving


@pytest.fixture
def no_html_handler():
    """No program for ".html", as on a system where no browser took that type."""
    wine("reg", "delete", r"HKCR\.html", "/f")
    yield
    wine("reg", "add", r"HKCR\.html", "/ve", "/d", "htmlfile", "/f")


def test_a_launcher_page_that_nothing_opens_gives_way_to_the_address_without_its_token(windowed, no_html_handler):
    program = windowed.launch("--headless")
    program.wait_ready(START_TIMEOUT)
    open_window(program)
    assert settled_opened_urls(program, 1) == [f"http://127.0.0.1:{program.port}/"]
    assert "no program opens the browser's launcher page" in program.log()


@pytest.mark.parametrize("args, visible_at_start", [
    (["--browser"], "visible 1"),
    (["--minimized"], "visible 0"),
])
def test_a_working_window_is_made_and_open_window_shows_it(windowed, fake_runtime, args, visible_at_start):
    version, calls = fake_runtime
    program = windowed.launch(*args)
    program.wait_ready(START_TIMEOUT)
    address = f"http://127.0.0.1:{program.port}/?token={program.token()}"
    assert eventually(lambda: f"navigate {address}" in lines(calls)), lines(calls)
    assert lines(calls)[0] == (f"environment first=1 runtime=0 version={version} language= arguments= "
                               f"folder={native_path(program.home / 'webview')}")
    assert "controller parent=Velmora AI" in lines(calls) and "devtools 0" in lines(calls)
    assert [line for line in lines(calls) if line.startswith("visible")] == [visible_at_start]

    open_window(program)
    assert eventually(lambda: [line for line in lines(calls) if line.startswith("visible")] ==
                      [visible_at_start, "visible 1"]), lines(calls)
    assert WINDOW_FAILED not in program.log() and program.opened_urls() == []

    # The close button (taskkill without /f asks the program's windows to close) only hides the window.
    wine("taskkill", "/im", "velmora.exe")
    assert eventually(lambda: [line for line in lines(calls) if line.startswith("visible")][-1] == "visible 0")
    assert program.proc.poll() is None
    assert "close" not in lines(calls)

    # Ctrl+C quits as the tray's exit does: the window is destroyed, which ends the program.
    program.proc.send_signal(signal.SIGINT)
    assert program.proc.wait(timeout=60) == 0
    assert lines(calls)[-1] == "close"


def test_a_server_that_cannot_start_ends_the_program_with_its_window(windowed, fake_runtime):
    """The failure may come before the window is made or while it is: either way nothing is left."""
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", windowed.port))
        taken.listen()
        program = windowed.launch()
        assert program.proc.wait(timeout=120) == 0
    assert "server failed" in program.log()
