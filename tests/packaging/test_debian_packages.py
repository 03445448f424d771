"""The Debian packages of <build>/packages, checked as Debian's tools and a user's system see them."""
import asyncio
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest
import websockets

PACKAGES = Path(os.environ["VELMORA_PACKAGES"])
VERSION = os.environ["VELMORA_VERSION"]
SOURCES = Path(__file__).resolve().parents[2] / "packaging" / "debian"


def deb(package):
    return PACKAGES / f"{package}_{VERSION}_amd64.deb"


def extract(package, root):
    subprocess.run(["dpkg-deb", "-x", deb(package), root], check=True)
    return root


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_lintian_finds_no_error_and_no_warning():
    run = subprocess.run(["lintian", "--fail-on", "error,warning", deb("velmora"), deb("velmora-relay")],
                         capture_output=True, text=True, timeout=600)
    problems = [line for line in run.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert run.returncode == 0 and not problems, run.stdout + run.stderr


def test_every_lintian_override_says_why():
    for overrides in SOURCES.glob("*.lintian-overrides"):
        previous = ""
        for line in overrides.read_text().splitlines():
            if line and not line.startswith("#"):
                assert previous.startswith("#"), f"{overrides.name}: no reason above {line!r}"
            previous = line


@pytest.mark.parametrize("package, computed, absent", [
    ("velmora", ["libc6 (>=", "libwebkit2gtk-4.1-0 (>=", "libssl3 (>=", "libx11-6", "xdg-utils"], []),
    ("velmora-relay", ["libc6 (>=", "libssl3 (>=", "libstdc++6 (>="], ["libgtk", "libx11", "xdg-utils"]),
])
def test_control_fields(package, computed, absent):
    info = subprocess.run(["dpkg-deb", "-f", deb(package)], capture_output=True, text=True, check=True).stdout
    fields = dict(re.findall(r"^([\w-]+): (.*)$", info, re.MULTILINE))
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == (package, VERSION, "amd64")
    for dependency in computed:
        assert dependency in fields["Depends"]
    for dependency in absent:
        assert dependency not in fields["Depends"]
    assert int(fields["Installed-Size"]) > 0


EXECUTABLE = "-rwxr-xr-x"
PLAIN = "-rw-r--r--"


@pytest.mark.parametrize("package, expected", [
    ("velmora", {
        "usr/bin/velmora": EXECUTABLE,
        "usr/lib/velmora/velmora-window.so": PLAIN,
        "usr/share/velmora/web/index.html": PLAIN,
        "usr/share/velmora/web/icon.png": PLAIN,
        "usr/share/applications/velmora.desktop": PLAIN,
        "usr/share/icons/hicolor/scalable/apps/velmora.svg": PLAIN,
        "usr/share/icons/hicolor/256x256/apps/velmora.png": PLAIN,
        "usr/share/man/man1/velmora.1.gz": PLAIN,
        "usr/share/man/ru/man1/velmora.1.gz": PLAIN,
        "usr/share/doc/velmora/copyright": PLAIN,
        "usr/share/doc/velmora/changelog.gz": PLAIN,
        "usr/share/lintian/overrides/velmora": PLAIN,
    }),
    ("velmora-relay", {
        "usr/bin/velmora-relay": EXECUTABLE,
        "usr/share/velmora-relay/web/index.html": PLAIN,
        "usr/share/velmora-relay/web/icon.png": PLAIN,
        "lib/systemd/system/velmora-relay.service": PLAIN,
        "etc/velmora-relay/relay.conf": PLAIN,
        "usr/share/man/man1/velmora-relay.1.gz": PLAIN,
        "usr/share/doc/velmora-relay/copyright": PLAIN,
        "usr/share/doc/velmora-relay/changelog.gz": PLAIN,
        "usr/share/doc/velmora-relay/README.Debian": PLAIN,
        "usr/share/doc/velmora-relay/examples/tls.conf": PLAIN,
        "usr/share/lintian/overrides/velmora-relay": PLAIN,
    }),
])
def test_contents_owners_and_modes(package, expected):
    listing = subprocess.run(["dpkg-deb", "-c", deb(package)], capture_output=True, text=True, check=True).stdout
    entries = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(maxsplit=5)
        assert owner == "root/root", line
        entries[path.removeprefix("./").rstrip("/")] = mode
    for path, mode in expected.items():
        assert entries.get(path) == mode, path
    for path, mode in entries.items():
        assert mode in ("drwxr-xr-x", PLAIN) or path in expected, f"{path} {mode}"
    assert any(path.startswith("usr/share/velmora/web/assets/") for path in entries) or package != "velmora"


def test_the_relay_package_marks_its_settings_as_a_conffile(tmp_path):
    subprocess.run(["dpkg-deb", "-e", deb("velmora-relay"), tmp_path / "control"], check=True)
    assert (tmp_path / "control" / "conffiles").read_text().split() == ["/etc/velmora-relay/relay.conf"]


def test_the_extracted_program_serves_its_status_and_the_installed_web_client(tmp_path):
    root = extract("velmora", tmp_path / "root")
    web = root / "usr/share/velmora/web"
    with open(web / "index.html", "a") as index:
        index.write("<!-- the extracted copy -->\n")  # served only from this root
    data = tmp_path / "data"
    data.mkdir()
    port = free_port()
    (data / "config.json").write_text(json.dumps({"server": {"host": "127.0.0.1", "port": port}}))
    env = {key: value for key, value in os.environ.items() if key != "VELMORA_WEB_DIR"}
    env.update(HOME=str(tmp_path / "home"), VELMORA_HOME=str(data), XDG_CONFIG_HOME=str(tmp_path / "xdg"),
               VELMORA_INSTANCE=f"packages-{os.getpid()}")
    program = subprocess.Popen([root / "usr/bin/velmora", "--headless"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.time() + 30
        status = None
        while status is None and time.time() < deadline:
            assert program.poll() is None, program.stderr.read()
            token = json.loads((data / "config.json").read_text())["server"].get("token")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/status?token={token}", timeout=2) as r:
                    status = json.loads(r.read())
            except OSError:
                time.sleep(0.1)
        assert status is not None, "the program did not answer /api/status"
        assert status["type"] == "status"
        for path, file in [("/", "index.html"), ("/icon.png", "icon.png")]:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
                assert r.read() == (web / file).read_bytes(), path
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=30)


def start_relay(command, keys):
    """The relay started by `command` (its argv up to the options) with `keys`; its port once listening."""
    relay = subprocess.Popen([*command, "--keys", keys, "--host", "127.0.0.1", "--port", "0"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = relay.stdout.readline()
    if not line.startswith("listening on "):
        relay.kill()
        pytest.fail(f"the relay did not start: {line}{relay.communicate(timeout=30)[1]}")
    relay.port = int(line.split()[-1])
    socket.create_connection(("127.0.0.1", relay.port), timeout=10).close()
    return relay


def stop(relay):
    relay.kill()
    relay.wait(timeout=30)


def test_the_extracted_relay_listens_with_a_keys_file_and_serves_its_installed_web_client(tmp_path):
    root = extract("velmora-relay", tmp_path / "root")
    index = root / "usr/share/velmora-relay/web/index.html"
    with open(index, "a") as page:
        page.write("<!-- the extracted copy -->\n")  # served only from this root
    keys = tmp_path / "keys.json"
    keys.write_text(json.dumps({"pc1": "key-1"}))
    keys.chmod(0o644)
    relay = start_relay([root / "usr/bin/velmora-relay"], keys)
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{relay.port}/", timeout=10) as answer:
            assert answer.read() == index.read_bytes()
    finally:
        stop(relay)
    assert keys.stat().st_mode & 0o777 == 0o600


# What systemd 252 does for LoadCredential= with DynamicUser=yes (as seen by the test under systemd
# below): a private copy, mode 0400, owned by the service's user, in a folder of mode 0500 on a memory
# file system mounted read-only; the relay runs as that user. This needs no systemd, only root.
CREDENTIAL_SETUP = """set -e
mount -t ramfs ramfs "$1"
cp "$2" "$1/keys.json"
chown 61184:61184 "$1" "$1/keys.json"
chmod 0400 "$1/keys.json"
chmod 0500 "$1"
mount -o remount,bind,ro "$1" "$1"
shift 2
exec setpriv --reuid=61184 --regid=61184 --clear-groups "$@"
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting the credential's file system needs root")
def test_the_extracted_relay_reads_its_keys_from_a_systemd_credential(tmp_path):
    root = extract("velmora-relay", tmp_path / "root")
    keys = tmp_path / "keys.json"
    keys.write_text(json.dumps({"pc1": "key-1"}))
    # Like /run/credentials, on a path that the relay's user may pass through (tmp_path's parents are 0700).
    with tempfile.TemporaryDirectory(prefix="velmora-credentials-") as credentials:
        os.chmod(credentials, 0o755)
        command = ["unshare", "--mount", "sh", "-c", CREDENTIAL_SETUP, "credential", credentials, keys,
                   root / "usr/bin/velmora-relay"]
        stop(start_relay(command, Path(credentials) / "keys.json"))


def verify(root):
    return subprocess.run(["systemd-analyze", "verify", "--man=no", "--recursive-errors=no", f"--root={root}",
                           "velmora-relay.service"], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("drop_in", [None, "tls.conf"])
def test_the_relay_unit_passes_systemd_analyze_verify(tmp_path, drop_in):
    # --root: the unit is read from the extracted package, whose binary its ExecStart names; no running
    # systemd is needed, and the units it orders itself after (network-online.target) are not looked at.
    root = extract("velmora-relay", tmp_path / "root")
    if drop_in:
        folder = root / "etc/systemd/system/velmora-relay.service.d"
        folder.mkdir(parents=True)
        shutil.copy(root / "usr/share/doc/velmora-relay/examples" / drop_in, folder)
    run = verify(root)
    assert run.returncode == 0 and run.stdout + run.stderr == "", run.stdout + run.stderr


def test_systemd_analyze_verify_catches_a_fault_in_the_unit(tmp_path):
    root = extract("velmora-relay", tmp_path / "root")
    (root / "usr/bin/velmora-relay").unlink()
    run = verify(root)
    assert run.returncode != 0 and "/usr/bin/velmora-relay is not executable" in run.stderr


def test_the_relay_unit_is_confined(tmp_path):
    root = extract("velmora-relay", tmp_path / "root")
    # Exposure on systemd's scale of 0 to 10, in tenths; 1.1 when written.
    run = subprocess.run(["systemd-analyze", "security", "--offline=true", "--threshold=15", f"--root={root}",
                          "velmora-relay.service"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr


def cgroup2_root():
    """Where the unified cgroup hierarchy is mounted, or None."""
    for line in Path("/proc/self/mounts").read_text().splitlines():
        _source, target, kind, *_ = line.split()
        if kind == "cgroup2":
            return Path(target)
    return None


class SystemdSandbox:
    """systemd as PID 1 of private namespaces over a throwaway overlay of /, velmora-relay installed in it
    (tests/packaging/systemd-sandbox.sh); `run` runs a command inside."""

    def __init__(self, tmp_path, port):
        self.cgroup = cgroup2_root() / f"velmora-test-{os.getpid()}-{port}"
        self.cgroup.mkdir()
        mount_point = tmp_path / "sandbox"
        mount_point.mkdir()
        sandbox = Path(__file__).with_name("systemd-sandbox.sh")
        # The sandbox's cgroup namespace is rooted at a cgroup of its own, which systemd then manages.
        self.unshare = subprocess.Popen(
            ["sh", "-c", 'echo $$ >"$0/cgroup.procs" && exec "$@"', self.cgroup,
             "unshare", "--kill-child", "--mount", "--pid", "--fork", "--cgroup", "--propagation", "private",
             sandbox, deb("velmora-relay"), str(port), mount_point],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.pid1 = None
        try:
            self._wait_for_boot()
        except BaseException:
            self.close()
            raise

    def _wait_for_boot(self):
        deadline = time.time() + 120
        while self.pid1 is None:
            assert self.unshare.poll() is None, self.unshare.stdout.read()
            assert time.time() < deadline, "systemd did not start"
            children = Path(f"/proc/{self.unshare.pid}/task/{self.unshare.pid}/children")
            if children.exists() and children.read_text().split():
                pid = children.read_text().split()[0]
                if Path(f"/proc/{pid}/comm").read_text().strip() == "systemd":
                    self.pid1 = int(pid)
            time.sleep(0.1)
        # Until PID 1 listens, systemctl cannot reach it; then --wait lasts until the boot is over.
        while self.run("systemctl", "is-system-running", "--wait", check=False).stdout.strip() not in (
                "running", "degraded"):
            assert time.time() < deadline, "systemd did not finish booting"
            time.sleep(0.2)

    def run(self, *command, check=True):
        return subprocess.run(["nsenter", "-t", str(self.pid1), "-m", "-p", "-r", "-w", *command],
                              capture_output=True, text=True, timeout=120, check=check)

    def close(self):
        if self.pid1:
            os.kill(self.pid1, signal.SIGKILL)
        self.unshare.kill()
        self.unshare.wait(timeout=60)
        deadline = time.time() + 60  # the killed processes leave their cgroups a moment later
        while "populated 1" in (self.cgroup / "cgroup.events").read_text() and time.time() < deadline:
            time.sleep(0.1)
        folders = [path for path in self.cgroup.rglob("*") if path.is_dir()]
        for folder in sorted(folders, key=lambda path: len(path.parts), reverse=True) + [self.cgroup]:
            folder.rmdir()


def wait_for_listener(port, relay_log):
    deadline = time.time() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            return
        except OSError:
            assert time.time() < deadline, relay_log()
            time.sleep(0.2)


TLS_SETUP = """cd /etc/velmora-relay
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -keyout key.pem -out cert.pem \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
chmod 0600 key.pem cert.pem
mkdir -p /etc/systemd/system/velmora-relay.service.d
cp /usr/share/doc/velmora-relay/examples/tls.conf /etc/systemd/system/velmora-relay.service.d/
systemctl daemon-reload
systemctl restart velmora-relay
"""


@pytest.mark.skipif(os.geteuid() != 0 or cgroup2_root() is None,
                    reason="booting systemd in namespaces needs root and a cgroup2 hierarchy")
def test_the_relay_service_runs_confined_under_systemd(tmp_path):
    port = free_port()
    sandbox = SystemdSandbox(tmp_path, port)
    try:
        def relay_log():
            return sandbox.run("journalctl", "-u", "velmora-relay", "--no-pager", check=False).stdout

        assert sandbox.run("systemctl", "is-enabled", "velmora-relay").stdout.strip() == "enabled"
        sandbox.run("systemctl", "start", "velmora-relay")
        wait_for_listener(port, relay_log)
        assert f"listening on {port}" in relay_log()

        async def a_phone_reaches_the_pc(scheme="ws", tls=None):
            relay = f"{scheme}://127.0.0.1:{port}"
            options = {"close_timeout": 1, **({"ssl": tls} if tls else {})}
            async with websockets.connect(f"{relay}/pc?id=pc1&key=wrong", **options) as stranger:
                refusal = json.loads(await asyncio.wait_for(stranger.recv(), 30))
            async with websockets.connect(f"{relay}/pc?id=pc1&key=key-1", **options) as pc:
                async with websockets.connect(f"{relay}/phone?id=pc1&token=phone-token", **options):
                    announced = json.loads(await asyncio.wait_for(pc.recv(), 30))
            return refusal["code"], announced["type"], announced["token"]
        assert asyncio.run(a_phone_reaches_the_pc()) == ("auth", "connect", "phone-token")

        main_pid = sandbox.run("systemctl", "show", "-P", "MainPID", "velmora-relay").stdout.strip()
        status = dict(line.split(":\t", 1) for line in sandbox.run("cat", f"/proc/{main_pid}/status").stdout
                      .splitlines() if ":\t" in line)
        assert status["Uid"].split()[0] != "0"
        assert (status["CapEff"], status["NoNewPrivs"], status["Seccomp"]) == ("0000000000000000", "1", "2")
        credential = sandbox.run("nsenter", "-t", main_pid, "-m", "stat", "-c", "%a",
                                 "/run/credentials/velmora-relay.service/keys.json").stdout.strip()
        assert credential == "400"  # the read-only copy that the relay must leave as it is

        # With the drop-in of README.Debian the relay serves wss:// from copies of root's certificate and key.
        sandbox.run("sh", "-e", "-c", TLS_SETUP)
        wait_for_listener(port, relay_log)
        tls = ssl.create_default_context(cadata=sandbox.run("cat", "/etc/velmora-relay/cert.pem").stdout)
        assert asyncio.run(a_phone_reaches_the_pc("wss", tls)) == ("auth", "connect", "phone-token")

        # Without the keys file the service does not start, and says why without failing.
        sandbox.run("mv", "/etc/velmora-relay/keys.json", "/root/keys.json")
        sandbox.run("systemctl", "restart", "velmora-relay")
        shown = sandbox.run("systemctl", "show", "-P", "ActiveState,ConditionResult", "velmora-relay").stdout
        assert shown.split() == ["inactive", "no"]
    finally:
        sandbox.close()
