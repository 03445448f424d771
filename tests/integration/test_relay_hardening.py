"""The relay server (velmora-relay) against misuse: PCs that take what is not theirs, floods of
anonymous phones, peers that never finish, and its own TLS."""
import asyncio
import hashlib
import hmac
import json
import socket
import ssl
import subprocess

import pytest
import websockets

from test_relay import KEY, RELAY_BIN, start_relay, wait_state

OTHER_KEY = "relay-key-other-77d1"


class Relay:
    def __init__(self, tmp_path, tls=None):
        extra = ["--cert", str(tls.cert), "--key", str(tls.key)] if tls else []
        self.proc, self.port, self.log = start_relay(tmp_path, {"pc1": KEY, "pc2": OTHER_KEY}, *extra)
        self.scheme = "wss" if tls else "ws"
        self.ssl = tls.client_context() if tls else None
        self.opened = []

    async def open(self, path):
        kwargs = {"ssl": self.ssl} if self.ssl else {}
        ws = await websockets.connect(f"{self.scheme}://127.0.0.1:{self.port}{path}", max_size=None, **kwargs)
        self.opened.append(ws)
        return ws

    def drop_all(self):
        """Ends every connection the test opened at once (a waiting phone would wait for its close)."""
        for ws in self.opened:
            ws.transport.abort()

    async def pc(self, pc_id="pc1", key=KEY):
        return await self.open(f"/pc?id={pc_id}&key={key}")

    async def phone(self, pc_id="pc1", token="phone-token"):
        return await self.open(f"/phone?id={pc_id}&token={token}")

    async def accept(self, conn, pc_id="pc1", key=KEY):
        return await self.open(f"/pc/accept?id={pc_id}&key={key}&conn={conn}")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Pki:
    """A throwaway authority and a certificate for 127.0.0.1 and localhost that it signs."""

    def __init__(self, folder):
        self.ca, ca_key = folder / "ca.pem", folder / "ca.key"
        self.cert, self.key = folder / "relay.pem", folder / "relay.key"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        run("req", "-x509", *ec, "-keyout", str(ca_key), "-out", str(self.ca), "-days", "1", "-subj", "/CN=Relay Test CA")
        csr = folder / "relay.csr"
        run("req", *ec, "-keyout", str(self.key), "-out", str(csr), "-subj", "/CN=127.0.0.1")
        extensions = folder / "relay.ext"
        extensions.write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", str(csr), "-CA", str(self.ca), "-CAkey", str(ca_key), "-CAcreateserial",
            "-out", str(self.cert), "-days", "1", "-extfile", str(extensions))

    def client_context(self):
        return ssl.create_default_context(cafile=str(self.ca))


@pytest.fixture
def relay(tmp_path):
    server = Relay(tmp_path)
    yield server
    server.stop()


@pytest.fixture
def pki(tmp_path):
    return Pki(tmp_path)


@pytest.fixture
def tls_relay(tmp_path, pki):
    server = Relay(tmp_path, pki)
    yield server
    server.stop()


def run(relay, scenario):
    async def and_drop():
        try:
            return await scenario
        finally:
            relay.drop_all()
    return asyncio.run(and_drop())


async def recv_json(ws, timeout=10):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def refusal(ws, timeout=10):
    """The error record a refused connection gets, and the close code that follows it."""
    record = await recv_json(ws, timeout)
    with pytest.raises(websockets.ConnectionClosed) as closed:
        await asyncio.wait_for(ws.recv(), timeout)
    return record["type"], record["code"], closed.value.rcvd.code if closed.value.rcvd else None


async def announced(main):
    message = await recv_json(main)
    assert message["type"] == "connect"
    return message


async def join(relay, main, **phone_args):
    """A phone for pc1, and the PC's accepted connection for it."""
    phone = await relay.phone(**phone_args)
    accepted = await relay.accept((await announced(main))["conn"])
    return phone, accepted


def test_an_accepted_connection_is_joined_only_to_a_phone_of_that_pc(relay):
    async def scenario():
        main_a = await relay.pc("pc1", KEY)
        main_b = await relay.pc("pc2", OTHER_KEY)
        phone = await relay.phone("pc1", token="token-of-a")
        connect = await announced(main_a)
        conn = connect["conn"]
        assert connect["token"] == "token-of-a"
        # Neither a PC with its own valid key nor a wrong key, nor an unknown id, gets the phone.
        attempts = [(("pc2", OTHER_KEY, conn), "conn"), (("pc1", "wrong", conn), "auth"),
                    (("pc1", KEY, "no-such-conn"), "conn")]
        for (pc_id, key, asked), code in attempts:
            other = await relay.accept(asked, pc_id, key)
            await phone.send("for pc1 only")
            assert await refusal(other) == ("error", code, 1008), (pc_id, key, asked)
        # The PC the phone asked for still gets it, with every message it sent meanwhile.
        accepted = await relay.accept(conn)
        for _ in attempts:
            assert await asyncio.wait_for(accepted.recv(), 10) == "for pc1 only"
        await accepted.send(b"\x00\x01 frame")
        assert await asyncio.wait_for(phone.recv(), 10) == b"\x00\x01 frame"
        # A connection id is joined once.
        again = await relay.accept(conn)
        assert await refusal(again) == ("error", "conn", 1008)
        for ws in (phone, accepted, main_a, main_b):
            await ws.close()

    run(relay, scenario())


def test_waiting_phones_are_capped_per_pc(relay):
    async def scenario():
        main = await relay.pc()
        waiting = [await relay.phone() for _ in range(16)]
        conns = [(await announced(main))["conn"] for _ in waiting]
        refused = await relay.phone()
        assert await refusal(refused) == ("error", "busy", 1013)
        # Another PC is not affected, and a phone accepted frees its place.
        other_main = await relay.pc("pc2", OTHER_KEY)
        await relay.phone("pc2")
        await announced(other_main)
        await relay.accept(conns[0])
        phone, accepted = await join(relay, main)
        await phone.send("in")
        assert await asyncio.wait_for(accepted.recv(), 10) == "in"

    run(relay, scenario())


def test_new_phones_are_rate_limited_per_pc(relay):
    async def scenario():
        main = await relay.pc()
        for _ in range(30):
            phone, accepted = await join(relay, main)
            await phone.close()
            # The relay cuts the PC's side when the phone leaves; closing it too would race that cut.
            await asyncio.wait_for(accepted.wait_closed(), 10)
        refused = await relay.phone()
        assert await refusal(refused) == ("error", "busy", 1013)
        other_main = await relay.pc("pc2", OTHER_KEY)
        await relay.phone("pc2")
        await announced(other_main)

    run(relay, scenario())


def test_phones_for_an_absent_pc_are_told_so(relay):
    async def scenario():
        for pc_id in ("pc1", "unknown-pc"):
            phone = await relay.phone(pc_id)
            assert await refusal(phone) == ("error", "offline", 1013)

    run(relay, scenario())


def test_peers_that_never_finish_are_sent_away(relay):
    async def phone_never_accepted():
        main = await relay.pc()
        phone = await relay.phone()
        await announced(main)
        return await refusal(phone, timeout=60)

    async def head_never_finished():
        reader, writer = await asyncio.open_connection("127.0.0.1", relay.port)
        writer.write(b"GET /phone?id=pc1 HTTP/1.1\r\nHost: x\r\n")
        await writer.drain()
        return await asyncio.wait_for(reader.read(), 60)

    async def scenario():
        return await asyncio.gather(phone_never_accepted(), head_never_finished())

    phone_end, head_answer = run(relay, scenario())
    assert phone_end == ("error", "timeout", 1013)
    assert head_answer == b""


async def phone_get(relay, path, token="phone-token", cookie=None):
    """A GET of the web client through the relay: the whole answer as the relay sent it, until it closed.
    The token goes as pc1's cookie, or `cookie` is the whole Cookie header; no token, no cookie."""
    reader, writer = await asyncio.open_connection("127.0.0.1", relay.port)
    cookie = cookie if cookie is not None else f"velmora_token_pc1={token}" if token else ""
    cookie_line = f"Cookie: {cookie}\r\n" if cookie else ""
    writer.write(f"GET {path} HTTP/1.1\r\nHost: relay\r\n{cookie_line}Connection: close\r\n\r\n".encode())
    await writer.drain()
    answer = await asyncio.wait_for(reader.read(), 30)
    writer.close()
    return answer


def answer_head(length, **fields):
    return json.dumps({"type": "answer", "status": 200, "length": length, "content_type": "image/jpeg",
                       "cache_control": "private, max-age=86400", **fields})


def test_a_forwarded_get_carries_the_token_to_the_pc_and_only_a_whole_answer_back(relay):
    body = bytes(range(256)) * 256  # 64 KiB: several pieces
    cases = [
        ([answer_head(len(body)), body], lambda a: a.startswith(b"HTTP/1.1 200") and a.endswith(b"\r\n\r\n" + body)
         and b"Content-Type: image/jpeg" in a and b"Cache-Control: private, max-age=86400" in a),
        ([json.dumps({"type": "hello"})], lambda a: a.startswith(b"HTTP/1.1 502")),
        ([answer_head(len(body), status=99), body], lambda a: a.startswith(b"HTTP/1.1 502")),
        ([body], lambda a: a.startswith(b"HTTP/1.1 502")),
        # A body shorter than announced: the phone's connection ends before the announced length.
        ([answer_head(len(body) + 1), body], lambda a: a.startswith(b"HTTP/1.1 200")
         and f"Content-Length: {len(body) + 1}".encode() in a and len(a.split(b"\r\n\r\n", 1)[1]) == len(body)),
    ]

    async def scenario():
        main = await relay.pc()
        for messages, expected in cases:
            asked = asyncio.create_task(phone_get(relay, "/api/image/s1/i1?pc=pc1"))
            request = await recv_json(main)
            assert request["type"] == "request" and request["token"] == "phone-token"
            assert request["target"] == "/api/image/s1/i1?pc=pc1"
            accepted = await relay.accept(request["conn"])
            for message in messages:
                await accepted.send(message)
            answer = await asyncio.wait_for(asked, 30)
            assert expected(answer), (messages[0][:80], answer[:200])

    run(relay, scenario())


def test_forwarded_gets_are_capped_per_pc(relay):
    async def scenario():
        main = await relay.pc()
        waiting = [asyncio.create_task(phone_get(relay, f"/api/status?pc=pc1&n={n}")) for n in range(16)]
        for _ in waiting:
            assert (await recv_json(main))["type"] == "request"
        answer = await phone_get(relay, "/api/status?pc=pc1")
        assert answer.startswith(b"HTTP/1.1 503") and "Слишком много запросов".encode() in answer
        for task in waiting:
            task.cancel()

    run(relay, scenario())


UPGRADE = ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")


def http_get(sock, path="/", upgrade=False):
    """The start of the answer to a GET; empty when the relay closed the connection instead."""
    try:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: relay\r\n{UPGRADE if upgrade else ''}\r\n".encode())
        return sock.recv(4096)
    except ConnectionResetError:
        return b""


def test_connections_over_the_cap_are_closed_at_once(relay):
    held = [socket.create_connection(("127.0.0.1", relay.port), timeout=10) for _ in range(512)]
    try:
        with socket.create_connection(("127.0.0.1", relay.port), timeout=10) as extra:
            assert http_get(extra, "/phone?id=pc1", upgrade=True) == b""
        assert http_get(held[0], "/phone?id=pc1", upgrade=True).startswith(b"HTTP/1.1 101")
    finally:
        for sock in held:
            sock.close()
    # The places are free again once those connections are gone.
    for _ in range(100):
        with socket.create_connection(("127.0.0.1", relay.port), timeout=10) as sock:
            if http_get(sock).startswith(b"HTTP/1.1 404"):
                return
    pytest.fail("the relay did not take connections again")


def test_plain_requests_get_an_http_error(relay):
    for path, status in [("/", b"404"), ("/phone?id=pc1", b"426"), ("/pc/accept", b"426")]:
        with socket.create_connection(("127.0.0.1", relay.port), timeout=10) as sock:
            assert http_get(sock, path).split(b" ")[1] == status, path


def test_the_relay_serves_wss_with_its_own_certificate(tls_relay):
    async def scenario():
        main = await tls_relay.pc()
        phone, accepted = await join(tls_relay, main)
        big = bytes(range(256)) * 4096  # 1 MiB in many pieces
        await phone.send(big)
        assert await asyncio.wait_for(accepted.recv(), 10) == big
        await accepted.send("ответ")
        assert await asyncio.wait_for(phone.recv(), 10) == "ответ"
        # A client that does not trust the authority is refused during the handshake.
        with pytest.raises(ssl.SSLCertVerificationError):
            await websockets.connect(f"wss://127.0.0.1:{tls_relay.port}/phone?id=pc1",
                                     ssl=ssl.create_default_context())

    run(tls_relay, scenario())


def test_the_program_reaches_a_wss_relay(program, pki, tls_relay):
    from wsclient import Client

    program.env["SSL_CERT_FILE"] = str(pki.ca)  # the program trusts the system's store, here the test CA
    program.use_free_port()
    program.start()
    program.wait_ready()

    async def scenario():
        client = await Client.open(program)
        await client.recv_type("hello")
        access = {"relay_url": f"https://127.0.0.1:{tls_relay.port}", "relay_id": "pc1", "relay_key": KEY}
        await client.send({"type": "config.set", "patch": {"access": access}})
        assert await wait_state(client, "connected")
        phone = await tls_relay.phone(token=program.token())
        hello = await recv_json(phone)
        assert hello["type"] == "hello" and hello["token"] == program.token()
        await phone.close()
        await client.close()

    run(tls_relay, scenario())
    assert KEY not in program.log()


@pytest.mark.parametrize("host, port, message", [
    ("relay.example", None, "not an IP address: relay.example"),
    ("127.0.0.1", "taken", "cannot listen on 127.0.0.1 port {port}: Address already in use"),
    ("192.0.2.1", "0", "cannot listen on 192.0.2.1 port 0: Cannot assign requested address"),
    ("127.0.0.1 --web /no/such/folder", "0", "not a folder: /no/such/folder"),
])
def test_an_address_or_a_folder_it_cannot_use_is_a_clear_error(tmp_path, host, port, message):
    keys = tmp_path / "relay-keys.json"
    keys.write_text(json.dumps({"pc1": KEY}))
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        if port == "taken":
            port = str(taken.getsockname()[1])
        run = subprocess.run([RELAY_BIN, "--keys", str(keys), "--host", *host.split(), "--port", port or "0"],
                             capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", message.format(port=port) + "\n")


@pytest.mark.parametrize("content, reason", [
    (None, "No such file or directory"),
    ("pc1=key", "not a JSON object of PC ids and keys"),
])
def test_a_keys_file_it_cannot_use_is_named_with_the_reason(tmp_path, content, reason):
    keys = tmp_path / "relay-keys.json"
    if content is not None:
        keys.write_text(content)
    run = subprocess.run([RELAY_BIN, "--keys", str(keys), "--host", "127.0.0.1", "--port", "0"],
                         capture_output=True, text=True, timeout=30)
    assert (run.returncode, run.stdout, run.stderr) == (2, "", f"cannot read the keys file {keys}: {reason}\n")


def verifier(token, key=KEY):
    return json.dumps({"type": "verifier", "hmac": hmac.new(key.encode(), token.encode(), hashlib.sha256).hexdigest()})


async def nothing_arrives(ws, seconds=0.5):
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(ws.recv(), seconds)
    return True


def test_a_page_of_the_relay_never_hands_one_pcs_token_to_another(relay):
    # What a picture in a prompt-injected answer makes the phone's page send: home's cookies to evil.
    cookies = "velmora_token_pc1=home-token; velmora_token=home-token"

    async def scenario():
        home, evil = await relay.pc("pc1", KEY), await relay.pc("pc2", OTHER_KEY)
        answer = await phone_get(relay, "/api/image/a/b?pc=pc2", cookie=cookies)
        assert answer.startswith(b"HTTP/1.1 401")
        assert await nothing_arrives(evil)
        asked = asyncio.create_task(phone_get(relay, "/api/image/a/b?pc=pc1", cookie=cookies))
        request = await recv_json(home)
        assert request["token"] == "home-token"
        asked.cancel()

    run(relay, scenario())


@pytest.mark.parametrize("sent, kept", [
    ("image/png", "image/png"),
    ("application/json", "application/json"),
    ("text/html; charset=utf-8", None),
    ("image/svg+xml", None),
])
def test_a_pcs_answer_never_runs_as_a_page_of_the_relay(relay, sent, kept):
    async def scenario():
        main = await relay.pc()
        asked = asyncio.create_task(phone_get(relay, "/api/x?pc=pc1"))
        accepted = await relay.accept((await recv_json(main))["conn"])
        await accepted.send(answer_head(5, content_type=sent))
        await accepted.send(b"<svg>")
        return (await asyncio.wait_for(asked, 30)).split(b"\r\n\r\n")[0].decode()

    head = run(relay, scenario())
    assert "X-Content-Type-Options: nosniff" in head
    assert "Content-Security-Policy: default-src 'none'; sandbox" in head
    if kept:
        assert f"Content-Type: {kept}" in head and "Content-Disposition" not in head
    else:
        assert "Content-Type: application/octet-stream" in head and "Content-Disposition: attachment" in head


def test_with_the_pcs_verifier_the_relay_refuses_strangers_itself(relay):
    async def scenario():
        main = await relay.pc()
        await main.send(verifier("right-token"))
        await asyncio.sleep(0.2)
        # Far more strangers than the PC's phones a minute: none reaches the PC or costs its owner.
        for n in range(40):
            stranger = await relay.phone(token=f"guess-{n}")
            assert await refusal(stranger) == ("error", "auth", 1008)
        anonymous = await relay.open("/phone?id=pc1")
        assert await refusal(anonymous) == ("error", "auth", 1008)
        answers = await asyncio.gather(*(phone_get(relay, "/api/status?pc=pc1", token=t) for t in ["guess", ""] * 50))
        assert all(a.startswith(b"HTTP/1.1 401") for a in answers)
        assert await nothing_arrives(main)
        # The owner's phone and GETs still get through.
        owner = await relay.phone(token="right-token")
        assert (await announced(main))["token"] == "right-token"
        await owner.close()
        asked = asyncio.create_task(phone_get(relay, "/api/status?pc=pc1", token="right-token"))
        assert (await recv_json(main))["type"] == "request"
        asked.cancel()

    run(relay, scenario())


def test_without_a_verifier_only_requests_without_a_token_stop_at_the_relay(relay):
    async def scenario():
        main = await relay.pc()
        answers = await asyncio.gather(*(phone_get(relay, "/api/status?pc=pc1", token="") for _ in range(200)))
        assert all(a.startswith(b"HTTP/1.1 401") for a in answers)
        assert await nothing_arrives(main)
        # A PC that gives no verifier checks tokens itself, as before.
        await relay.phone(token="any")
        assert (await announced(main))["token"] == "any"

    run(relay, scenario())


def test_a_pc_that_declines_sends_the_phone_away_at_once(relay):
    async def scenario():
        main = await relay.pc()
        asked = asyncio.create_task(phone_get(relay, "/api/status?pc=pc1"))
        await main.send(json.dumps({"type": "busy", "conn": (await recv_json(main))["conn"]}))
        answer = await asyncio.wait_for(asked, 5)
        assert answer.startswith(b"HTTP/1.1 503") and "ПК занят".encode() in answer
        phone = await relay.phone()
        await main.send(json.dumps({"type": "busy", "conn": (await announced(main))["conn"]}))
        assert await refusal(phone, timeout=5) == ("error", "busy", 1013)

    run(relay, scenario())
