// The pieces of the browser tests: the real program in a temporary application data folder on a free
// port, with the "custom" provider pointed at the loopback model server, and Debian's Chromium driven
// by playwright-core (installed with the web client's packages).
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../..');
const require = createRequire(join(repo, 'web/package.json'));
const { chromium } = require('playwright-core');

export const BIN = process.env.VELMORA_BIN || join(repo, 'build/src/velmora/velmora');

export const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
export const DESKTOP = { viewport: { width: 1440, height: 900 } };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export class Program {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
    this.home = join(this.root, 'home');
    const bin = join(this.root, 'bin');
    mkdirSync(bin, { recursive: true });
    // The program may open addresses in a browser; here that only leaves a note.
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> "${join(this.root, 'opened-urls')}"\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    this.env = { ...process.env, VELMORA_HOME: this.home, XDG_CONFIG_HOME: join(this.root, 'xdg'), PATH: `${bin}:${process.env.PATH}`,
      // A lock of its own, apart from any other running copy of the program.
      VELMORA_INSTANCE: `e2e-${process.pid}-${basename(this.root)}` };
    delete this.env.APPDATA;
    this.proc = null;
  }

  get configPath() {
    return join(this.home, 'config.json');
  }

  config() {
    return JSON.parse(readFileSync(this.configPath, 'utf8'));
  }

  get token() {
    return this.config().server.token;
  }

  // What MCP clients present (made by the program once MCP is enabled).
  get mcpToken() {
    return this.config().mcp.token;
  }

  get port() {
    return this.config().server.port;
  }

  url(path = '/') {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  // A settings file with a free port on the loopback address and, when given, the model server as the
  // active "custom" provider.
  async configure(model, extra = {}) {
    const data = { ...extra, server: { host: '127.0.0.1', port: await freePort(), ...extra.server } };
    if (model) {
      data.active_provider = 'custom';
      data.providers = { custom: { api_key: 'test-key', base_url: model.baseUrl, model: 'loopback-model' } };
    }
    mkdirSync(this.home, { recursive: true });
    writeFileSync(this.configPath, JSON.stringify(data));
  }

  // Another instance of the program on this machine (another test run) makes a new one hand over and
  // end at once with status 0: wait for it to finish, then try again.
  async start(extraEnv = {}) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.startOnce(extraEnv);
      } catch (error) {
        if (!error.handedOver || attempt >= 120) throw error;
        await sleep(1000);
      }
    }
  }

  async startOnce(extraEnv) {
    this.stderr = '';
    const proc = spawn(BIN, ['--headless'], { env: { ...this.env, ...extraEnv }, stdio: ['ignore', 'ignore', 'pipe'] });
    this.proc = proc;
    proc.stderr.on('data', (d) => (this.stderr += d));
    const deadline = Date.now() + 15_000;
    while (Date.now() < deadline) {
      if (proc.exitCode !== null) {
        const error = new Error(`program ended early (${proc.exitCode}): ${this.stderr}`);
        error.handedOver = proc.exitCode === 0;
        throw error;
      }
      try {
        const res = await fetch(this.url(`/api/status?token=${this.token}`));
        if (res.ok) return this;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    throw new Error('program did not start serving');
  }

  async stop() {
    const proc = this.proc;
    if (!proc || proc.exitCode !== null) return;
    const ended = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGTERM');
    const timer = setTimeout(() => proc.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
    this.proc = null;
  }

  async dispose() {
    await this.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Playwright starts Chromium with a fresh temporary profile (--user-data-dir) of its own each time.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Where the X pointer is, on the display the program uses.
export function pointerPosition() {
  const out = execFileSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(out)?.[1]);
  return { x: value('X'), y: value('Y') };
}

// The text of a QR code image, read by zbarimg.
export function decodeQr(png) {
  const file = join(mkdtempSync(join(tmpdir(), 'velmora-qr-')), 'code.png');
  writeFileSync(file, png);
  try {
    return execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
  } finally {
    rmSync(dirname(file), { recursive: true, force: true });
  }
}

// A started program (with the loopback model unless `model` is null) and a page opened on it with its
// token at `path` ("/#settings"); both end with the test, which fails if the page threw.
export async function openProgram(t, browser, model, { device = DESKTOP, path = '/', env = {}, extra = {} } = {}) {
  const program = new Program();
  await program.configure(model, extra);
  await program.start(env);
  const context = await browser.newContext({ ...device, locale: 'ru-RU' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(async () => {
    await context.close();
    await program.dispose();
    if (errors.length) throw new Error(`the page threw: ${errors.join('; ')}`);
  });
  const [route, hash = ''] = path.split('#');
  await page.goto(program.url(`${route}?token=${encodeURIComponent(program.token)}${hash ? '#' + hash : ''}`));
  await page.locator('.rail').waitFor();
  return { program, page, context };
}

// Waits until `condition()` holds (the program's files change after the page's messages), else fails.
export async function until(condition, what = String(condition)) {
  for (let i = 0; i < 100; i++) {
    if (condition()) return;
    await sleep(100);
  }
  throw new Error(`not reached: ${what}`);
}
