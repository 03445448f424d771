"""The HTTP routes, the token rules and the WebSocket protocol of the real program."""
import asyncio
import base64
import json
import socket
import time
import urllib.error
import urllib.request

import pytest
import websockets

from conftest import eventually
from wsclient import Client

pytestmark = pytest.mark.windows


@pytest.fixture
def web(tmp_path):
    folder = tmp_path / "web"
    (folder / "sub").mkdir(parents=True)
    (folder / "index.html").write_text("<!doctype html><title>Velmora</title>")
    (folder / "app.js").write_text("console.log(1)")
    (folder / "sub" / "style.css").write_text("body{}")
    (tmp_path / "secret.txt").write_text("outside")
    return folder


def get(program, path, headers=None, method="GET"):
    request = urllib.request.Request(program.url(path), headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def test_token_sources(server):
    token = server.token()
    cases = [
        ("/api/status?token=" + token, {}, 200),
        ("/api/status", {"Authorization": "Bearer " + token}, 200),
        ("/api/status", {"Cookie": "velmora_token=" + token}, 200),
        ("/api/status", {}, 401),
        ("/api/status?token=wrong", {"Authorization": "Bearer " + token}, 401),
        ("/api/qr", {}, 401),
        ("/api/image/a/b", {}, 401),
        ("/api/screenshot.jpg", {}, 401),
    ]
    for path, headers, code in cases:
        status, answer_headers, _ = get(server, path, headers)
        assert status == code, (path, headers)
        assert answer_headers["Access-Control-Allow-Origin"] == "*"
        assert answer_headers["Access-Control-Allow-Headers"] == "Authorization, Content-Type"


def test_static_files_stay_inside_the_web_folder(server):
    for path in ("/", "/index.html"):
        status, headers, body = get(server, path)
        assert status == 200 and b"Velmora" in body and headers["Cache-Control"] == "no-cache"
    status, headers, _ = get(server, "/app.js")
    assert status == 200 and headers["Content-Type"] == "application/javascript"
    assert get(server, "/sub/style.css")[0] == 200
    for path in ("/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt", "/sub\\..\\..\\secret.txt",
                 "/sub", "/sub/", "/api/nothing", "/missing.js",
                 # a NUL or a line break would end or change the name the system opens
                 "/index.html%00.js", "/app.js%00.html", "/app.js%0a", "/api/%2e%2e/index.html"):
        assert get(server, path)[0] == 404, path


def test_methods(server):
    status, headers, body = get(server, "/app.js", method="HEAD")
    assert status == 200 and body == b"" and headers["Content-Length"] == str(len("console.log(1)"))
    assert get(server, "/", method="POST")[0] == 405
    assert get(server, "/api/status?token=" + server.token(), method="DELETE")[0] == 405


# The route a second start asks for the window with: POST only, with the token. Headless, the program
# has no window and opens its web client in the browser instead.
@pytest.mark.parametrize("method, token, status, opened", [
    ("POST", True, 200, 1),
    ("POST", False, 401, 0),
    ("GET", True, 405, 0),
])
def test_the_window_route(server, method, token, status, opened):
    path = "/api/window" + (f"?token={server.token()}" if token else "")
    assert get(server, path, method=method)[0] == status
    if opened:
        assert eventually(lambda: len(server.opened_urls()) == opened)
    time.sleep(0.5)
    assert len(server.opened_urls()) == opened


def test_screenshot_with_a_bad_width_fails_cleanly(server):
    assert get(server, f"/api/screenshot.jpg?token={server.token()}&width=abc")[0] == 500
    assert get(server, f"/api/status?token={server.token()}")[0] == 200


def run(coroutine):
    return asyncio.run(coroutine)


def test_hello_record(server):
    async def body():
        first = await Client.open(server)
        hello = await first.recv()
        assert list(hello)[:4] == ["type", "pc_name", "version", "port"]
        assert hello["type"] == "hello" and hello["clients"] == 1
        assert list(hello)[-4:] == ["config", "sessions", "approvals", "tools"]
        assert hello["config"]["server"]["token"] == server.token()
        assert hello["config"]["providers"]["openai"]["api_key"] == ""
        assert hello["approvals"] == []
        second = await Client.open(server)
        assert (await second.recv())["clients"] == 2
        await second.send({"type": "status", "req": "s"})
        status = await second.recv()
        assert status["type"] == "status" and status["clients"] == 2 and list(status)[-1] == "req"
        await first.close()
        await second.close()
    run(body())


def test_wrong_token_is_refused_without_joining(server):
    async def body():
        refused = await Client.open(server, token="nope")
        assert await refused.recv() == {"type": "error", "code": "auth", "message": "Неверный токен"}
        with pytest.raises(websockets.ConnectionClosed):
            await refused.recv()
        assert refused.ws.close_code == 1000
        watcher = await Client.open(server)
        assert (await watcher.recv())["clients"] == 1
        await watcher.close()
    run(body())


def test_cookie_admits_only_pages_of_this_server(server):
    async def body():
        cookie = {"Cookie": "velmora_token=" + server.token()}
        url = f"ws://127.0.0.1:{server.port}/ws"
        async with websockets.connect(url, extra_headers=cookie, origin=f"http://127.0.0.1:{server.port}") as ws:
            assert json.loads(await ws.recv())["type"] == "hello"
        async with websockets.connect(url, extra_headers=cookie, origin="https://evil.example") as ws:
            assert json.loads(await ws.recv())["code"] == "auth"
    run(body())


def test_replies_carry_req_last_and_bad_messages_keep_the_connection(server):
    async def body():
        client = await Client.open(server)
        await client.recv()
        await client.send({"type": "ping", "req": 7})
        pong = await client.recv()
        assert pong["type"] == "pong" and list(pong)[-1] == "req" and pong["req"] == 7
        await client.send({"type": "ping", "req": None})
        assert "req" not in await client.recv()
        await client.send("not json")
        await client.send("[1, 2]")
        await client.send(b"\x00binary")
        assert await client.nothing_for(0.3)
        await client.send({"type": "wiggle", "req": 1})
        assert await client.recv() == {"type": "error", "message": "неизвестный тип сообщения: wiggle", "req": 1}
        await client.send({"type": "input", "action": "click", "y": 5})  # no "x": the handler fails
        failure = await client.recv()
        assert failure["type"] == "error" and failure["req"] is None and "x" in failure["message"]
        await client.send({"type": "ping"})
        assert (await client.recv())["type"] == "pong"
        await client.close()
    run(body())
    assert "ERROR velmora.server: ws message failed" in server.log()


def test_sessions_and_chat_refusals(server):
    async def body():
        a = await Client.open(server)
        b = await Client.open(server)
        await a.recv(), await b.recv()
        await a.send({"type": "session.new", "req": 1})
        created = await a.recv_type("session.created")
        sid = created["session"]
        assert created["req"] == 1 and len(sid) == 12
        broadcast = await b.recv_type("sessions")
        assert "req" not in broadcast and broadcast["list"][0]["id"] == sid
        await a.send({"type": "chat", "session": sid, "text": "   "})
        assert (await a.recv_type("error"))["message"] == "Пустое сообщение"
        await a.send({"type": "session.rename", "session": sid, "title": "Т" * 100})
        renamed = await b.recv_type("sessions")
        assert renamed["list"][0]["title"] == "Т" * 80
        await a.send({"type": "session.rename", "session": "000000000000", "title": "x"})
        assert await b.nothing_for(0.3)
        await a.send({"type": "session.history", "session": sid})
        history = await a.recv_type("history")
        assert history["session"] == sid and history["events"] == []
        await a.send({"type": "session.delete", "session": sid})
        assert all(s["id"] != sid for s in (await b.recv_type("sessions"))["list"])
        await a.close(), await b.close()
    run(body())


def test_a_renamed_title_loses_control_and_direction_characters(server):
    async def body():
        a = await Client.open(server)
        await a.recv()
        await a.send({"type": "session.new"})
        sid = (await a.recv_type("session.created"))["session"]
        await a.recv_type("sessions")
        await a.send({"type": "session.rename", "session": sid,
                      "title": "\u202egnp.exe\r\nline\x1b[31m\x00\x7f\u0085\u2066end\u2069"})
        listed = (await a.recv_type("sessions"))["list"][0]
        assert listed["id"] == sid and listed["title"] == "gnp.exe  line[31m end"
        stored = json.loads((server.home / "sessions" / f"{sid}.json").read_text(encoding="utf-8"))
        assert stored["title"] == listed["title"]
        await a.close()
    run(body())


def test_chat_without_a_key_ends_the_run_with_the_message(server):
    image = base64.b64encode(b"\xff\xd8\xff fake jpeg").decode()

    async def body():
        client = await Client.open(server)
        await client.recv()
        await client.send({"type": "chat", "text": "привет", "images": [{"data": image}], "req": "c"})
        sid, kinds, user = None, [], None
        while not kinds or kinds[-1] != "run.end":  # the run's events may come before the reply
            message = await client.recv()
            if message["type"] == "chat.accepted":
                sid = message["session"]
                assert message["req"] == "c"
            if message["type"] != "event":
                continue
            kinds.append(message["event"]["kind"])
            if kinds[-1] == "user":
                user = message["event"]
            if kinds[-1] == "error":
                assert message["event"]["text"].startswith("Не задан ключ API для «OpenAI (ChatGPT)»")
        assert kinds == ["user", "run.start", "error", "run.end"]
        sid = sid or (await client.recv_type("chat.accepted"))["session"]
        assert message["session"] == sid
        iid = user["images"][0]
        status, headers, data = get(server, f"/api/image/{sid}/{iid}?token={server.token()}")
        assert status == 200 and data == b"\xff\xd8\xff fake jpeg" and headers["Content-Type"] == "image/jpeg"
        assert headers["Cache-Control"] == "private, max-age=86400"
        await client.send({"type": "session.delete", "session": sid})
        await client.recv_type("sessions")
        assert get(server, f"/api/image/{sid}/{iid}?token={server.token()}")[0] == 404
        await client.close()
    run(body())


def screenshot_session(sid, pictures):
    """A session file of tool calls that each took a screenshot, the pictures given as bytes."""
    events, images = [], {}
    for i, picture in enumerate(pictures):
        iid = f"img{i:04d}"
        images[iid] = base64.b64encode(picture).decode()
        events.append({"id": f"ev{i:04d}", "t": 1.0 + i, "kind": "tool.result", "call": f"call{i}", "name": "screenshot",
                       "text": "Снимок экрана", "is_error": False, "images": [iid], "ms": 40})
    return {"id": sid, "title": "Снимки", "created": 1.0, "updated": 2.0, "history": [], "events": events,
            "images": images, "usage": {"input": 0, "output": 0}}


def test_history_without_images_leaves_the_pictures_to_the_image_route(program):
    sid = "0123456789ab"
    pictures = [b"\xff\xd8\xff picture %d" % i for i in range(3)]
    (program.home / "sessions").mkdir(parents=True)
    (program.home / "sessions" / f"{sid}.json").write_text(json.dumps(screenshot_session(sid, pictures)), encoding="utf-8")
    program.use_free_port()
    program.start()
    program.wait_ready()

    async def history(asked):
        client = await Client.open(program)
        await client.recv()
        await client.send({"type": "session.history", "session": sid, **asked})
        view = await client.recv_type("history")
        await client.close()
        return view

    everything = {iid: base64.b64encode(p).decode() for iid, p in zip(("img0000", "img0001", "img0002"), pictures)}
    for asked, images in [({}, everything), ({"images": True}, everything), ({"images": False}, {})]:
        view = asyncio.run(history(asked))
        assert view["images"] == images, asked
        assert [e["images"] for e in view["events"]] == [[iid] for iid in everything]
    for iid, picture in zip(everything, pictures):
        status, headers, data = get(program, f"/api/image/{sid}/{iid}?token={program.token()}")
        assert status == 200 and data == picture and headers["Cache-Control"] == "private, max-age=86400"


def test_config_set_and_token_regenerate(server):
    async def body():
        a = await Client.open(server)
        b = await Client.open(server)
        await a.recv(), await b.recv()
        await a.send({"type": "config.set", "patch": {"agent": {"max_steps": 5}}})
        update = await b.recv_type("config")
        assert update["note"] == "" and update["config"]["agent"]["max_steps"] == 5
        await b.recv_type("status")
        await a.send({"type": "config.set", "patch": {"server": {"port": server.port + 1}}})
        assert (await b.recv_type("config"))["note"] == "Порт изменится после перезапуска программы."
        assert (await b.recv_type("status"))["port"] == server.port + 1
        await a.send({"type": "config.set", "patch": "nonsense", "req": 3})
        failure = await a.recv_type("error")
        assert failure["req"] == 3
        old = server.token()
        await a.send({"type": "token.regenerate", "req": "t"})
        new = (await a.recv_type("token"))["token"]
        assert new != old and len(new) == 32
        assert (await b.recv_type("status"))["token"] == new
        await b.send({"type": "ping"})
        assert (await b.recv_type("pong"))
        refused = await Client.open(server, token=old)
        assert (await refused.recv())["code"] == "auth"
        admitted = await Client.open(server, token=new)
        assert (await admitted.recv())["type"] == "hello"
        await a.close(), await b.close(), await admitted.close()
    run(body())
    assert server.config()["agent"]["max_steps"] == 5


def test_pairing_link_and_qr(server):
    # A listener on loopback offers no local address: the link carries the relay (set up, if not
    # reachable here), the only way in from a phone.
    relay_url = f"http://127.0.0.1:{closed_port()}"

    async def body():
        client = await Client.open(server)
        await client.recv()
        await client.send({"type": "config.set", "patch": {"access": {"relay_url": relay_url, "relay_id": "pc1", "relay_key": "k"}}})
        await client.send({"type": "pair"})
        pair = await client.recv_type("pair")
        await client.close()
        return pair
    pair = run(body())
    assert pair["app"].startswith("velmora://pair?d=")
    payload = json.loads(base64.urlsafe_b64decode(pair["app"].split("d=", 1)[1]).decode("utf-8"))
    assert list(payload) == ["velmora", "name", "urls", "token", "relay"]
    assert payload["velmora"] == 1 and payload["token"] == server.token()
    assert payload["urls"] == [] and payload["relay"] == {"url": relay_url, "id": "pc1"}
    assert "web" not in pair
    status, headers, png = get(server, f"/api/qr?token={server.token()}&kind=xyz")
    assert status == 200 and headers["Content-Type"] == "image/png" and png.startswith(b"\x89PNG")
    import io
    import subprocess
    from PIL import Image
    image = Image.open(io.BytesIO(png))
    assert image.size[0] == image.size[1] and image.size[0] % 8 == 0
    decoded = subprocess.run(["zbarimg", "-q", "--raw", "-"], input=png, capture_output=True).stdout
    assert decoded.decode().strip() == pair["app"]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_quick_actions(server):
    async def body():
        client = await Client.open(server)
        await client.recv()
        for message, expected in [
            ({"type": "quick", "req": 1}, {"type": "quick.result", "action": "", "ok": False,
                                            "text": "неизвестное действие", "req": 1}),
            ({"type": "quick", "action": "dance"}, {"type": "quick.result", "action": "dance", "ok": False,
                                                     "text": "неизвестное действие"}),
        ]:
            await client.send(message)
            assert await client.recv() == expected
        await client.send({"type": "quick", "action": "volume_set", "value": "abc", "req": 2})
        failure = await client.recv()
        assert failure["type"] == "error" and failure["req"] == 2
        await client.close()
    run(body())
