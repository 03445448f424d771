"""Start-up, settings file, single instance and the end of the program, seen from outside."""
import fcntl
import json
import re
import socket
import time
import urllib.error
import urllib.request

import pytest

from conftest import PROJECT_VERSION, START_TIMEOUT

DEFAULT_ORDER = ["version", "server", "active_provider", "providers", "agent", "access", "ui", "mcp"]
PROVIDER_ORDER = ["openai", "anthropic", "gemini", "deepseek", "xai", "mistral", "groq", "openrouter",
                  "together", "yandex", "ollama", "lmstudio", "custom"]


@pytest.mark.windows
def test_help_version_and_unknown_flag(program):
    help_run = program.run("--help")
    assert help_run.returncode == 0
    assert help_run.stdout.startswith("usage: Velmora")
    assert f"Velmora AI {PROJECT_VERSION}" in help_run.stdout
    version_run = program.run("--version")
    assert (version_run.returncode, version_run.stdout) == (0, f"Velmora AI {PROJECT_VERSION}\n")
    for text in ("--version", "--minimized", "запуск в трей без окна", "--browser", "--console", "--headless",
                 "только сервер: без окна и значка в трее"):
        assert text in help_run.stdout
    bad = program.run("--bogus")
    assert bad.returncode == 2
    assert bad.stdout == ""
    assert bad.stderr.startswith("usage: Velmora")
    assert "unrecognized arguments: --bogus" in bad.stderr
    assert not program.home.exists(), "nothing happens before the command line is read"


@pytest.mark.windows
def test_first_start_writes_defaults_in_order(program):
    program.port = None
    program.start()  # no settings file at all: the default port
    deadline = time.time() + 10
    while not program.config_path.exists() and time.time() < deadline:
        time.sleep(0.05)
    program.stop()
    config = program.config()
    assert list(config) == DEFAULT_ORDER
    assert list(config["server"]) == ["host", "port", "token", "pc_name"]
    assert config["server"]["port"] == 8765
    assert re.fullmatch(r"[A-Za-z0-9_-]{32}", config["server"]["token"])
    assert config["server"]["pc_name"] == socket.gethostname()
    assert list(config["providers"]) == PROVIDER_ORDER
    assert list(config["agent"]) == ["safety_mode", "max_steps", "max_tokens", "screenshot_width", "keep_screenshots",
                                     "control_idle_seconds", "effort", "fallbacks", "language", "extra_instructions"]
    text = program.config_path.read_text(encoding="utf-8")
    assert '\n  "server": {\n    "host": "0.0.0.0",' in text
    assert "OpenAI (ChatGPT)" not in text  # titles belong to the catalog, not the file


@pytest.mark.windows
def test_port_only_file_is_completed_and_unknown_keys_survive(running):
    running.stop()
    running.write_config({"server": {"port": running.port, "host": "127.0.0.1", "extra": "keep"},
                          "agent": {"mine": [1, 2]}, "zzz": {"ü": "ß"}})
    running.start()
    running.wait_ready()
    config = running.config()
    assert list(config) == DEFAULT_ORDER + ["zzz"]
    assert config["server"]["port"] == running.port
    assert config["server"]["extra"] == "keep"
    assert config["agent"]["mine"] == [1, 2] and config["agent"]["max_steps"] == 60
    assert '"ü": "ß"' in running.config_path.read_text(encoding="utf-8")


@pytest.mark.windows
def test_status_requires_the_token(running):
    with urllib.request.urlopen(running.url(f"/api/status?token={running.token()}")) as answer:
        status = json.load(answer)
        assert answer.headers["Access-Control-Allow-Origin"] == "*"
    assert list(status)[:4] == ["type", "pc_name", "version", "port"]
    assert status["version"] == PROJECT_VERSION
    assert status["port"] == running.port and status["token"] == running.token()
    for headers in ({}, {"Authorization": "Bearer wrong"}):
        try:
            urllib.request.urlopen(urllib.request.Request(running.url("/api/status"), headers=headers))
            raise AssertionError("admitted without the token")
        except urllib.error.HTTPError as e:
            assert e.code == 401


def test_secrets_are_never_on_disk_in_clear(program):
    program.use_free_port({"providers": {"openai": {"api_key": "sk-handwritten-clear-key"}},
                           "access": {"relay_key": "relay-clear"}})
    program.start()
    program.wait_ready()
    text = program.config_path.read_text(encoding="utf-8")
    assert "sk-handwritten-clear-key" not in text and "relay-clear" not in text
    assert program.config()["providers"]["openai"]["api_key"].startswith("aesgcm:")
    assert "sk-handwritten" not in program.log()


def test_second_start_hands_over_and_ends(running):
    second = running.run("--headless", timeout=15)
    assert second.returncode == 0
    # The browser gets the launcher page, which forwards to the address with the token. The opener is
    # not waited for: it may write its record after the second start has ended.
    page = running.home / "open-in-browser.html"
    deadline = time.time() + 10
    while not running.opened_urls() and time.time() < deadline:
        time.sleep(0.05)
    assert running.opened_urls() == [str(page)]
    assert f"http://127.0.0.1:{running.port}/?token={running.token()}" in page.read_text()
    assert running.log().count("starting, log") == 2
    assert running.log().count("server on port") == 1
    assert running.proc.poll() is None


def test_second_start_opens_nothing_when_the_first_does_not_answer(program):
    program.use_free_port()
    # another instance holds the lock but serves nothing
    with open(program.lock_path, "w") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        result = program.run("--headless", timeout=15)
    assert result.returncode == 0
    assert program.opened_urls() == []
    assert "server on port" not in program.log()


@pytest.mark.windows
def test_port_in_use_notifies_and_ends_with_status_zero(program):
    port = program.use_free_port()
    busy = socket.socket()
    busy.bind(("127.0.0.1", port))
    busy.listen()
    try:
        program.start()
        assert program.proc.wait(timeout=START_TIMEOUT) == 0
    finally:
        busy.close()
    log = program.log()
    # Wine has no text for Windows' WSAEADDRINUSE (10048).
    failure = r"bind: (Address already in use|Unknown error \(10048\))"
    assert re.search(r" ERROR velmora\.main: server failed\n  " + failure + "\n", log), log
    assert re.search(r"INFO velmora: NOTIFY Velmora AI: Сервер не запустился: " + failure + "\n", log), log


def test_log_lines_have_the_fixed_form(running):
    assert running.stop() == 0
    first = running.log().splitlines()[0]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO velmora\.main: Velmora AI 1\.0\.0 starting, "
                        r"log .*velmora\.log", first)


@pytest.mark.windows
def test_host_names_are_resolved_and_a_bad_one_is_named(program):
    port = program.use_free_port()
    program.write_config({"server": {"host": "localhost", "port": port}})
    program.start()
    program.wait_ready()  # listening on the loopback address that "localhost" names
    program.stop()

    program.write_config({"server": {"host": "no-such-host.invalid", "port": port}})
    program.start()
    assert program.proc.wait(timeout=30) == 0
    assert "Сервер не запустился: адрес сервера «no-such-host.invalid» не найден: " in program.log()
