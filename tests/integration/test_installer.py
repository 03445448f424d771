"""The Windows installer (VELMORA_SETUP, built by the CTest fixture) in a fresh Wine prefix of this module's
own: silent install, what it lays out, the installed program serving, an upgrade over a running copy, a
copy that will not end, and both ways of uninstalling. The steps build on each other, in file order."""
import getpass
import json
import os
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

from conftest import PROJECT_VERSION, free_port

SETUP = os.environ.get("VELMORA_SETUP")
pytestmark = pytest.mark.skipif(not SETUP, reason="the Windows installer only (its own CTest entry)")

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraAI"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
INSTALL_DIR = rf"C:\users\{getpass.getuser()}\AppData\Local\Programs\Velmora AI"
EXE = INSTALL_DIR + r"\velmora.exe"
# Generous limits against hangs; the installer itself waits up to 15 s for a copy to end.
WINE_TIMEOUT = 120


class Wine:
    """A fresh Wine prefix and the Windows paths in it as host paths."""

    def __init__(self, root: Path):
        self.prefix = root / "wineprefix"
        self.env = {k: v for k, v in os.environ.items() if k not in ("VELMORA_INSTANCE", "VELMORA_HOME", "DISPLAY")}
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.run_script = Path(__file__).resolve().parents[2] / "scripts" / "wine-run"

    def host(self, windows_path: str) -> Path:
        assert windows_path[:3].upper() == "C:\\"
        return self.prefix / "drive_c" / windows_path[3:].replace("\\", "/")

    def run(self, *args, timeout=WINE_TIMEOUT):
        """A Windows program run to its end (scripts/wine-run makes the prefix on first use)."""
        return subprocess.run([str(self.run_script), str(self.prefix), *args], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def start(self, *args, env=None):
        return subprocess.Popen([str(self.run_script), str(self.prefix), *args], env=env or self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def registry(self, key) -> dict:
        """The values of a key as {name: text}, {} when it does not exist."""
        query = subprocess.run(["wine", "reg", "query", key], env=self.env, capture_output=True, timeout=WINE_TIMEOUT)
        values = {}
        for line in query.stdout.decode("utf-8", errors="replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values if query.returncode == 0 else {}

    def wait_for(self, condition, what, timeout=WINE_TIMEOUT):
        deadline = time.time() + timeout
        while not condition():
            assert time.time() < deadline, f"timed out waiting for {what}"
            time.sleep(0.2)

    def end(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=WINE_TIMEOUT)
        shutil.rmtree(self.prefix, ignore_errors=True)  # a prefix is some hundred megabytes


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    w = Wine(tmp_path_factory.mktemp("installer"))
    yield w
    w.end()


@pytest.fixture(scope="module")
def data_folder(wine):
    """The user's data folder (%APPDATA%\\Velmora), with settings on a free port before anything is installed."""
    wine.run("cmd.exe", "/c", "exit")  # makes the prefix, and with it the user's profile
    folder = wine.host(rf"C:\users\{getpass.getuser()}\AppData\Roaming\Velmora")
    folder.mkdir(parents=True)
    (folder / "config.json").write_text(json.dumps({"server": {"host": "127.0.0.1", "port": free_port()}}),
                                        encoding="utf-8")
    return folder


def status(data_folder):
    server = json.loads((data_folder / "config.json").read_text(encoding="utf-8"))["server"]
    with urllib.request.urlopen(f"http://127.0.0.1:{server['port']}/api/status?token={server['token']}",
                                timeout=2) as answer:
        return json.loads(answer.read())


def start_installed(wine, data_folder, **env):
    """The installed program started headless; returns once it serves."""
    process = wine.start(EXE, "--headless", env=dict(wine.env, **env))

    def serving():
        assert process.poll() is None, f"the installed program ended: {process.returncode}"
        try:
            return status(data_folder)
        except Exception:
            return None

    wine.wait_for(serving, "the installed program to serve")
    return process


def installed_files(wine):
    folder = wine.host(INSTALL_DIR)
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) if folder.exists() else []


SHORTCUT = "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmora AI.lnk"


def shortcut(wine):
    return wine.prefix / "drive_c" / "users" / getpass.getuser() / SHORTCUT


def test_silent_install_lays_out_the_program(wine, data_folder):
    assert wine.run(SETUP, "/S") == 0
    folder = wine.host(INSTALL_DIR)
    files = installed_files(wine)
    for expected in ["velmora.exe", "Uninstall.exe", "web/index.html", "web/icon.png",
                     "licenses/openssl.txt", "licenses/gcc-runtime.txt", "licenses/mingw-w64-runtime.txt",
                     "licenses/boost.txt", "licenses/nlohmann-json.txt", "licenses/preact-LICENSE.txt"]:
        assert expected in files
    assert shortcut(wine).is_file()
    size = sum(p.stat().st_size for p in folder.rglob("*") if p.is_file())
    assert wine.registry(UNINSTALL_KEY) == {
        "DisplayName": "Velmora AI",
        "DisplayVersion": PROJECT_VERSION,
        "Publisher": "Velmora AI",
        "DisplayIcon": EXE + ",0",
        "InstallLocation": INSTALL_DIR,
        "UninstallString": f'"{INSTALL_DIR}\\Uninstall.exe"',
        "QuietUninstallString": f'"{INSTALL_DIR}\\Uninstall.exe" /S',
        "NoModify": "0x1",
        "NoRepair": "0x1",
        "EstimatedSize": hex(size // 1024),
    }
    assert "Velmora" not in wine.registry(RUN_KEY)  # only when asked


def test_the_installed_program_serves_and_an_upgrade_ends_it_first(wine, data_folder):
    running = start_installed(wine, data_folder)
    assert status(data_folder)["version"] == PROJECT_VERSION
    settings = (data_folder / "config.json").read_text(encoding="utf-8")
    # Files the upgrade must put back.
    (wine.host(INSTALL_DIR) / "web" / "index.html").unlink()
    (wine.host(INSTALL_DIR) / "licenses" / "openssl.txt").write_text("")

    assert wine.run(SETUP, "/S", "/AUTOSTART") == 0
    assert running.wait(timeout=WINE_TIMEOUT) == 0  # asked to end, and ended in order
    assert (wine.host(INSTALL_DIR) / "web" / "index.html").stat().st_size > 0
    assert (wine.host(INSTALL_DIR) / "licenses" / "openssl.txt").stat().st_size > 0
    assert wine.registry(RUN_KEY)["Velmora"] == f'"{EXE}" --minimized'
    assert (data_folder / "config.json").read_text(encoding="utf-8") == settings  # the user's, untouched


def test_a_copy_that_will_not_end_fails_a_silent_install_before_any_change(wine, data_folder):
    # A copy started under another instance name waits on another event: it does not hear the installer.
    wine.run("reg", "delete", RUN_KEY, "/v", "Velmora", "/f")
    before = installed_files(wine)
    (wine.host(INSTALL_DIR) / "web" / "index.html").unlink()
    stubborn = start_installed(wine, data_folder, VELMORA_INSTANCE="stubborn")
    try:
        assert wine.run(SETUP, "/S", "/AUTOSTART") == 3
        assert stubborn.poll() is None
        assert installed_files(wine) == [f for f in before if f != "web/index.html"]  # nothing put back
        assert "Velmora" not in wine.registry(RUN_KEY)
    finally:
        stubborn.terminate()
        stubborn.wait(timeout=WINE_TIMEOUT)
    assert wine.run(SETUP, "/S") == 0


@pytest.mark.parametrize("switches, data_kept", [([], True), (["/REMOVEDATA"], False)],
                         ids=["keeps-data", "removes-data"])
def test_uninstall_removes_what_was_installed(wine, data_folder, switches, data_kept):
    if not wine.host(EXE).exists():
        assert wine.run(SETUP, "/S", "/AUTOSTART") == 0
    wine.run("reg", "add", RUN_KEY, "/v", "Velmora", "/d", f'"{EXE}" --minimized', "/f")
    (wine.host(INSTALL_DIR) / "notes.txt").write_text("the user's own")  # not the installer's to remove
    running = start_installed(wine, data_folder)

    # The uninstaller copies itself to the temporary folder and goes on there: its first process ends at
    # once, so the test waits for its last step.
    assert wine.run(INSTALL_DIR + r"\Uninstall.exe", "/S", *switches) == 0
    wine.wait_for(lambda: not wine.registry(UNINSTALL_KEY), "the uninstall key to go")
    if not data_kept:
        wine.wait_for(lambda: not data_folder.exists(), "the data folder to go")
    assert running.wait(timeout=WINE_TIMEOUT) == 0
    assert installed_files(wine) == ["notes.txt"]
    assert not shortcut(wine).exists()
    assert "Velmora" not in wine.registry(RUN_KEY)
    if data_kept:
        assert (data_folder / "config.json").is_file()
    (wine.host(INSTALL_DIR) / "notes.txt").unlink()
