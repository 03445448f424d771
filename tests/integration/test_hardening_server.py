"""The network face against hostile and slow clients: bodies refused unread, time limits on heads and
closing handshakes, connection caps, the listener out of descriptors, a client that stops reading
among hundreds of others, Host names of other machines, MCP clients that pile up chats or hold every
session with waiting calls, and the web client's Content-Security-Policy."""
import asyncio
import base64
import json
import os
import resource
import select
import socket
import subprocess
import time
import urllib.request

import pytest

from conftest import BIN, eventually
from model_server import text_turn
from wsclient import Client


@pytest.fixture
def many_descriptors():
    """Room for a few thousand descriptors in this process and in the program it starts next."""
    wanted = 4096
    before = resource.getrlimit(resource.RLIMIT_NOFILE)
    if before[0] < wanted:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(before[1], wanted)))
        except (ValueError, OSError):
            pytest.skip(f"the descriptor limit cannot be raised to {wanted}")
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, before)


def connect(program, **options):
    s = socket.create_connection(("127.0.0.1", program.port), timeout=10)
    for level, name, value in options.get("sockopts", ()):
        s.setsockopt(level, name, value)
    return s


def read_until_closed(s, limit):
    """Everything the server sends until it closes the connection; fails when it stays open past `limit`."""
    s.settimeout(limit)
    received = b""
    try:
        while chunk := s.recv(65536):
            received += chunk
    except ConnectionResetError:
        pass
    except socket.timeout:
        raise AssertionError(f"the connection stayed open past {limit} s; received {received[:200]!r}")
    return received


def status_line(answer):
    return answer.split(b"\r\n", 1)[0].decode()


def upgrade_request(program, token):
    key = base64.b64encode(os.urandom(16)).decode()
    return (f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{program.port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()


def test_a_request_that_announces_a_body_is_answered_without_reading_it(running):
    # Only the head is sent: the answer must come before any body does.
    sixty_mib = "Content-Length: 62914560\r\n"
    cases = [
        ("GET", "/index.html", sixty_mib, "413"),
        ("HEAD", "/", sixty_mib, "413"),
        ("GET", "/", "Transfer-Encoding: chunked\r\n", "413"),
        ("POST", "/index.html", sixty_mib, "405"),
        ("PUT", "/api/status", sixty_mib, "405"),
    ]
    for method, path, header, code in cases:
        with connect(running) as s:
            s.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{header}\r\n".encode())
            answer = read_until_closed(s, 10)
        assert status_line(answer).split()[1] == code, (method, path, header, answer[:100])


def test_a_head_request_gets_headers_only_on_every_route(running):
    for path in ("/mcp", "/api/status", "/missing.js"):
        with connect(running) as s:
            s.sendall(f"HEAD {path} HTTP/1.1\r\nHost: 127.0.0.1:{running.port}\r\n"
                      f"Authorization: Bearer {running.token()}\r\nConnection: close\r\n\r\n".encode())
            answer = read_until_closed(s, 10)
        head, _, rest = answer.partition(b"\r\n\r\n")
        assert b"Content-Length: " in head and rest == b"", (path, answer[:300])


def answer_head(program, request):
    """The head of the answer to `request` (a WebSocket's included, which then stays open)."""
    with connect(program) as s:
        s.sendall(request.encode())
        received = b""
        while b"\r\n\r\n" not in received and (chunk := s.recv(65536)):
            received += chunk
        return received


def test_a_host_of_another_machine_is_refused_on_every_route(program):
    """A rebinding attack points a name of its own at this machine: the page's requests then carry that
    name as their Host (and Origin), the token aside."""
    program.use_free_port({"mcp": {"enabled": True}})
    program.start()
    program.wait_ready()
    port, token = program.port, program.token()
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t"}}})
    key = base64.b64encode(os.urandom(16)).decode()
    routes = {  # request line, further headers, body
        "file": ("GET / HTTP/1.1", "", ""),
        "api": (f"GET /api/status?token={token} HTTP/1.1", "", ""),
        "mcp": ("POST /mcp HTTP/1.1", f"Authorization: Bearer {program.mcp_token()}\r\nContent-Type: application/json\r\n"
                f"Accept: application/json, text/event-stream\r\nContent-Length: {len(body)}\r\n", body),
        "ws": (f"GET /ws?token={token} HTTP/1.1", f"Upgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n", ""),
    }

    def status_for(route, host, origin=""):
        line, headers, content = routes[route]
        request = f"{line}\r\nHost: {host}\r\n{origin}{headers}\r\n{content}"
        return status_line(answer_head(program, request)).split()[1]

    for route in routes:
        for host in (f"rebind.example:{port}", "rebind.example", f"127.0.0.1.rebind.example:{port}", "[::2]"):
            assert status_for(route, host, f"Origin: http://{host}\r\n") == "421", (route, host)
        for host in (f"127.0.0.1:{port}", f"localhost:{port}", "LOCALHOST", f"{socket.gethostname()}:{port}"):
            assert status_for(route, host) in ("101", "200", "404"), (route, host)
    assert status_line(answer_head(program, f"GET /api/status?token={token} HTTP/1.1\r\n\r\n")).split()[1] == "400"
    assert status_line(answer_head(program, f"GET /api/status?token={token} HTTP/1.0\r\n\r\n")).split()[1] == "200"


def test_a_request_head_over_the_size_cap_is_refused(running):
    with connect(running) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"a" * 20000 + b"\r\n\r\n")
        answer = read_until_closed(s, 10)
    assert status_line(answer).split()[1] == "431"


def test_heads_that_never_end_are_dropped(running):
    # Fifty heads that stop half-way, and one that trickles a byte a second: each is closed by the
    # server within the head limit (15 s), however long the client goes on.
    stalled = [connect(running) for _ in range(50)]
    for s in stalled:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
    trickling = connect(running)
    trickling.sendall(b"GET / HTTP/1.1\r\n")
    open_ones = stalled + [trickling]
    deadline = time.monotonic() + 45
    try:
        while open_ones and time.monotonic() < deadline:
            try:
                trickling.sendall(b"X")
            except OSError:
                pass
            readable, _, _ = select.select(open_ones, [], [], 1)
            for s in readable:
                try:
                    data = s.recv(4096)
                except ConnectionResetError:
                    data = b""
                assert data == b"", data
                open_ones.remove(s)
        assert not open_ones, f"{len(open_ones)} connections with unfinished heads stayed open"
    finally:
        for s in stalled + [trickling]:
            s.close()


def test_a_refused_websocket_is_closed_even_when_the_client_never_answers_the_close(running):
    with connect(running) as s:
        s.sendall(upgrade_request(running, "wrong"))
        received = read_until_closed(s, 30)  # the client sends nothing more
    assert status_line(received) == "HTTP/1.1 101 Switching Protocols"
    assert "Неверный токен".encode() in received


def test_connections_from_one_address_are_capped(many_descriptors, program):
    program.use_free_port()
    program.start()
    program.wait_ready()
    request = b"GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
    held = []
    try:
        for _ in range(800):  # loopback's cap; the tunnel brings every internet client from there
            held.append(connect(program))
        # Each of them was taken: the server answers on the last one.
        held[-1].sendall(request)
        assert status_line(read_until_closed(held.pop(), 10)).split()[1] == "404"
        time.sleep(0.2)  # the server lets go of it just after closing it
        held.append(connect(program))
        with connect(program) as refused:
            refused.sendall(request)
            assert read_until_closed(refused, 10) == b""  # closed unanswered
        held.pop().close()
        with connect(program) as admitted:
            admitted.sendall(request)
            deadline = time.monotonic() + 10
            answer = read_until_closed(admitted, 10)
            while answer == b"" and time.monotonic() < deadline:  # the server may not have seen the close yet
                time.sleep(0.1)
                with connect(program) as again:
                    again.sendall(request)
                    answer = read_until_closed(again, 10)
        assert status_line(answer).split()[1] == "404"
    finally:
        for s in held:
            s.close()
    assert "connection refused: too many connections from 127.0.0.1" in program.log()


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_the_listener_pauses_while_out_of_descriptors_and_recovers(program):
    program.use_free_port()
    limit = 48  # the program's own files and threads need about 20
    program.proc = subprocess.Popen([BIN, "--headless"], env=program.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True,
                                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    program.wait_ready()
    held = [connect(program) for _ in range(limit + 10)]  # more than it can take: some wait in the backlog
    try:
        time.sleep(0.5)
        start = cpu_seconds(program.proc.pid)
        time.sleep(3)
        used = cpu_seconds(program.proc.pid) - start
        assert used < 0.3, f"{used:.2f} s of processor time in 3 s while out of descriptors"
    finally:
        for s in held:
            s.close()
    program.wait_ready(timeout=20)  # accepted again once descriptors are free
    assert "accept paused" in program.log()


def test_the_web_client_is_served_with_a_content_security_policy(program, tmp_path):
    web = tmp_path / "web"
    web.mkdir()
    (web / "index.html").write_text("<!doctype html><title>Velmora</title>")
    (web / "app.js").write_text("console.log(1)")
    program.env["VELMORA_WEB_DIR"] = str(web)
    program.use_free_port()
    program.start()
    program.wait_ready()
    for path in ("/", "/index.html", "/app.js"):
        with urllib.request.urlopen(program.url(path), timeout=10) as answer:
            policy = answer.headers["Content-Security-Policy"]
        directives = dict(d.strip().split(" ", 1) for d in policy.split(";"))
        assert directives["img-src"] == "'self' data: blob:", path
        assert directives["default-src"] == "'self'", path
        assert {"'self'", "ws:", "wss:"} <= set(directives["connect-src"].split()), path


def open_stuck_client(program):
    """A WebSocket client that reads nothing after its upgrade, with buffers so small that a few
    hundred kilobytes fill them."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)  # small segments keep the server's buffer small too
    s.connect(("127.0.0.1", program.port))
    s.sendall(upgrade_request(program, program.token()))
    return s


def status(program):
    with urllib.request.urlopen(program.url(f"/api/status?token={program.token()}"), timeout=10) as answer:
        return json.loads(answer.read())


def test_500_clients_get_a_run_while_a_stuck_client_is_dropped(many_descriptors, agent_program, model):
    piece = "ю" * 20000  # 40 KB a piece: the run sends each client about 250 KB
    model.turns = [text_turn(piece, piece, piece)]

    async def body():
        clients = []
        for start in range(0, 500, 50):
            batch = await asyncio.gather(*(Client.open(agent_program) for _ in range(50)))
            await asyncio.gather(*(c.recv() for c in batch))  # hello
            clients += batch
        stuck = open_stuck_client(agent_program)  # last, so that its time limits start late
        await asyncio.sleep(0.2)
        assert status(agent_program)["clients"] == 501

        async def until_run_end(client):
            while True:
                message = await client.recv_type("event", timeout=120)
                if message["event"]["kind"] == "run.end":
                    return message["event"]
        await clients[0].send({"type": "chat", "text": "go"})
        ends = await asyncio.gather(*(until_run_end(c) for c in clients))
        # Everyone else had the whole run while the stuck client was still connected.
        assert len({e["id"] for e in ends}) == 1
        assert status(agent_program)["clients"] == 501

        deadline = time.monotonic() + 120
        while status(agent_program)["clients"] > 500 and time.monotonic() < deadline:
            await asyncio.sleep(0.5)
        assert status(agent_program)["clients"] == 500, "the stuck client was never dropped"
        stuck.close()
        await asyncio.gather(*(c.close() for c in clients))

    asyncio.run(body())
    assert "dropped:" in agent_program.log()


def mcp_request(program, message, sid=None):
    body = json.dumps(message)
    session = f"Mcp-Session-Id: {sid}\r\n" if sid else ""
    return (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{program.port}\r\nAuthorization: Bearer {program.mcp_token()}\r\n"
            f"Content-Type: application/json\r\nAccept: application/json\r\n{session}"
            f"Content-Length: {len(body.encode())}\r\n\r\n{body}").encode()


def mcp_post(program, message, sid=None):
    """(the Mcp-Session-Id answered, the JSON-RPC answer) of one posted message."""
    request = urllib.request.Request(program.url("/mcp"), data=mcp_request(program, message, sid).split(b"\r\n\r\n", 1)[1],
                                     method="POST", headers={"Authorization": f"Bearer {program.mcp_token()}",
                                                             "Content-Type": "application/json", "Accept": "application/json",
                                                             **({"Mcp-Session-Id": sid} if sid else {})})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.headers.get("Mcp-Session-Id"), json.loads(answer.read())


def mcp_open(program, name):
    sid, answer = mcp_post(program, {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                     "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                                "clientInfo": {"name": name, "version": "1.0"}}})
    assert sid and "result" in answer, answer
    return sid


def mcp_call(name, args, id=2):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call", "params": {"name": name, "arguments": args}}


def mcp_chats(program):
    chats = [json.loads(path.read_text(encoding="utf-8")) for path in (program.home / "sessions").glob("*.json")]
    return [chat for chat in chats if "external" in chat]


def test_mcp_clients_that_reconnect_for_each_call_leave_one_chat_per_name(mcp_program):
    listing = mcp_call("list_dir", {"path": str(mcp_program.home)})
    for _ in range(80):
        _, answer = mcp_post(mcp_program, listing, mcp_open(mcp_program, "\u202ereconnecting-agent\r\n\x1b"))
        assert answer["result"]["isError"] is False, answer
    [chat] = mcp_chats(mcp_program)
    assert chat["external"]["name"] == "reconnecting-agent" and chat["title"] == "reconnecting-agent 1.0"
    assert sum(event["kind"] == "tool.call" for event in chat["events"]) == 80
    # Names are the clients' to choose: the chats stop at 64, the oldest taken over by newcomers.
    for i in range(80):
        mcp_post(mcp_program, listing, mcp_open(mcp_program, f"agent-{i}"))
    names = [chat["external"]["name"] for chat in mcp_chats(mcp_program)]
    assert sorted(names) == sorted(f"agent-{i}" for i in range(16, 80))


def test_calls_waiting_for_the_owner_leave_room_for_new_clients(mcp_program):
    def approvals():
        async def hello():
            client = await Client.open(mcp_program)
            record = await client.recv_type("hello")
            await client.close()
            return len(record["approvals"])
        return asyncio.run(hello())

    def wait_in_calls(count, first):
        for i in range(first, first + count):
            s = connect(mcp_program)
            s.sendall(mcp_request(mcp_program, mcp_call("run_cmd", {"command": f"echo {i}"}),
                                  mcp_open(mcp_program, f"waiting-{i}")))
            held.append(s)
        assert eventually(lambda: approvals() == first + count, 30)

    def served_client():
        sid = mcp_open(mcp_program, "honest-agent")
        _, tools = mcp_post(mcp_program, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"}, sid)
        assert any(tool["name"] == "list_dir" for tool in tools["result"]["tools"])
        return mcp_post(mcp_program, mcp_call("list_dir", {"path": str(mcp_program.home)}), sid)[1]

    held = []
    try:
        wait_in_calls(32, 0)
        assert served_client()["result"]["isError"] is False
        # Past 48 calls under way a new call is told at once; opening a session and listing still work.
        wait_in_calls(16, 32)
        refused = served_client()
        assert refused["error"]["message"] == "Too many MCP calls are in progress on this PC; try again later."
    finally:
        for s in held:
            s.close()
