"""The program window of the Linux build (GTK with a WebKitGTK view) on an X display of its own with
openbox (the CTest entry `integration_window` runs the tests marked `display` under run-on-xvfb.sh): the
window is found by its title through the window manager (wmctrl), as a user's desktop finds it."""
import json
import re
import signal
import subprocess
import time
import urllib.request

import pytest

from conftest import BIN, START_TIMEOUT, WINDOWS_EXE, Program, eventually
from wsclient import open_window

# One more try: now and then (a few runs in twenty, under load) a windowed program's server does not
# answer /api/status within the start time; the failure report carries its threads' stacks for that.
pytestmark = [pytest.mark.display, pytest.mark.skipif(bool(WINDOWS_EXE), reason="the Linux program only"),
              pytest.mark.flaky(reruns=1)]

TITLE = "Velmora AI"


def program_windows(pid):
    """The managed windows of the process: {id: (title, width, height)}; openbox lists only mapped ones."""
    listing = subprocess.run(["wmctrl", "-l", "-p", "-G"], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in listing.splitlines():
        window, _desktop, owner, _x, _y, width, height, _host, title = line.split(None, 8)
        if int(owner) == pid:
            found[window] = (title, int(width), int(height))
    return found


def minimum_size(window):
    hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    match = re.search(r"minimum size: (\d+) by (\d+)", hints)
    return (int(match[1]), int(match[2])) if match else None


def status(program):
    with urllib.request.urlopen(program.url(f"/api/status?token={program.token()}"), timeout=5) as reply:
        return json.load(reply)


@pytest.fixture
def windowed(tmp_path):
    """A program started without --headless; `launch(*args)` starts it."""
    program = Program(tmp_path)
    program.use_free_port()

    def launch(*args):
        program.proc = subprocess.Popen([BIN, *args], env=program.env, stdout=subprocess.DEVNULL,
                                        stderr=open(tmp_path / "stderr.txt", "wb"))
        return program

    program.launch = launch
    yield program
    program.stop()


def test_the_window_shows_the_web_client_and_the_close_button_hides_it(windowed):
    program = windowed.launch()
    program.wait_ready(START_TIMEOUT)
    assert eventually(lambda: program_windows(program.proc.pid)), program.log()
    [(window, (title, width, height))] = program_windows(program.proc.pid).items()
    assert (title, width, height) == (TITLE, 1120, 780)
    assert minimum_size(window) == (420, 600)
    # The page inside is the web client: the server sees its WebSocket.
    assert eventually(lambda: status(program)["clients"] == 1), program.log()
    assert program.opened_urls() == [] and "не открылось" not in program.log()

    # The window manager's close (_NET_CLOSE_WINDOW, as the title bar's button) only hides it.
    subprocess.run(["wmctrl", "-i", "-c", window], check=True)
    assert eventually(lambda: program_windows(program.proc.pid) == {})
    assert program.proc.poll() is None

    open_window(program)
    assert eventually(lambda: list(program_windows(program.proc.pid)) == [window])

    # Ctrl+C quits as the tray's exit does: the window goes with the program.
    program.proc.send_signal(signal.SIGINT)
    assert program.proc.wait(timeout=60) == 0


@pytest.mark.parametrize("args, config", [
    (["--minimized"], {}),
    ([], {"ui": {"open_window_on_start": False}}),
])
def test_a_hidden_start_shows_no_window_until_asked(windowed, args, config):
    windowed.write_config({**windowed.config(), **config})
    program = windowed.launch(*args)
    program.wait_ready(START_TIMEOUT)
    # The window and its page are made when first asked for: until then no page connects.
    time.sleep(2)
    assert program_windows(program.proc.pid) == {} and status(program)["clients"] == 0

    open_window(program)
    assert eventually(lambda: [title for title, _w, _h in program_windows(program.proc.pid).values()] == [TITLE])
    assert eventually(lambda: status(program)["clients"] == 1), program.log()
    assert program.opened_urls() == []


def window_libraries(pid):
    """The GTK and WebKitGTK libraries mapped into the process."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({line.split()[-1].rsplit("/", 1)[-1].split(".so")[0] for line in maps
                       if "libgtk-3" in line or "libwebkit2gtk" in line})


WINDOW_LIBRARIES = ["libgtk-3", "libwebkit2gtk-4.1"]


# A program that shows no window maps neither GTK nor WebKitGTK; they come with the first window.
@pytest.mark.parametrize("args, before, after", [
    (["--headless"], [], []),
    (["--minimized"], [], WINDOW_LIBRARIES),
    ([], WINDOW_LIBRARIES, WINDOW_LIBRARIES),
])
def test_the_window_libraries_load_with_the_first_window(windowed, args, before, after):
    program = windowed.launch(*args)
    program.wait_ready(START_TIMEOUT)
    if before:
        assert eventually(lambda: status(program)["clients"] == 1), program.log()
    else:
        time.sleep(1)
    assert window_libraries(program.proc.pid) == before
    executable = subprocess.run(["ldd", BIN], capture_output=True, text=True, check=True).stdout
    assert "libgtk" not in executable and "libwebkit" not in executable

    open_window(program)
    if after:
        assert eventually(lambda: status(program)["clients"] == 1), program.log()
    assert window_libraries(program.proc.pid) == after


def window_state(window):
    return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"], capture_output=True,
                          text=True).stdout


# A second start brings the running program's window back, wherever it was, and opens no browser.
@pytest.mark.parametrize("put_away", ["closed to the tray", "minimised", "started hidden"])
def test_a_second_start_brings_the_window_back(windowed, put_away):
    program = windowed.launch(*(["--minimized"] if put_away == "started hidden" else []))
    program.wait_ready(START_TIMEOUT)
    if put_away != "started hidden":
        assert eventually(lambda: status(program)["clients"] == 1), program.log()
        [window] = program_windows(program.proc.pid)
        if put_away == "closed to the tray":
            subprocess.run(["wmctrl", "-i", "-c", window], check=True)
            assert eventually(lambda: program_windows(program.proc.pid) == {})
        else:
            subprocess.run(["xdotool", "windowminimize", "--sync", window], check=True)
            assert eventually(lambda: "Iconic" in window_state(window)), window_state(window)

    second = subprocess.run([BIN], env=program.env, capture_output=True, text=True, timeout=30)
    assert second.returncode == 0, second.stderr
    assert eventually(lambda: len(program_windows(program.proc.pid)) == 1), program.log()
    [window] = program_windows(program.proc.pid)
    assert eventually(lambda: "Normal" in window_state(window) and "HIDDEN" not in window_state(window)), \
        window_state(window)
    time.sleep(1)
    assert program.opened_urls() == []


@pytest.mark.parametrize("args, opened_at_start", [([], 1), (["--minimized"], 0)])
def test_without_a_display_the_web_client_opens_in_the_browser(windowed, args, opened_at_start):
    windowed.env.pop("DISPLAY")
    program = windowed.launch(*args)
    program.wait_ready(START_TIMEOUT)
    assert eventually(lambda: "окно WebView2 не открылось: нет графического дисплея" in program.log()), program.log()
    page = str(program.home / "open-in-browser.html")
    assert eventually(lambda: len(program.opened_urls()) == opened_at_start)
    open_window(program)
    assert eventually(lambda: program.opened_urls() == [page] * (opened_at_start + 1)), program.opened_urls()
    assert program.proc.poll() is None  # it keeps serving


# A link that fills the window; the script and the style come in files of their own, as the server's
# content policy refuses inline ones. The script's WebSocket tells the test that the page is loaded.
LINK_PAGE = """<!doctype html>
<link rel="stylesheet" href="link.css">
<a href="{href}" target="{target}">link</a>
<script src="connect.js"></script>"""
LINK_FILES = {
    "link.css": "body { margin: 0 } a { display: block; width: 100vw; height: 100vh }\n",
    "connect.js": 'new WebSocket("ws://" + location.host + "/ws" + location.search);\n',
}


@pytest.mark.parametrize("href, target, opened", [
    ("https://example.com/new", "_blank", ["https://example.com/new"]),
    ("https://example.com/away", "_self", ["https://example.com/away"]),
    ("file:///etc/hostname", "_blank", []),
])
def test_links_to_other_places_go_to_the_browser(windowed, tmp_path, href, target, opened):
    """A page of one link in place of the web client, clicked as a user clicks it."""
    web = tmp_path / "web"
    web.mkdir()
    (web / "index.html").write_text(LINK_PAGE.format(href=href, target=target), encoding="utf-8")
    for name, text in LINK_FILES.items():
        (web / name).write_text(text, encoding="utf-8")
    windowed.env["VELMORA_WEB_DIR"] = str(web)
    program = windowed.launch()
    program.wait_ready(START_TIMEOUT)
    assert eventually(lambda: status(program)["clients"] == 1), program.log()
    [window] = program_windows(program.proc.pid)
    subprocess.run(["xdotool", "windowactivate", "--sync", window, "mousemove", "--window", window, "300", "300",
                    "click", "1"], check=True)
    if opened:
        assert eventually(lambda: program.opened_urls() == opened), program.opened_urls()
    else:
        time.sleep(2)
        assert program.opened_urls() == []
    # The web client stays in the window: its page was not replaced.
    assert status(program)["clients"] == 1
    assert list(program_windows(program.proc.pid)) == [window]


# Connects once, and once more when the cookie and the local storage of an earlier run are there.
KEEPING_PAGE = '<!doctype html>\n<script src="keep.js"></script>'
KEEPING_SCRIPT = """const kept = localStorage.getItem("kept") === "yes" && document.cookie.includes("kept=yes");
localStorage.setItem("kept", "yes");
document.cookie = "kept=yes; max-age=86400";
const address = "ws://" + location.host + "/ws" + location.search;
new WebSocket(address);
if (kept) new WebSocket(address);
"""


def test_cookies_and_local_storage_are_kept_between_runs_in_the_data_folder(windowed, tmp_path):
    web = tmp_path / "web"
    web.mkdir()
    (web / "index.html").write_text(KEEPING_PAGE, encoding="utf-8")
    (web / "keep.js").write_text(KEEPING_SCRIPT, encoding="utf-8")
    windowed.env["VELMORA_WEB_DIR"] = str(web)
    for run, connections in enumerate([1, 2]):
        program = windowed.launch()
        program.wait_ready(START_TIMEOUT)
        assert eventually(lambda: status(program)["clients"] == connections), f"run {run}: {status(program)}"
        time.sleep(2)  # nothing more comes
        assert status(program)["clients"] == connections
        program.proc.send_signal(signal.SIGINT)
        assert program.proc.wait(timeout=60) == 0
    assert (program.home / "webview/cookies.sqlite").is_file()
