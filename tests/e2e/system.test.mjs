// The web client on a Linux PC: no page names Windows or offers what only Windows has, and the shell
// quick action runs in the user's own shell.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openProgram } from './harness.mjs';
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

// Words and examples of Windows: its name, its programs and shells, its paths and keys, its firewall.
const WINDOWS_ONLY = /Windows|Блокнот|PowerShell|\bcmd\b|\b[A-Z]:\\|Win\+D|рандмауэр/;

// Everything a page shows or tells: its text, and the placeholders, titles and labels of its elements.
function pageWords(page) {
  return page.evaluate(() =>
    [
      document.body.innerText,
      ...[...document.querySelectorAll('[placeholder],[title],[aria-label]')].flatMap((e) => [e.getAttribute('placeholder'), e.getAttribute('title'), e.getAttribute('aria-label')]),
    ]
      .filter(Boolean)
      .join('\n'),
  );
}

const PAGES = [
  { hash: 'chat', open: async (page) => page.locator('.tool-card .tool-title').waitFor() },
  { hash: 'chat', open: (page) => page.getByRole('button', { name: 'Новый чат' }).first().click() },
  { hash: 'screen', open: (page) => page.getByRole('button', { name: 'Клавиатура' }).click() },
  { hash: 'actions' },
  { hash: 'status' },
  ...['Модель', 'Агент', 'Доступ', 'Сервер', 'Программа', 'MCP'].map((tab) => ({ hash: 'settings', tab })),
  { hash: 'pair' },
];

test('on Linux no page names Windows or offers its cards, keys and examples', async (t) => {
  const { page } = await openProgram(t, browser, model, { path: '/#chat' });
  // A chat with a call of the classic interpreter: its card is titled after the system's shell.
  model.toolCall('run_cmd', { command: 'echo hello' });
  model.text(['Готово.']);
  await page.getByLabel('Сообщение').fill('Выполни команду');
  await page.getByRole('button', { name: 'Отправить' }).click();
  await page.locator('.msg-assistant', { hasText: 'Готово.' }).waitFor();
  assert.equal(await page.locator('.tool-card .tool-title').innerText(), 'Команда оболочки');

  const found = [];
  for (const { hash, tab, open } of PAGES) {
    await page.evaluate((h) => (location.hash = h), hash);
    if (tab) await page.getByRole('tab', { name: tab }).click();
    await open?.(page);
    for (const line of (await pageWords(page)).split('\n')) if (WINDOWS_ONLY.test(line)) found.push(`${hash}${tab ? ' → ' + tab : ''}: ${line}`);
  }
  assert.deepEqual(found, []);
  await page.evaluate(() => (location.hash = 'settings'));
  await page.getByRole('tab', { name: 'Программа' }).click();
  await page.getByText('Запускать вместе с системой').waitFor();
});

test("the shell quick action runs the command in the user's shell", async (t) => {
  const { page } = await openProgram(t, browser, model, { path: '/#actions', env: { SHELL: '/bin/bash' } });
  const shell = page.getByLabel('Команда оболочки');
  // Only bash sets BASH_VERSION: /bin/sh (dash here) would print "bash:".
  await shell.fill('echo "bash:${BASH_VERSION:+yes}" "$((6 * 7))"');
  await page.locator('form.input-action', { has: shell }).getByRole('button', { name: 'Выполнить' }).click();
  const result = page.locator('.result', { hasText: 'Команда оболочки' });
  await result.locator('.badge', { hasText: 'выполнено' }).waitFor();
  assert.match(await result.locator('.result-text').innerText(), /bash:yes 42/);
});
