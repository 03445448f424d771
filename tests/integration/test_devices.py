"""The connected devices and pairing that offers only what listens: the pairing payloads of a listener
on loopback alone, the listener following its host without a restart, the list of clients with what
the program knows of each, and ending one connection or all the others with a new token."""
import asyncio
import base64
import json
import urllib.error
import urllib.request

import pytest
import websockets

from test_access import ADDRESS, stand_in, states_until
from test_relay import KEY, connect_relay, relay  # noqa: F401 (the relay fixture)
from wsclient import Client

PHONE_AGENT = ("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/126.0.0.0 Mobile Safari/537.36")
DESKTOP_AGENT = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"
APP_AGENT = "okhttp/4.12.0"
IPHONE_AGENT = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                "Version/17.5 Mobile/15E148 Safari/604.1")


def status_code(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def app_link_payload(link):
    return json.loads(base64.urlsafe_b64decode(link.split("d=", 1)[1]).decode("utf-8"))


async def start_tunnel(client, program, relay_port):
    stand_in(program, [f"INF |  {ADDRESS}  |"])
    await client.send({"type": "config.set", "patch": {"access": {"cloudflare": True, "tunnel_domain": "tunnels.test"}}})
    await states_until(client, "tunnel", "running")


async def start_relay(client, program, relay_port):
    await connect_relay(client, relay_port)


async def nothing(client, program, relay_port):
    pass


# What a listener on 127.0.0.1 offers: never a local address; the tunnel's and the relay's while they run.
@pytest.mark.parametrize("setup, kinds, urls", [
    (nothing, set(), None),
    (start_tunnel, {"app", "web"}, ["wss://" + ADDRESS.removeprefix("https://")]),
    (start_relay, {"app", "relay"}, []),
])
def test_a_loopback_listener_offers_no_local_address(running, relay, setup, kinds, urls):  # noqa: F811
    _, relay_port, _ = relay

    async def scenario():
        client = await Client.open(running)
        hello = await client.recv_type("hello")
        assert (hello["ips"], hello["local_only"]) == ([], True)
        await setup(client, running, relay_port)
        await client.send({"type": "pair", "req": 1})
        pair = await client.recv_type("pair")
        await client.close()
        return pair

    pair = asyncio.run(scenario())
    assert set(pair) - {"type", "req"} == kinds
    if urls is not None:
        assert app_link_payload(pair["app"])["urls"] == urls
    if "web" in kinds:
        assert pair["web"] == f"{ADDRESS}/?token={running.token()}"
    # A code that would lead nowhere is not drawn either.
    for kind in ("app", "web", "apk"):
        expected = 200 if kind in kinds or (kind == "apk" and "web" in kinds) else 409
        assert status_code(running.url(f"/api/qr?token={running.token()}&kind={kind}")) == expected, kind


def test_the_listener_follows_its_host_without_a_restart(running):
    def status_at(host):
        try:
            return status_code(f"http://{host}:{running.port}/api/status?token={running.token()}")
        except urllib.error.URLError:
            return "refused"

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        await client.send({"type": "config.set", "patch": {"server": {"host": "127.0.0.2"}}})
        assert (await client.recv_type("config"))["note"] == ""
        assert (status_at("127.0.0.2"), status_at("127.0.0.1")) == (200, "refused")
        # The connection made on the old address goes on.
        await client.send({"type": "ping", "req": 1})
        assert await client.recv_type("pong")

        # An address this machine does not have leaves the listener and the setting as they were.
        await client.send({"type": "config.set", "patch": {"server": {"host": "203.0.113.7", "pc_name": "Дом"}}})
        update = await client.recv_type("config")
        assert update["note"] == ("не удалось слушать адрес «203.0.113.7»: Cannot assign requested address. "
                                  "Адрес прослушивания остался прежним.")
        assert (update["config"]["server"]["host"], update["config"]["server"]["pc_name"]) == ("127.0.0.2", "Дом")
        assert status_at("127.0.0.2") == 200
        await client.close()

    asyncio.run(scenario())
    assert running.config()["server"]["host"] == "127.0.0.2"


async def open_as(program, agent, name=None, token=None, headers=None):
    client = await Client.open(program, token=token, extra_headers={"User-Agent": agent, **(headers or {})})
    await client.recv_type("hello")
    if name:
        await client.send({"type": "hello", "name": name})
    return client


async def listed(client):
    await client.send({"type": "clients.list", "req": "l"})
    while True:
        message = await client.recv_type("clients")
        if message.get("req") == "l":
            return message["list"]


async def update_until(client, check):
    """The list sent again to a watcher, once it is as `check` wants (an earlier change may come first)."""
    while True:
        listed_now = (await client.recv_type("clients"))["list"]
        if check(listed_now):
            return listed_now


def test_the_list_of_clients_tells_each_one_and_follows_changes(running, relay):  # noqa: F811
    _, relay_port, _ = relay

    async def scenario():
        owner = await open_as(running, DESKTOP_AGENT)
        await connect_relay(owner, relay_port)
        await start_tunnel(owner, running, relay_port)
        phone = await open_as(running, PHONE_AGENT)
        # The tunnel's report of a visitor's address counts only for requests to the tunnel's host.
        app = await open_as(running, APP_AGENT, name="Pixel 8\u202e (приложение)", headers={"CF-Connecting-IP": "198.51.100.99"})
        relayed = await websockets.connect(f"ws://127.0.0.1:{relay_port}/phone?id=pc1&token={running.token()}",
                                           extra_headers={"User-Agent": PHONE_AGENT})
        await asyncio.wait_for(relayed.recv(), 10)  # its hello
        tunnel_host = ADDRESS.removeprefix("https://")
        visitor = await websockets.connect(f"ws://{tunnel_host}:{running.port}/ws?token={running.token()}",
                                           host="127.0.0.1", port=running.port,
                                           extra_headers={"User-Agent": IPHONE_AGENT, "CF-Connecting-IP": "198.51.100.23"})
        await asyncio.wait_for(visitor.recv(), 10)  # its hello
        await app.send({"type": "ping", "req": 1})
        await app.recv_type("pong")
        before = await listed(owner)
        facts = [(c["name"], c["kind"], c["address"], c["this"]) for c in before]
        assert facts == [
            ("Firefox · Linux", "browser", "127.0.0.1", True),
            ("Chrome · Android", "phone", "127.0.0.1", False),
            ("Pixel 8 (приложение)", "app", "127.0.0.1", False),
            ("Chrome · Android", "relay", "127.0.0.1 через ретранслятор", False),
            ("Safari · iPhone", "phone", "198.51.100.23", False),
        ]
        assert [c["since"] for c in before] == sorted(c["since"] for c in before)
        assert len({c["id"] for c in before}) == 5
        # A message counts as activity; the keep-alive ping does not.
        phone_id = before[1]["id"]
        await phone.send({"type": "ping", "req": 2})
        await phone.recv_type("pong")
        pinged = {c["id"]: c for c in await listed(owner)}[phone_id]
        assert pinged["last_active"] == pinged["since"]
        await phone.send({"type": "status", "req": 3})
        await phone.recv_type("status")
        active = {c["id"]: c for c in await listed(phone)}[phone_id]
        assert active["this"] and active["last_active"] > active["since"]

        # Whoever asked for the list gets it again as clients come and go.
        await app.close()
        await update_until(owner, lambda now: [c["kind"] for c in now] == ["browser", "phone", "relay", "phone"])
        await visitor.close()
        await relayed.close()
        await phone.close()
        await owner.close()

    asyncio.run(scenario())


def test_dropping_one_client_and_all_others_with_a_new_token(running):
    async def scenario():
        owner = await open_as(running, DESKTOP_AGENT)
        phone = await open_as(running, PHONE_AGENT)
        other = await open_as(running, APP_AGENT)
        ids = [c["id"] for c in await listed(owner)]

        # The asker's own connection and one that is not there are refused with their reasons.
        for id_, reason in [(ids[0], "это подключение нельзя отключить отсюда"), ("c999999", "нет подключения «c999999»")]:
            await owner.send({"type": "clients.drop", "id": id_, "req": "d"})
            assert (await owner.recv_type("error"))["message"] == f"invalid_argument: {reason}"

        # One client is told why, then its connection ends; the others stay.
        await owner.send({"type": "clients.drop", "id": ids[1], "req": "d"})
        assert (await owner.recv_type("clients.dropped"))["id"] == ids[1]
        notice = await phone.recv_type("error")
        assert notice == {"type": "error", "code": "dropped", "message": "Это устройство отключено на ПК"}
        with pytest.raises(websockets.ConnectionClosed):
            await phone.recv(10)
        await update_until(owner, lambda now: [c["id"] for c in now] == [ids[0], ids[2]])

        # All the others: told that the token changed, before anything carries the new one to them.
        old = running.token()
        await owner.send({"type": "clients.drop_all", "req": "a"})
        new = (await owner.recv_type("token"))["token"]
        assert new != old and running.token() == new
        assert await other.recv() == {"type": "error", "code": "auth", "message": "Токен сменён на ПК"}
        with pytest.raises(websockets.ConnectionClosed):
            await other.recv(10)
        assert (await owner.recv_type("status"))["token"] == new
        await owner.send({"type": "ping", "req": "p"})
        assert await owner.recv_type("pong")

        # The old token admits nobody any more.
        comeback = await Client.open(running, token=old)
        assert (await comeback.recv())["code"] == "auth"
        assert status_code(running.url(f"/api/status?token={old}")) == 401
        assert [c["id"] for c in await listed(owner)] == [ids[0]]
        await owner.close()

    asyncio.run(scenario())
