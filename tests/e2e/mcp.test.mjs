// The program's tools over the Model Context Protocol, seen by the official TypeScript SDK's client over
// both transports (Streamable HTTP at /mcp, and `velmora --mcp` on standard input and output), with the
// owner's approvals and stop from a WebSocket client, and the MCP chat in the web client.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, realpathSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { BIN, DESKTOP, Program, launchBrowser, repo } from './harness.mjs';

const require = createRequire(join(repo, 'web/package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const Ajv = require('ajv');

const TRANSPORTS = ['http', 'stdio'];
const CLIENT = { name: 'mcp-test', version: '1.2.3' };

let program;

before(async () => {
  program = new Program();
  await program.configure(null, { agent: { safety_mode: 'ask' }, mcp: { enabled: true } });
  await program.start();
});

after(async () => {
  await program?.dispose();
});

async function connect(kind, { token = program.mcpToken, name = CLIENT.name } = {}) {
  const client = new Client({ ...CLIENT, name });
  const transport =
    kind === 'http'
      ? new StreamableHTTPClientTransport(new URL(program.url('/mcp')), { requestInit: { headers: { Authorization: `Bearer ${token}` } } })
      : new StdioClientTransport({ command: BIN, args: ['--mcp'], env: program.env, stderr: 'pipe' });
  await client.connect(transport);
  return client;
}

// A WebSocket client of the program, as a phone or the window is: every message it gets, in order.
async function owner() {
  const ws = new WebSocket(program.url(`/ws?token=${program.token}`).replace('http:', 'ws:'));
  const messages = [];
  const waiting = new Set();
  ws.addEventListener('message', (e) => {
    messages.push(JSON.parse(e.data));
    for (const w of waiting) w();
  });
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve, { once: true });
    ws.addEventListener('error', reject, { once: true });
  });
  const next = (predicate, from = 0) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = messages.slice(from).find(predicate);
        if (found) {
          waiting.delete(check);
          clearTimeout(timer);
          resolve(found);
        }
      };
      const timer = setTimeout(() => {
        waiting.delete(check);
        reject(new Error('no such message: ' + JSON.stringify(messages.slice(from).map((m) => m.event?.kind ?? m.type))));
      }, 20_000);
      waiting.add(check);
      check();
    });
  return { ws, messages, next, send: (m) => ws.send(JSON.stringify(m)) };
}

const approvalRequest = (m) => m.type === 'event' && m.event.kind === 'approval.request';

// The width and height in a JPEG's start-of-frame segment.
function jpegSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8], 'a JPEG');
  for (let at = 2; at < bytes.length; ) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  throw new Error('no frame header');
}

test('both transports: initialize, the 29 tools with valid schemas, a screenshot, a safe call and a tool error', async (t) => {
  const { ws, next } = await owner();
  t.after(() => ws.close());
  const hello = await next((m) => m.type === 'hello');
  for (const kind of TRANSPORTS) {
    const client = await connect(kind);
    try {
      assert.equal(client.getServerVersion().name, 'velmora', kind);
      assert.match(client.getInstructions(), /approval/);

      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name), Object.keys(hello.tools), kind);
      assert.equal(tools.length, 29);
      const ajv = new Ajv({ strict: true });
      for (const tool of tools) {
        assert.ok(tool.description.length > 20, tool.name);
        assert.equal(tool.inputSchema.type, 'object');
        ajv.compile(tool.inputSchema); // throws for a schema that is not valid JSON Schema
      }

      const shot = await client.callTool({ name: 'screenshot', arguments: { grid: false, max_width: hello.screen[0] } });
      assert.equal(shot.isError, false);
      const image = shot.content.find((c) => c.type === 'image');
      assert.equal(image.mimeType, 'image/jpeg');
      assert.deepEqual(jpegSize(Buffer.from(image.data, 'base64')), hello.screen, kind);
      assert.match(shot.content[0].text, /screen/i);

      const listing = await client.callTool({ name: 'list_dir', arguments: { path: program.home } });
      assert.equal(listing.isError, false);
      assert.match(listing.content[0].text, /config\.json/);

      const wrong = await client.callTool({ name: 'mouse_click', arguments: { x: 1 } });
      assert.equal(wrong.isError, true);
      assert.match(wrong.content[0].text, /^Неверные аргументы для mouse_click/);

      await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown tool: no_such_tool/);
    } finally {
      await client.close();
    }
  }
});

test('a dangerous command waits for the owner: allowed it runs, declined the caller gets an error', async (t) => {
  const { ws, messages, next, send } = await owner();
  t.after(() => ws.close());
  for (const kind of TRANSPORTS) {
    const client = await connect(kind);
    try {
      for (const allow of [true, false]) {
        const file = join(program.root, `${kind}-${allow}.txt`);
        writeFileSync(file, 'x');
        const from = messages.length;
        const call = client.callTool({ name: 'run_cmd', arguments: { command: `rm -f '${file}' && echo removed` } });
        const request = await next(approvalRequest, from);
        assert.equal(request.event.name, 'run_cmd');
        assert.match(request.event.reason, /удаление файлов/);
        const pending = await next((m) => m.type === 'event' && m.event.kind === 'tool.call', from);
        assert.deepEqual(pending.event.external, CLIENT, 'the call carries its agent');
        send({ type: 'approve', id: request.event.approval, allow });
        const result = await call;
        if (allow) {
          assert.equal(result.isError, false, kind);
          assert.match(result.content[0].text, /removed/);
          assert.ok(!existsSync(file));
        } else {
          assert.equal(result.isError, true, kind);
          assert.match(result.content[0].text, /owner of this PC DECLINED/);
          assert.ok(existsSync(file));
        }
      }
    } finally {
      await client.close();
    }
  }
});

test("the owner's stop ends the pending call and every later one until the client reconnects", async (t) => {
  const { ws, messages, next, send } = await owner();
  t.after(() => ws.close());
  const client = await connect('http', { name: 'stopped-agent' });
  t.after(() => client.close());
  const from = messages.length;
  const call = client.callTool({ name: 'run_cmd', arguments: { command: 'rm -f /nonexistent-velmora-file' } });
  const request = await next(approvalRequest, from);
  send({ type: 'stop', session: request.session });
  const stopped = await call;
  assert.equal(stopped.isError, true);
  assert.match(stopped.content[0].text, /stopped this agent/);
  await next((m) => m.type === 'event' && m.session === request.session && m.event.kind === 'run.end', from);

  const later = await client.callTool({ name: 'list_dir', arguments: { path: program.home } });
  assert.equal(later.isError, true);
  assert.match(later.content[0].text, /until the MCP client reconnects/);

  const again = await connect('http', { name: 'stopped-agent' });
  t.after(() => again.close());
  assert.equal((await again.callTool({ name: 'list_dir', arguments: { path: program.home } })).isError, false);
});

test('the bridge opens a new session by itself when the program restarts under it', async (t) => {
  const client = await connect('stdio', { name: 'patient-agent' });
  t.after(() => client.close());
  const list = () => client.callTool({ name: 'list_dir', arguments: { path: program.home } });
  assert.equal((await list()).isError, false);
  await program.stop();
  await program.start();
  assert.equal((await list()).isError, false);
});

// The bridge as a process: its status and error stream.
function bridge(env, input = '') {
  return new Promise((resolve) => {
    const proc = spawn(BIN, ['--mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => (stdout += d));
    proc.stderr.on('data', (d) => (stderr += d));
    proc.on('exit', (code) => resolve({ code, stdout, stderr }));
    proc.stdin.end(input);
  });
}

test('refusals: a wrong or missing token, requests outside the protocol, MCP turned off, no running program', async () => {
  await assert.rejects(connect('http', { token: 'wrong' }), /Unauthorized/);
  await assert.rejects(connect('http', { token: program.token }), /Unauthorized/); // the access token opens only the owner's doors
  const initialize = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: CLIENT } };
  const post = (body, headers = {}) =>
    fetch(program.url('/mcp'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', Authorization: `Bearer ${program.mcpToken}`, ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
  const opened = await post(initialize);
  assert.equal(opened.status, 200);
  const sid = opened.headers.get('mcp-session-id');
  assert.ok(sid);
  assert.equal((await opened.json()).result.protocolVersion, '2025-06-18');
  const list = { jsonrpc: '2.0', id: 2, method: 'tools/list' };
  const cases = [
    ['no token', () => post(initialize, { Authorization: '' }), 401],
    ['another site', () => post(initialize, { Origin: 'http://evil.example' }), 403],
    ['GET offers no stream', () => fetch(program.url('/mcp'), { headers: { Authorization: `Bearer ${program.mcpToken}` } }), 405],
    ['not JSON', () => post('{nope'), 400],
    ['no session', () => post(list), 400],
    ['unknown session', () => post(list, { 'Mcp-Session-Id': 'nope' }), 404],
    ['unknown protocol revision', () => post(list, { 'Mcp-Session-Id': sid, 'MCP-Protocol-Version': '1999-01-01' }), 400],
    ['a notification', () => post({ jsonrpc: '2.0', method: 'notifications/initialized' }, { 'Mcp-Session-Id': sid }), 202],
    ['the session ends', () => fetch(program.url('/mcp'), { method: 'DELETE', headers: { Authorization: `Bearer ${program.mcpToken}`, 'Mcp-Session-Id': sid } }), 200],
    ['an ended session', () => post(list, { 'Mcp-Session-Id': sid }), 404],
  ];
  for (const [name, send, status] of cases) assert.equal((await send()).status, status, name);

  // An unknown revision is answered with the newest one.
  const newest = await post({ ...initialize, params: { ...initialize.params, protocolVersion: '1999-01-01' } });
  assert.match((await newest.json()).result.protocolVersion, /^20\d\d-\d\d-\d\d$/);

  const home = new Program();
  try {
    await home.configure(null, { mcp: { enabled: false } });
    await home.start();
    assert.equal(home.config().mcp.token, undefined, 'no MCP token before MCP is first enabled');
    const never = await bridge(home.env);
    assert.equal(never.code, 1);
    assert.match(never.stderr, /выключен доступ по MCP/);
    // Turned off after it was on: the token stays, and the program says that MCP is off.
    await home.stop();
    await home.configure(null, { mcp: { enabled: false, token: 'mcp-token-of-an-earlier-session' } });
    await home.start();
    const off = await bridge(home.env);
    assert.equal(off.code, 1);
    assert.match(off.stderr, /выключен доступ по MCP/);
    assert.equal(off.stdout, '');
    await assert.rejects(
      (async () => {
        const client = new Client(CLIENT);
        await client.connect(new StreamableHTTPClientTransport(new URL(home.url('/mcp')), { requestInit: { headers: { Authorization: `Bearer ${home.mcpToken}` } } }));
      })(),
      /turned off/,
    );
    await home.stop();
    const gone = await bridge(home.env, JSON.stringify(initialize) + '\n');
    assert.equal(gone.code, 1);
    assert.match(gone.stderr, /не запущена/);
  } finally {
    await home.dispose();
  }
});

test('the web client shows the MCP chat with its tool cards and the settings snippets', async (t) => {
  const client = await connect('stdio', { name: 'visible-agent' });
  await client.callTool({ name: 'screenshot', arguments: { grid: false } });
  await client.callTool({ name: 'list_dir', arguments: { path: program.home } });
  const browser = await launchBrowser();
  t.after(async () => {
    await client.close();
    await browser.close();
  });
  const page = await (await browser.newContext({ ...DESKTOP, locale: 'ru-RU' })).newPage();
  await page.goto(program.url(`/?token=${program.token}`));
  const chat = page.locator('.session', { hasText: 'visible-agent 1.2.3' });
  await chat.locator('.session-external', { hasText: 'MCP' }).waitFor();
  await chat.locator('.session-main').click();
  const cards = page.locator('.tool-card');
  await cards.nth(1).waitFor();
  assert.deepEqual(await cards.locator('.tool-title').allInnerTexts(), ['Снимок экрана', 'Список файлов']);
  assert.deepEqual(await cards.locator('.tool-external').allInnerTexts(), ['MCP · visible-agent 1.2.3', 'MCP · visible-agent 1.2.3']);
  await cards.first().locator('.tool-images img').waitFor();
  await page.locator('.external-note', { hasText: 'visible-agent 1.2.3' }).waitFor();

  await page.goto(program.url('/#settings'));
  await page.getByRole('tab', { name: 'MCP' }).click();
  await page.locator('.mcp-snippet pre', { hasText: '"--mcp"' }).waitFor();
  const snippets = await page.locator('.mcp-snippet pre').allInnerTexts();
  assert.equal(JSON.parse(snippets[0]).mcpServers.velmora.command, realpathSync(BIN));
  const old = program.mcpToken;
  assert.notEqual(old, program.token);
  assert.deepEqual(JSON.parse(snippets[1]).mcpServers.velmora, {
    type: 'http',
    url: program.url('/mcp'),
    headers: { Authorization: `Bearer ${old}` },
  });

  // A new MCP token: the snippet shows it, the old one's session ends, the bridge takes the new one.
  const open = await connect('http', { name: 'revoked-agent' });
  t.after(() => open.close());
  await page.getByRole('button', { name: 'Сменить токен MCP' }).click();
  await page.locator('.modal').getByRole('button', { name: 'Сменить токен' }).click();
  await page.locator('.mcp-snippet pre', { hasText: 'Bearer ' }).filter({ hasNotText: old }).waitFor();
  const fresh = program.mcpToken;
  assert.notEqual(fresh, old);
  assert.equal(JSON.parse((await page.locator('.mcp-snippet pre').allInnerTexts())[1]).mcpServers.velmora.headers.Authorization, `Bearer ${fresh}`);
  await assert.rejects(open.listTools(), /Unauthorized|401/);
  await assert.rejects(connect('http', { token: old }), /Unauthorized/);
  const renewed = await connect('stdio', { name: 'renewed-agent' });
  t.after(() => renewed.close());
  assert.equal((await renewed.callTool({ name: 'list_dir', arguments: { path: program.home } })).isError, false);
});
