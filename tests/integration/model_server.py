"""Loopback servers that speak the model APIs' streaming formats: OpenAI Chat Completions
(`ModelServer`) and Gemini's streamGenerateContent (`GeminiServer`).

Each request takes the next scripted turn: a list of text pieces and tool calls. The requests they
received are kept for the tests to look at.
"""
import asyncio
import base64
import json
import threading

from aiohttp import web


def text_turn(*pieces):
    return {"text": list(pieces), "calls": []}


def paused_turn(seconds, *pieces):
    """A text turn that waits `seconds` before answering, or until `release_pauses`."""
    return {"text": list(pieces), "calls": [], "pause": seconds}


def call_turn(name, arguments, call_id="call_1", text=()):
    return {"text": list(text), "calls": [{"id": call_id, "name": name, "arguments": json.dumps(arguments)}]}


def error_turn(status, message):
    """An answer that refuses the request, as OpenAI's API does: {"error": {"message": ...}} with the status."""
    return {"status": status, "error": {"message": message, "type": "rate_limit_exceeded", "code": None}}


def calls_turn(*calls, text=()):
    """A turn of parallel calls, each a (name, arguments) pair."""
    return {"text": list(text), "calls": [{"id": f"call_{index + 1}", "name": name, "arguments": json.dumps(arguments)}
                                          for index, (name, arguments) in enumerate(calls)]}


class _LoopbackApp:
    """An aiohttp application on 127.0.0.1 served by a thread of its own."""

    def __init__(self):
        self.turns = []
        self.requests = []
        self._loop = None
        self._runner = None
        self.port = None
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _routes(self, app):
        raise NotImplementedError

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
        self._routes(app)
        self._runner = web.AppRunner(app)
        self._loop.run_until_complete(self._runner.setup())
        site = web.TCPSite(self._runner, "127.0.0.1", 0)
        self._loop.run_until_complete(site.start())
        self.port = site._server.sockets[0].getsockname()[1]
        self._ready.set()
        self._loop.run_forever()


class ModelServer(_LoopbackApp):
    def __init__(self):
        super().__init__()
        self.delay = 0.0  # seconds between pieces
        self.default_turn = None  # the turn for a request once `turns` is empty: a function of the request
        self._released = None  # ends the pauses of paused turns; made on the server's loop

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def _routes(self, app):
        app.router.add_post("/v1/chat/completions", self._completions)
        app.router.add_get("/v1/models", self._models)

    async def _models(self, request):
        return web.json_response({"object": "list", "data": [{"id": "loopback-1", "object": "model",
                                                              "created": 1, "owned_by": "test"}]})

    def release_pauses(self):
        """Lets every paused turn, waiting or to come, answer at once."""
        def release():
            self._released = self._released or asyncio.Event()
            self._released.set()
        self._loop.call_soon_threadsafe(release)

    async def _completions(self, request):
        body = await request.json()
        self.requests.append(body)
        if self.turns:
            turn = self.turns.pop(0)
        else:
            turn = self.default_turn(body) if self.default_turn else text_turn("(no more turns)")
        if "status" in turn:
            return web.json_response({"error": turn["error"]}, status=turn["status"])
        if turn.get("pause"):
            self._released = self._released or asyncio.Event()
            try:
                await asyncio.wait_for(self._released.wait(), turn["pause"])
            except asyncio.TimeoutError:
                pass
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


MISSING_SIGNATURE = ("Function call is missing a thought_signature in functionCall parts. This is required for tools "
                     "to work correctly, and missing thought_signature may lead to degraded model performance.")


class GeminiServer(_LoopbackApp):
    """Answers as a Gemini 3 model does: the first functionCall part of each answer, and the last part of
    an answer without calls, carry a thought signature, and a request whose current turn (the model
    contents after the last user content with text) has a first functionCall part without its
    signature, or with one this server did not give, is refused with 400."""

    def __init__(self):
        super().__init__()
        self.refused = []  # the messages of the 400 answers
        self._signatures = set()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def _routes(self, app):
        app.router.add_post("/v1beta/models/{call}", self._generate)

    def _new_signature(self):
        signature = base64.b64encode(f"signature-{len(self._signatures) + 1}".encode()).decode()
        self._signatures.add(signature)
        return signature

    def _check_current_turn(self, contents):
        start = 0
        for index, content in enumerate(contents):
            if content.get("role") == "user" and any("text" in part for part in content.get("parts", [])) \
                    and not any("function_response" in part or "functionResponse" in part for part in content["parts"]):
                start = index + 1
        for content in contents[start:]:
            if content.get("role") != "model":
                continue
            calls = [part for part in content.get("parts", []) if "functionCall" in part or "function_call" in part]
            if not calls:
                continue
            signature = calls[0].get("thoughtSignature", calls[0].get("thought_signature"))
            if signature is None:
                return MISSING_SIGNATURE
            if signature not in self._signatures:
                return "Corrupted thought signature."
        return None

    async def _generate(self, request):
        model, _, method = request.match_info["call"].partition(":")
        body = await request.json()
        self.requests.append({"model": model, "method": method, "query": dict(request.query), "body": body})
        problem = self._check_current_turn(body.get("contents", []))
        if problem:
            self.refused.append(problem)
            return web.json_response({"error": {"code": 400, "message": problem, "status": "INVALID_ARGUMENT"}},
                                     status=400)
        turn = self.turns.pop(0) if self.turns else text_turn("(no more turns)")
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
        await response.prepare(request)

        async def answer(parts, finish=None):
            candidate = {"content": {"role": "model", "parts": parts}, "index": 0}
            if finish:
                candidate["finishReason"] = finish
            chunk = {"candidates": [candidate], "modelVersion": model,
                     "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4, "totalTokenCount": 13}}
            await response.write(f"data: {json.dumps(chunk, ensure_ascii=False)}\r\n\r\n".encode())

        for piece in turn["text"]:
            await answer([{"text": piece}])
        calls = [{"functionCall": {"name": call["name"], "args": json.loads(call["arguments"])}} for call in turn["calls"]]
        if calls:
            calls[0]["thoughtSignature"] = self._new_signature()  # parallel calls: only the first is signed
            await answer(calls, "STOP")
        else:
            await answer([{"text": "", "thoughtSignature": self._new_signature()}], "STOP")
        await response.write_eof()
        return response
