// The accessibility check of the web client: axe-core in Chromium on every page and settings tab, at
// desktop and phone size, with a chat in the list so that the chat page shows messages and a tool card.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, Program, launchBrowser, repo } from './harness.mjs';
import { ModelServer } from './model-server.mjs';

const axeSource = createRequire(join(repo, 'web/package.json')).resolve('axe-core/axe.min.js');

const PAGES = [
  { hash: 'chat' },
  { hash: 'screen' },
  { hash: 'actions' },
  { hash: 'status' },
  ...['Модель', 'Агент', 'Доступ', 'Сервер', 'Программа', 'MCP'].map((tab) => ({ hash: 'settings', tab })),
  { hash: 'pair' },
];

let browser;
let model;
let program;

before(async () => {
  browser = await launchBrowser();
  model = await new ModelServer().start();
  program = new Program();
  await program.configure(model);
  await program.start();
  // One finished chat: a tool call with its result and an answer.
  const context = await browser.newContext({ ...DESKTOP, locale: 'ru-RU' });
  const page = await context.newPage();
  await page.goto(program.url(`/?token=${program.token}#chat`));
  model.toolCall('system_info', {});
  model.text(['Вот **сведения** о системе.']);
  await page.getByLabel('Сообщение').fill('Расскажи о системе');
  await page.getByRole('button', { name: 'Отправить' }).click();
  await page.locator('.msg-assistant .markdown strong').waitFor();
  await context.close();
});

after(async () => {
  await browser?.close();
  await model?.stop();
  await program?.dispose();
});

// The serious and critical findings of axe on the page as it is now, one line each.
async function findings(page) {
  const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

for (const [size, device] of [['desktop', DESKTOP], ['phone', PHONE]]) {
  test(`no serious or critical accessibility finding on any page (${size})`, async (t) => {
    // The page's own Content-Security-Policy allows no injected script: axe comes in past it.
    const context = await browser.newContext({ ...device, locale: 'ru-RU', bypassCSP: true });
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(program.url(`/?token=${program.token}#chat`));
    await page.locator('.rail').waitFor();
    const found = {};
    for (const { hash, tab } of PAGES) {
      await page.evaluate((h) => (location.hash = h), hash);
      if (hash === 'chat') {
        if (size === 'phone') await page.getByRole('button', { name: 'Чаты' }).tap();
        await page.locator('.session', { hasText: 'Расскажи о системе' }).click();
        await page.locator('.tool-card').waitFor();
      }
      if (tab) await page.getByRole('tab', { name: tab }).click();
      // Listening on loopback only, the pairing page shows its warning and the devices, no codes.
      if (hash === 'pair') await page.getByTestId('local-only').waitFor();
      await page.waitForTimeout(300); // transitions end
      if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axeSource });
      const lines = await findings(page);
      if (lines.length) found[tab ? `${hash} → ${tab}` : hash] = lines;
    }
    assert.deepEqual(found, {});
  });
}
