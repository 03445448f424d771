// The keyboard and the layers of the page: dialogs take the focus and keep it until closed, a closed
// drawer cannot be reached by Tab, and a put-aside approval on a phone leaves the chat's title in view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PHONE, launchBrowser, openProgram } from './harness.mjs';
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

// A finished chat whose message carries a picture.
async function chatWithPicture(page, program) {
  const picture = Buffer.from(await (await fetch(program.url('/icon.png'))).arrayBuffer());
  model.text(['Вижу значок.']);
  await page.locator('input[type=file]').setInputFiles({ name: 'значок.png', mimeType: 'image/png', buffer: picture });
  await page.getByLabel('Сообщение').fill('Что на картинке?');
  await page.getByRole('button', { name: 'Отправить' }).click();
  await page.locator('.msg-assistant', { hasText: 'Вижу значок.' }).waitFor();
}

const inside = (page, selector) => page.evaluate((s) => !!document.activeElement?.closest(s), selector);

const DIALOGS = [
  {
    what: 'the delete confirmation',
    open: async (page) => {
      await page.locator('.session.active').hover();
      await page.getByRole('button', { name: 'Удалить' }).focus();
      await page.keyboard.press('Enter');
    },
    dialog: '[role=dialog]',
    opener: '.session.active',
  },
  {
    what: 'the image viewer',
    open: async (page) => {
      await page.getByRole('button', { name: 'Открыть изображение' }).focus();
      await page.keyboard.press('Enter');
    },
    dialog: '.lightbox',
    opener: '.msg-user',
  },
];

test('dialogs take the focus, keep it on Tab, close on Escape and give it back', async (t) => {
  const { page, program } = await openProgram(t, browser, model, { path: '/#chat' });
  await chatWithPicture(page, program);
  for (const d of DIALOGS) {
    await d.open(page);
    await page.locator(d.dialog).waitFor();
    assert.ok(await inside(page, d.dialog), `${d.what}: focus taken`);
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Tab', 'Tab', 'Tab']) {
      await page.keyboard.press(key);
      assert.ok(await inside(page, d.dialog), `${d.what}: focus kept after ${key}`);
    }
    await page.keyboard.press('Escape');
    await page.locator(d.dialog).waitFor({ state: 'detached' });
    assert.ok(await inside(page, d.opener), `${d.what}: focus given back`);
  }
  // Escape answered "no": the chat is still there.
  assert.equal(await page.locator('.session').count(), 1);
});

test('on a phone the closed drawer is out of the Tab order, the open one in it', async (t) => {
  const { page, program } = await openProgram(t, browser, model, { device: PHONE, path: '/#chat' });
  await chatWithPicture(page, program);
  const reached = async () => {
    await page.locator('body').focus();
    const seen = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      seen.push(await inside(page, '.sidebar'));
    }
    return seen.some(Boolean);
  };
  assert.equal(await reached(), false, 'closed drawer reached');
  await page.getByRole('button', { name: 'Чаты' }).tap();
  await page.locator('.sidebar.open').waitFor();
  await page.waitForTimeout(300); // it has slid in
  assert.equal(await reached(), true, 'open drawer not reached');
});

test('on a phone a put-aside approval leaves the chat title in view', async (t) => {
  const { page } = await openProgram(t, browser, model, { device: PHONE, path: '/#chat' });
  model.toolCall('run_cmd', { command: 'rm -f /nonexistent-velmora-e2e' });
  model.text(['Отменено.']);
  await page.getByLabel('Сообщение').fill('Удали файл');
  await page.getByRole('button', { name: 'Отправить' }).tap();
  await page.getByRole('alertdialog').waitFor();
  await page.getByRole('button', { name: 'Свернуть' }).tap();
  const bar = await page.getByRole('button', { name: /Нужно подтверждение/ }).boundingBox();
  const title = await page.locator('.chat-head h1').boundingBox();
  const overlap = !(bar.y + bar.height <= title.y || title.y + title.height <= bar.y || bar.x + bar.width <= title.x || title.x + title.width <= bar.x);
  assert.ok(!overlap, `bar ${JSON.stringify(bar)} over title ${JSON.stringify(title)}`);
  // The hidden approval comes back and is answered.
  await page.getByRole('button', { name: /Нужно подтверждение/ }).tap();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Отклонить' }).tap();
  await page.locator('.msg-assistant', { hasText: 'Отменено.' }).waitFor();
});
