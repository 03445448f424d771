#!/usr/bin/env node
// What the live screen costs and how late it is in the real web client: Debian's Chromium (through
// playwright-core, as the browser tests drive it) shows the real program's screen page at 15 frames per
// second, width 1280, through a TCP proxy of the benchmark's own (shaper.mjs). Run on an X display of
// its own: `tests/desktop/run-on-xvfb.sh node bench/screen/web_client.mjs` (VELMORA_BIN defaults to
// build/). Three clients in turn, each in a fresh browser context:
//   legacy  the page with the stream's new fields taken out of "screen.start": bare JPEGs as before
//   jpeg    VideoDecoder removed: acknowledged JPEG frames
//   video   VP9 or VP8 through VideoDecoder, acknowledged
// For each: the bitrate on the wire (WebSocket and all, program to browser) over 10 s while an xterm
// over the whole screen scrolls text (40 lines a second), and over 10 s of a still screen (5 s after it
// stopped). Then through the shaped link (2 Mbit/s, 40 ms each way, a 256 KB queue each way) while the
// text scrolls: a red window is mapped at a known moment, and the time until the page's canvas shows
// it is read by a poll of the canvas on every animation frame; ROUNDS rounds.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Program, launchBrowser } from '../../tests/e2e/harness.mjs';
import { Shaper } from './shaper.mjs';

const ROUNDS = Number(process.env.ROUNDS || 20);
const ONLY = process.env.CLIENTS ? process.env.CLIENTS.split(',') : ['legacy', 'jpeg', 'video'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'velmora-screen-bench-'));
const scrollFlag = join(work, 'scroll');

const CLIENTS = {
  legacy: `
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.includes('"screen.start"')) {
        const m = JSON.parse(data);
        delete m.codecs;
        delete m.ack;
        data = JSON.stringify(m);
      }
      return send.call(this, data);
    };`,
  jpeg: 'delete window.VideoDecoder;',
  video: '',
};

// A text that scrolls while the flag file exists: 40 lines a second of changing words.
const SCROLLER = `
import os, random, sys, time
words = "the quick brown fox jumps over a lazy dog while seven wizards box and pack my jugs of liquor".split()
n = 0
while True:
    if os.path.exists(${JSON.stringify(scrollFlag)}):
        n += 1
        print(f"{n:6d} " + " ".join(random.choice(words) for _ in range(random.randint(8, 28))), flush=True)
    time.sleep(0.025)
`;

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

async function windowOf(title) {
  for (let i = 0; i < 100; i++) {
    try {
      const id = xdotool('search', '--name', title).split('\n')[0];
      if (id) return id;
    } catch {
      // not there yet
    }
    await sleep(100);
  }
  throw new Error(`no window ${title}`);
}

function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id);
  const v = (k) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(out)[1]);
  return { x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

async function openPage(browser, port, token, init) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'ru-RU' });
  await context.addInitScript(`localStorage.setItem('velmora.screen', JSON.stringify({ fps: 15, width: 1280, quality: 55 }));` + init);
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/?token=${encodeURIComponent(token)}#screen`);
  await page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0, null, { timeout: 30_000 });
  return { context, page };
}

const frames = (page) => page.evaluate(() => Number(document.querySelector('canvas.screen-canvas').dataset.frames));

// Bytes to the browser and frames drawn over `ms`.
async function measure(shaper, page, ms) {
  const [b0, f0] = [shaper.downBytes, await frames(page)];
  await sleep(ms);
  const [b1, f1] = [shaper.downBytes, await frames(page)];
  return { kbps: ((b1 - b0) * 8) / ms, fps: ((f1 - f0) * 1000) / ms };
}

// The moment (Date.now()) the canvas first shows red at the fraction (fx, fy) of the frame, or null.
function whenRed(page, fx, fy, red) {
  return page.evaluate(
    ([fx, fy, red]) =>
      new Promise((resolve) => {
        const until = Date.now() + 20_000;
        const tick = () => {
          const c = document.querySelector('canvas.screen-canvas');
          const [r, g, b] = c.getContext('2d').getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
          if ((r > 190 && g < 70 && b < 70) === red) resolve(Date.now());
          else if (Date.now() > until) resolve(null);
          else requestAnimationFrame(tick);
        };
        tick();
      }),
    [fx, fy, red],
  );
}

async function main() {
  const program = new Program();
  await program.configure(null);
  await program.start();
  writeFileSync(join(work, 'scroller.py'), SCROLLER);
  const procs = [
    spawn('xterm', ['-T', 'velmora-text', '-maximized', '-e', 'python3', join(work, 'scroller.py')], { stdio: 'ignore' }),
    spawn('xterm', ['-T', 'velmora-red', '-bg', 'red', '-fg', 'red', '-geometry', '40x12+700+350', '-e', 'sleep', '100000'], { stdio: 'ignore' }),
  ];
  await windowOf('velmora-text');
  const red = await windowOf('velmora-red');
  await sleep(1000);
  const box = geometry(red);
  xdotool('windowunmap', '--sync', red);
  const [sw, sh] = (await (await fetch(program.url(`/api/status?token=${program.token}`))).json()).screen;
  const fx = (box.x + box.w / 2) / sw;
  const fy = (box.y + box.h / 2) / sh;

  const browser = await launchBrowser();
  const results = {};
  try {
    for (const name of ONLY) {
      const r = (results[name] = {});
      // Unshaped: the bitrate scrolling and still.
      const direct = await new Shaper({ target: { port: program.port }, kbps: 1e7, delayMs: 0, queueBytes: 1 << 30 }).start();
      let { context, page } = await openPage(browser, direct.port, program.token, CLIENTS[name]);
      r.codec = await page.evaluate(() => document.querySelector('.screen-stats')?.textContent?.split(' · ')[0]);
      writeFileSync(scrollFlag, '');
      await sleep(3000);
      r.scroll = await measure(direct, page, 10_000);
      console.error(name, 'scrolling', JSON.stringify(r.scroll));
      unlinkSync(scrollFlag);
      await sleep(5000);
      r.still = await measure(direct, page, 10_000);
      await context.close();
      await direct.stop();

      // Shaped: the delay of a change while the text scrolls.
      const shaped = await new Shaper({ target: { port: program.port }, kbps: 2000, delayMs: 40 }).start();
      ({ context, page } = await openPage(browser, shaped.port, program.token, CLIENTS[name]));
      writeFileSync(scrollFlag, '');
      await sleep(5000);
      const delays = [];
      const link = await measure(shaped, page, 5000);
      // Today's client takes many seconds a round: a few of them tell enough.
      for (let i = 0; i < (name === 'legacy' ? Math.min(5, ROUNDS) : ROUNDS); i++) {
        const seen = whenRed(page, fx, fy, true);
        await sleep(50); // the poll is running
        const t0 = Date.now();
        xdotool('windowmap', '--sync', red);
        const at = await seen;
        delays.push(at === null ? 20_000 : at - t0);
        console.error(name, 'round', i, delays.at(-1), 'ms');
        xdotool('windowunmap', '--sync', red);
        await whenRed(page, fx, fy, false);
        await sleep(300 + Math.random() * 400);
      }
      unlinkSync(scrollFlag);
      r.link = { ...link, delays, median: quantile(delays, 0.5), p90: quantile(delays, 0.9) };
      await context.close();
      await shaped.stop();
      await sleep(2000);
      console.log(name, JSON.stringify(r));
    }
  } finally {
    await browser.close();
    for (const p of procs) p.kill();
    await program.dispose();
    rmSync(work, { recursive: true, force: true });
  }
  console.log('\n| client | codec | scrolling kbit/s (fps) | still kbit/s | 2 Mbit/s 40 ms: fps, kbit/s | change shown: median | p90 | first 5 / last 5 median |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const [name, r] of Object.entries(results)) {
    const d = r.link.delays;
    console.log(
      `| ${name} | ${r.codec} | ${r.scroll.kbps.toFixed(0)} (${r.scroll.fps.toFixed(1)}) | ${r.still.kbps.toFixed(1)} | ${r.link.fps.toFixed(1)}, ${r.link.kbps.toFixed(0)} | ${r.link.median} ms | ${r.link.p90} ms | ${quantile(d.slice(0, 5), 0.5)} / ${quantile(d.slice(-5), 0.5)} ms |`,
    );
  }
}

await main();
