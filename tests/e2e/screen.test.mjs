// Browser tests of the live screen against the real program on its X display: video where Chromium
// decodes it and JPEG where it cannot, both acknowledged frame by frame; and the phone view: pinch zoom
// and pan, the trackpad, the sideways layout and the full-screen layer. A full-screen X window of known
// colour (the desktop tests' event recorder) shows on the canvas and reports the clicks it receives.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, Program, launchBrowser, pointerPosition } from './harness.mjs';

const RECORDER = process.env.VELMORA_EVENT_RECORDER;
const BLUE = [40, 90, 160];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The recorder's window over the whole screen; its lines (press, release, motion) are collected.
async function recorder(t) {
  assert.ok(RECORDER, 'VELMORA_EVENT_RECORDER names the event recorder');
  const proc = spawn(RECORDER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let rest = '';
  proc.stdout.on('data', (d) => {
    const parts = (rest + d).split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  t.after(() => proc.kill());
  for (let i = 0; i < 100 && !lines.includes('ready'); i++) await sleep(50);
  assert.ok(lines.includes('ready'), 'the recorder showed its window');
  return lines;
}

// Every message the page sends, and how many frames went through the video decoder. `init` runs first
// (to take WebCodecs away, for one).
const SPY = `
  window.sent = [];
  window.decoded = 0;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string') window.sent.push(JSON.parse(data));
    return send.call(this, data);
  };
  if (window.VideoDecoder) {
    const decode = VideoDecoder.prototype.decode;
    VideoDecoder.prototype.decode = function (chunk) {
      window.decoded++;
      return decode.call(this, chunk);
    };
  }
`;

async function session(t, { device = DESKTOP, init = '' } = {}) {
  const program = new Program();
  await program.configure(null);
  await program.start();
  const context = await browser.newContext({ ...device, locale: 'ru-RU' });
  await context.addInitScript(init + SPY);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(async () => {
    await context.close();
    await program.dispose();
    assert.deepEqual(errors, [], 'the page threw');
  });
  await page.goto(program.url(`/?token=${encodeURIComponent(program.token)}#screen`));
  await page.locator('canvas.screen-canvas').waitFor();
  return { program, page, context };
}

// Waits until the canvas's pixel at the fraction (fx, fy) of the frame has the colour.
async function waitForColour(page, [r, g, b], fx = 0.1, fy = 0.9) {
  await page.waitForFunction(
    ([r, g, b, fx, fy]) => {
      const c = document.querySelector('canvas.screen-canvas');
      if (!c || !Number(c.dataset.frames)) return false;
      const [pr, pg, pb] = c.getContext('2d').getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
      return Math.abs(pr - r) < 24 && Math.abs(pg - g) < 24 && Math.abs(pb - b) < 24;
    },
    [r, g, b, fx, fy],
    { timeout: 20_000 },
  );
}

for (const [name, init, codecs, label, decoded] of [
  ['video where Chromium decodes it', '', ['vp09', 'vp8'], /^VP[98] /, true],
  ['JPEG where VideoDecoder is missing', 'delete window.VideoDecoder;', ['jpeg'], /^JPEG /, false],
]) {
  test(`screen: ${name}, painted and acknowledged, with the stream's figures`, async (t) => {
    const { page } = await session(t, { init });
    const start = await page.waitForFunction(() => window.sent.find((m) => m.type === 'screen.start'));
    const asked = await start.jsonValue();
    assert.deepEqual([asked.codecs, asked.ack], [codecs, true]);

    await recorder(t);
    await waitForColour(page, BLUE);
    // The window appeared after the stream began: frames after the first were drawn and acknowledged.
    const acks = await page.evaluate(() => window.sent.filter((m) => m.type === 'screen.ack').map((m) => m.seq));
    assert.ok(acks.length >= 2, JSON.stringify(acks));
    assert.deepEqual([...acks].sort((a, b) => a - b), acks, 'acknowledgements go forward');
    assert.equal((await page.evaluate(() => window.decoded)) > 0, decoded);

    const stats = page.locator('.screen-stats');
    await page.waitForFunction(() => /\d+ мс · \d+ кбит\/с/.test(document.querySelector('.screen-stats')?.textContent ?? ''), null, { timeout: 10_000 });
    assert.match(await stats.innerText(), label);
  });
}

// Fingers through the DevTools protocol, which Chromium turns into touch pointer events.
async function fingers(context, page) {
  const cdp = await context.newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  return {
    // Each finger from its start to its end, in `steps` moves.
    async slide(starts, ends, steps = 10, stepMs = 16) {
      await touch('touchStart', starts);
      for (let i = 1; i <= steps; i++) {
        await touch('touchMove', starts.map(([x, y], k) => [x + ((ends[k][0] - x) * i) / steps, y + ((ends[k][1] - y) * i) / steps]));
        await sleep(stepMs);
      }
      await touch('touchEnd', []);
    },
    async tap(x, y) {
      await touch('touchStart', [[x, y]]);
      await sleep(40);
      await touch('touchEnd', []);
    },
  };
}

test('screen on a phone: pinch zooms and moves the picture, a double tap shows it whole; the trackpad moves the pointer by the finger and a tap clicks', async (t) => {
  const { page, context, program } = await session(t, { device: PHONE });
  const events = await recorder(t);
  await waitForColour(page, BLUE);
  const canvas = page.locator('canvas.screen-canvas');
  const stage = await page.locator('.screen-stage').boundingBox();
  const fitted = await canvas.boundingBox();
  assert.ok(Math.abs(fitted.width - stage.width) < 1, 'the picture fills the width');
  const hand = await fingers(context, page);
  const cx = stage.x + stage.width / 2;
  const cy = stage.y + stage.height / 2;

  // Spread from 60 to 240 px apart: four times as large, around the same middle.
  await hand.slide([[cx - 30, cy], [cx + 30, cy]], [[cx - 120, cy], [cx + 120, cy]]);
  const zoomed = await canvas.boundingBox();
  assert.ok(zoomed.width > fitted.width * 3.5 && zoomed.width < fitted.width * 4.5, `${zoomed.width} against ${fitted.width}`);
  assert.ok(Math.abs(zoomed.x + zoomed.width / 2 - cx) < 10, 'enlarged around the fingers');
  // Enlarged, two fingers moving 80 px right together move the picture along (and scroll nothing).
  await hand.slide([[cx - 60, cy], [cx + 60, cy]], [[cx + 20, cy], [cx + 140, cy]]);
  const moved = await canvas.boundingBox();
  assert.ok(Math.abs(moved.x - zoomed.x - 80) < 3, `moved from ${zoomed.x} to ${moved.x}`);
  assert.ok(!events.some((l) => /^press [1-5] /.test(l)), 'zooming clicks and scrolls nothing on the PC');
  // A double tap while zoomed shows the whole picture again, and clicks nothing.
  await hand.tap(cx, cy);
  await sleep(80);
  await hand.tap(cx, cy);
  await page.waitForFunction(() => document.querySelector('.screen-stage')?.dataset.scale === '1.00');
  await sleep(400);
  assert.ok(!events.some((l) => l.startsWith('press')), events.join('|'));

  // The trackpad: the pointer starts in the middle of the screen and moves by the finger's motion,
  // wherever the finger starts; a tap clicks where the pointer is.
  await page.getByRole('radio', { name: 'Тачпад' }).click();
  const [width, height] = (await (await fetch(program.url(`/api/status?token=${program.token}`))).json()).screen;
  await hand.slide([[stage.x + 40, cy]], [[stage.x + 80, cy]], 20, 40);
  await sleep(200);
  const first = pointerPosition();
  await hand.slide([[stage.x + 300, cy + 100]], [[stage.x + 340, cy + 100]], 20, 40);
  await sleep(200);
  const second = pointerPosition();
  // Slow strokes of 40 page pixels: 40 page pixels of the picture as shown, the same both times.
  const stroke = (40 * width) / fitted.width;
  for (const [from, to] of [[{ x: width / 2, y: height / 2 }, first], [first, second]]) {
    const where = `${JSON.stringify(from)} -> ${JSON.stringify(to)}, ${stroke}`;
    assert.ok(Math.abs(to.x - from.x - stroke) < 0.2 * stroke, where);
    assert.ok(Math.abs(to.y - from.y) < 3, where);
  }
  await hand.tap(stage.x + 20, stage.y + 20);
  const press = async () => {
    for (let i = 0; i < 50; i++) {
      const line = events.find((l) => l.startsWith('press 1 '));
      if (line) return line;
      await sleep(100);
    }
    return null;
  };
  const line = await press();
  assert.ok(line, events.slice(-5).join('|'));
  const [, , x, y] = line.split(' ').map(Number);
  assert.ok(Math.abs(x - second.x) <= 2 && Math.abs(y - second.y) <= 2, `${line} at ${JSON.stringify(second)}`);
});

for (const [name, device, init, open] of [
  ['held sideways', { ...PHONE, viewport: { width: 844, height: 390 } }, '', null],
  ['without the Fullscreen API (the layer)', PHONE, 'delete Element.prototype.requestFullscreen; Object.defineProperty(Document.prototype, "fullscreenEnabled", { get: () => false });', 'Во весь экран'],
]) {
  test(`screen on a phone ${name}: the picture gets the whole viewport, the controls fold away and come back`, async (t) => {
    const { page } = await session(t, { device, init });
    const { width, height } = device.viewport;
    const toolbar = page.locator('.screen-toolbar');
    if (open) {
      assert.equal(await page.locator('.screen-view.overlay').count(), 0);
      await page.getByRole('button', { name: open }).click();
    }
    await page.locator('.screen-view.overlay.folded').waitFor();
    await page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0);
    await sleep(300); // the fold's transition
    const stage = await page.locator('.screen-stage').boundingBox();
    assert.deepEqual([stage.x, stage.y, stage.width, stage.height], [0, 0, width, height]);
    const picture = await page.locator('canvas.screen-canvas').boundingBox();
    assert.ok(Math.abs(picture.height - height) < 1 || Math.abs(picture.width - width) < 1, JSON.stringify(picture));
    const folded = await toolbar.boundingBox();
    assert.ok(folded.y + folded.height <= 1, 'the controls are out of sight');

    await page.getByRole('button', { name: 'Панель управления' }).click();
    await page.waitForFunction(() => !document.querySelector('.screen-view.folded'));
    await sleep(300);
    assert.equal((await toolbar.boundingBox()).y, 0);
    await page.getByRole('button', { name: 'Клавиатура' }).click();
    // The typing panel opens on demand with its field focused (a phone shows its keyboard).
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Текст для ввода на ПК');
  });
}
