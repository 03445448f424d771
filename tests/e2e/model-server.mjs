// A loopback stand-in for an OpenAI-compatible service: Chat Completions streamed as server-sent events
// and the model list. Answers come from a queue the test fills; each request is recorded.
import http from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class ModelServer {
  constructor() {
    this.queue = [];
    this.requests = [];
    this.server = http.createServer((req, res) => this.handle(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}/v1`;
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(resolve));
  }

  // A text answer streamed in pieces, `pause` milliseconds apart. With `hold`, the last piece waits until
  // the returned function is called, so a test can look at an answer that is still coming.
  text(pieces, { pause = 0, hold = false, usage = { prompt_tokens: 1200, completion_tokens: 34 } } = {}) {
    let release = () => {};
    const gate = hold ? new Promise((resolve) => (release = resolve)) : null;
    this.queue.push({ pieces, pause, usage, gate });
    return release;
  }

  // One tool call, its arguments split into two pieces as the service does.
  toolCall(name, args) {
    this.queue.push({ call: { name, args: JSON.stringify(args) } });
  }

  async handle(req, res) {
    let body = '';
    for await (const part of req) body += part;
    if (req.method === 'GET' && req.url.endsWith('/models')) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: ['loopback-model', 'loopback-large'].map((id) => ({ id, object: 'model', created: 1, owned_by: 'test' })) }));
      return;
    }
    if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'not found', type: 'invalid_request_error', param: null, code: null } }));
      return;
    }
    const request = JSON.parse(body);
    this.requests.push({ headers: req.headers, body: request });
    const isTest = JSON.stringify(request.messages?.[0] ?? '').includes('Reply with exactly: OK');
    const answer = isTest ? { pieces: ['OK'], pause: 0 } : this.queue.shift() ?? { pieces: ['Готово.'], pause: 0 };
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    const chunk = (delta, finish = null, extra = {}) =>
      res.write(
        `data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', created: 1, model: request.model, choices: [{ index: 0, delta, finish_reason: finish }], usage: null, ...extra })}\n\n`,
      );
    if (answer.call) {
      const id = 'call_' + Math.random().toString(16).slice(2, 14);
      const half = Math.ceil(answer.call.args.length / 2);
      chunk({ role: 'assistant', tool_calls: [{ index: 0, id, type: 'function', function: { name: answer.call.name, arguments: '' } }] });
      chunk({ tool_calls: [{ index: 0, function: { arguments: answer.call.args.slice(0, half) } }] });
      chunk({ tool_calls: [{ index: 0, function: { arguments: answer.call.args.slice(half) } }] });
      chunk({}, 'tool_calls');
    } else {
      chunk({ role: 'assistant', content: '' });
      for (const [i, piece] of answer.pieces.entries()) {
        if (answer.pause) await sleep(answer.pause);
        if (answer.gate && i === answer.pieces.length - 1) await answer.gate;
        chunk({ content: piece });
      }
      chunk({}, 'stop');
    }
    const usage = answer.usage ?? { prompt_tokens: 10, completion_tokens: 2 };
    res.write(`data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', created: 1, model: request.model, choices: [], usage: { ...usage, total_tokens: usage.prompt_tokens + usage.completion_tokens } })}\n\n`);
    res.end('data: [DONE]\n\n');
  }
}
