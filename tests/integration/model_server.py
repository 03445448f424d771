"""A loopback server that speaks the OpenAI Chat Completions streaming format.

Each request to /v1/chat/completions takes the next scripted turn: a list of text pieces and tool
calls. The requests it received are kept for the tests to look at.
"""
import asyncio
import json
import threading

from aiohttp import web


def text_turn(*pieces):
    return {"text": list(pieces), "calls": []}


def call_turn(name, arguments, call_id="call_1", text=()):
    return {"text": list(text), "calls": [{"id": call_id, "name": name, "arguments": json.dumps(arguments)}]}


class ModelServer:
    def __init__(self):
        self.turns = []
        self.requests = []
        self.delay = 0.0  # seconds between pieces
        self.default_turn = None  # the turn for a request once `turns` is empty: a function of the request
        self._loop = None
        self._runner = None
        self.port = None
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def start(self):
        self._thread.start()
        self._ready.wait(10)
        return self

    def stop(self):
        if self._loop:
            asyncio.run_coroutine_threadsafe(self._runner.cleanup(), self._loop).result(10)
            self._loop.call_soon_threadsafe(self._loop.stop)

    def _serve(self):
        self._loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self._loop)
        app = web.Application()
        app.router.add_post("/v1/chat/completions", self._completions)
        app.router.add_get("/v1/models", self._models)
        self._runner = web.AppRunner(app)
        self._loop.run_until_complete(self._runner.setup())
        site = web.TCPSite(self._runner, "127.0.0.1", 0)
        self._loop.run_until_complete(site.start())
        self.port = site._server.sockets[0].getsockname()[1]
        self._ready.set()
        self._loop.run_forever()

    async def _models(self, request):
        return web.json_response({"object": "list", "data": [{"id": "loopback-1", "object": "model",
                                                              "created": 1, "owned_by": "test"}]})

    async def _completions(self, request):
        body = await request.json()
        self.requests.append(body)
        if self.turns:
            turn = self.turns.pop(0)
        else:
            turn = self.default_turn(body) if self.default_turn else text_turn("(no more turns)")
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await response.prepare(request)

        async def event(delta, finish=None):
            chunk = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": body["model"],
                     "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            await response.write(f"data: {json.dumps(chunk)}\n\n".encode())
            if self.delay:
                await asyncio.sleep(self.delay)

        await event({"role": "assistant", "content": ""})
        for piece in turn["text"]:
            await event({"content": piece})
        for index, call in enumerate(turn["calls"]):
            await event({"tool_calls": [{"index": index, "id": call["id"], "type": "function",
                                         "function": {"name": call["name"], "arguments": ""}}]})
            await event({"tool_calls": [{"index": index, "function": {"arguments": call["arguments"]}}]})
        await event({}, "tool_calls" if turn["calls"] else "stop")
        usage = {"id": "chatcmpl-1", "object": "chat.completion.chunk", "created": 1, "model": body["model"],
                 "choices": [], "usage": {"prompt_tokens": 11, "completion_tokens": 7, "total_tokens": 18}}
        await response.write(f"data: {json.dumps(usage)}\n\n".encode())
        await response.write(b"data: [DONE]\n\n")
        await response.write_eof()
        return response
