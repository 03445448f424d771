// Browser test of the owner taking the desktop from the agent: on a phone (touch, upright then
// landscape) the screen page offers the take-over when the owner taps the picture during a run, the
// tap still reaches the PC, a second page shows who has control, and the phone hands it back.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, Program, launchBrowser, pointerPosition } from './harness.mjs';
import { ModelServer } from './model-server.mjs';

let browser;
let model;

before(async () => {
  browser = await launchBrowser();
  model = await new ModelServer().start();
});

after(async () => {
  await browser?.close();
  await model?.stop();
});

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36';

async function open(t, program, device, hash) {
  const context = await browser.newContext({ ...device, locale: 'ru-RU' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], 'the page threw');
  });
  await page.goto(program.url(`/?token=${encodeURIComponent(program.token)}#${hash}`));
  return page;
}

async function pointerNear(expected) {
  let pointer;
  for (let i = 0; i < 50; i++) {
    pointer = pointerPosition();
    if (Math.abs(pointer.x - expected.x) <= 2 && Math.abs(pointer.y - expected.y) <= 2) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${JSON.stringify(pointer)} vs ${JSON.stringify(expected)}`);
}

test('take-over: the phone takes control from the screen page, every page shows it, the phone hands it back', async (t) => {
  const program = new Program();
  await program.configure(model);
  await program.start();
  t.after(() => program.dispose());
  const status = await (await fetch(program.url(`/api/status?token=${program.token}`))).json();
  const [width, height] = status.screen;
  assert.ok(width > 0, 'needs an X display');

  const phone = await open(t, program, { ...PHONE, userAgent: ANDROID }, 'screen');
  const desk = await open(t, program, DESKTOP, 'chat');
  await phone.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0);

  // A run that goes on until the test lets it finish.
  const finish = model.text(['Работаю', ' над задачей.'], { hold: true });
  await desk.getByLabel('Сообщение').fill('Поработай');
  await desk.getByRole('button', { name: 'Отправить' }).click();
  await desk.getByRole('button', { name: 'Взять управление' }).waitFor();

  // A tap on the picture during the run still clicks on the PC, and offers the take-over.
  const box = await phone.locator('canvas.screen-canvas').boundingBox();
  await phone.touchscreen.tap(box.x + box.width * 0.5, box.y + box.height * 0.5);
  await pointerNear({ x: Math.floor(width * 0.5), y: Math.floor(height * 0.5) });
  const offer = phone.locator('.takeover-offer');
  await offer.getByText('Агент работает. Взять управление?').waitFor();
  await offer.getByRole('button', { name: 'Взять' }).tap();

  // Both pages say who holds control; the desktop page's chat header offers the hand-back too.
  for (const page of [phone, desk])
    await page.locator('.control-banner', { hasText: 'Управление у владельца (Chrome · Android)' }).waitFor();
  await desk.locator('.chat-head').getByRole('button', { name: 'Вернуть управление агенту' }).waitFor();
  assert.equal(await offer.count(), 0);

  // Turned to landscape, the picture takes the screen and the controls fold away; unfolded, the
  // hand-back button is on screen and takes a tap.
  await phone.setViewportSize({ width: PHONE.viewport.height, height: PHONE.viewport.width });
  await phone.getByRole('button', { name: 'Панель управления' }).tap();
  const handBack = phone.locator('.screen-toolbar').getByRole('button', { name: 'Вернуть управление агенту' });
  // The unfolding toolbar slides in: read its place once it has come to rest.
  let button = null;
  for (let tries = 0; tries < 40; tries++) {
    button = await handBack.boundingBox();
    if (button && button.y >= 0) break;
    await phone.waitForTimeout(50);
  }
  assert.ok(button && button.x >= 0 && button.y >= 0 && button.x + button.width <= PHONE.viewport.height && button.y + button.height <= PHONE.viewport.width,
    JSON.stringify(button));
  await handBack.tap();
  for (const page of [phone, desk]) await page.locator('.control-banner').waitFor({ state: 'detached' });
  await phone.locator('.screen-toolbar').getByRole('button', { name: 'Взять управление' }).waitFor();

  finish();
  await desk.locator('.msg-assistant', { hasText: 'Работаю над задачей.' }).waitFor();
  // Without a run the chat header has no take-over; the screen page keeps its button.
  await desk.locator('.chat-head').getByRole('button', { name: 'Взять управление' }).waitFor({ state: 'detached' });
});
