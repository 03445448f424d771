"""Internet access through the settings: the quick tunnel with a stand-in cloudflared on PATH, and the
relay client switched on, replaced and dropped by config.set."""
import asyncio
import socket

from wsclient import Client

ADDRESS = "https://quiet-river-42.tunnels.test"


def stand_in(program, lines, code=0, hold=30):
    script = "#!/bin/sh\n" + "".join(f"printf '%s\\n' '{line}' >&2\n" for line in lines)
    script += f"/bin/sleep {hold}\nexit {code}\n"
    path = program.root / "bin" / "cloudflared"
    path.write_text(script)
    path.chmod(0o755)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def states_until(client, kind, last, timeout=10):
    seen = []
    while not seen or seen[-1] != last:
        seen.append((await client.recv_type(kind, timeout))["state"])
    return seen


def test_config_set_starts_and_stops_the_tunnel(running):
    stand_in(running, ["INF starting", "ERROR failed to connect", f"INF |  {ADDRESS}  |"])

    async def scenario():
        client = await Client.open(running)
        hello = await client.recv_type("hello")
        assert hello["tunnel"] == {"type": "tunnel", "state": "stopped", "url": None, "error": ""}
        await client.send({"type": "config.set", "patch": {"access": {"cloudflare": True, "tunnel_domain": "tunnels.test"}}})
        assert await states_until(client, "tunnel", "running") == ["starting", "running"]
        await client.send({"type": "status", "req": 1})
        status = await client.recv_type("status")
        assert status["tunnel"] == {"type": "tunnel", "state": "running", "url": ADDRESS, "error": "ERROR failed to connect"}
        await client.send({"type": "pair", "req": 2})
        assert (await client.recv_type("pair"))["web"].startswith(ADDRESS + "/?token=")
        # Any config.set leaves a running tunnel alone while the flag stays on.
        await client.send({"type": "config.set", "patch": {"server": {"pc_name": "Дом"}}})
        assert await client.recv_type("status")
        assert await client.nothing_for(0.5)
        await client.send({"type": "config.set", "patch": {"access": {"cloudflare": False}}})
        record = await client.recv_type("tunnel")
        assert record["state"] == "stopped" and record["url"] is None
        await client.close()

    asyncio.run(scenario())


def status_through(program, host):
    """The status code of /api/status asked with `host` as the Host header, as cloudflared asks it."""
    with socket.create_connection(("127.0.0.1", program.port), timeout=10) as s:
        s.sendall(f"GET /api/status?token={program.token()} HTTP/1.1\r\nHost: {host}\r\n"
                  "Connection: close\r\n\r\n".encode())
        return s.recv(100).split(b" ")[1].decode()


def test_the_tunnels_public_host_is_served_only_while_it_runs(running):
    stand_in(running, [f"INF |  {ADDRESS}  |"])
    public = ADDRESS.removeprefix("https://")
    assert status_through(running, public) == "421"

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        await client.send({"type": "config.set", "patch": {"access": {"cloudflare": True, "tunnel_domain": "tunnels.test"}}})
        await states_until(client, "tunnel", "running")
        assert status_through(running, public) == "200"
        assert status_through(running, "other-name-1.tunnels.test") == "421"
        await client.send({"type": "config.set", "patch": {"access": {"cloudflare": False}}})
        assert (await client.recv_type("tunnel"))["state"] == "stopped"
        assert status_through(running, public) == "421"
        await client.close()

    asyncio.run(scenario())


def test_unreachable_relay_reconnects_and_settings_replace_or_drop_it(running):
    port = closed_port()

    async def scenario():
        client = await Client.open(running)
        await client.recv_type("hello")
        access = {"relay_url": f"http://127.0.0.1:{port}/", "relay_id": "pc1", "relay_key": "secret-relay-key"}
        await client.send({"type": "config.set", "patch": {"access": access}})
        assert await states_until(client, "relay", "reconnecting") == ["connecting", "reconnecting"]
        await client.send({"type": "status", "req": 1})
        relay = (await client.recv_type("status"))["relay"]
        assert relay["url"] == f"http://127.0.0.1:{port}" and relay["id"] == "pc1" and relay["error"]
        assert "secret-relay-key" not in str(relay)
        # A changed key replaces the client: "stopped" for the old one, "connecting" for the new.
        await client.send({"type": "config.set", "patch": {"access": {"relay_key": "another-key"}}})
        assert await states_until(client, "relay", "connecting") == ["stopped", "connecting"]
        # An empty id drops it.
        await client.send({"type": "config.set", "patch": {"access": {"relay_id": ""}}})
        assert (await client.recv_type("relay"))["state"] in ("stopped", "reconnecting")
        await client.send({"type": "status", "req": 2})
        status = await client.recv_type("status")
        while status.get("req") != 2:  # the status broadcast of config.set comes first, before the drop
            status = await client.recv_type("status")
        assert status["relay"] is None
        await client.close()

    asyncio.run(scenario())
    assert "secret-relay-key" not in running.log()
