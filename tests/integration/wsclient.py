"""A small WebSocket client for the tests: JSON messages in, JSON messages and frames out."""
import asyncio
import json

import websockets


class Client:
    def __init__(self, ws):
        self.ws = ws

    @classmethod
    async def open(cls, program, token=None, **kwargs):
        token = program.token() if token is None else token
        ws = await websockets.connect(f"ws://127.0.0.1:{program.port}/ws?token={token}",
                                      max_size=None, **kwargs)
        return cls(ws)

    async def send(self, message):
        await self.ws.send(message if isinstance(message, (str, bytes)) else json.dumps(message))

    async def recv(self, timeout=10):
        data = await asyncio.wait_for(self.ws.recv(), timeout)
        return data if isinstance(data, bytes) else json.loads(data)

    async def recv_type(self, kind, timeout=10):
        """The next JSON message of the type, skipping others (frames included)."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            message = await self.recv(max(0.01, deadline - loop.time()))
            if isinstance(message, dict) and message.get("type") == kind:
                return message

    async def nothing_for(self, seconds):
        """True when no message arrives within the time."""
        try:
            await asyncio.wait_for(self.ws.recv(), seconds)
            return False
        except asyncio.TimeoutError:
            return True

    async def close(self):
        await self.ws.close()


def open_window(program):
    """Sends "open_window" and returns once the program has handled it (messages are handled in order)."""
    async def session():
        client = await Client.open(program)
        await client.recv_type("hello", timeout=30)
        await client.send({"type": "open_window"})
        await client.send({"type": "ping", "req": 1})
        await client.recv_type("pong", timeout=30)
        await client.close()
    asyncio.run(session())
