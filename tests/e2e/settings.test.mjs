// Settings in a real browser against the real program: each change is stored as it is made and none is
// lost when the page or the provider is left; a refused value is told beside its field; the model list's
// and the test's results follow the provider's address; a first message the agent cannot answer makes no
// chat.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openProgram, until } from './harness.mjs';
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

const go = (page, hash) => page.evaluate((h) => (location.hash = h), hash);

async function openTab(page, tab) {
  await go(page, 'settings');
  await page.getByRole('tab', { name: tab }).click();
}

// How each change is left: the page changed by its address (no field loses focus first), another
// provider clicked, or nothing at all (the pause after typing saves).
const CHANGES = [
  {
    what: 'the safety mode, then another page',
    tab: 'Агент',
    change: (page) => page.locator('.radio-card', { hasText: 'Строгий' }).click(),
    leave: (page) => go(page, 'chat'),
    stored: (c) => c.agent.safety_mode === 'strict',
    shown: async (page) => assert.ok(await page.locator('.radio-card.on', { hasText: 'Строгий' }).isVisible()),
  },
  {
    what: 'a typed step limit, then another page',
    tab: 'Агент',
    change: (page) => page.getByLabel('Предел шагов').fill('23'),
    leave: (page) => go(page, 'status'),
    stored: (c) => c.agent.max_steps === 23,
    shown: async (page) => assert.equal(await page.getByLabel('Предел шагов').inputValue(), '23'),
  },
  {
    what: 'a typed model name, then another provider',
    tab: 'Модель',
    change: (page) => page.locator('input[list="models-custom"]').fill('typed-model'),
    leave: (page) => page.locator('.provider-row', { hasText: 'OpenAI (ChatGPT)' }).click(),
    stored: (c) => c.providers.custom.model === 'typed-model',
    shown: async (page) => {
      await page.locator('.provider-row', { has: page.locator('.badge', { hasText: 'активен' }) }).click();
      assert.equal(await page.locator('input[list="models-custom"]').inputValue(), 'typed-model');
    },
  },
  {
    what: 'a typed computer name, then a pause',
    tab: 'Сервер',
    change: (page) => page.getByLabel('Имя компьютера').fill('Рабочий ПК'),
    leave: async () => {},
    stored: (c) => c.server.pc_name === 'Рабочий ПК',
    shown: async (page) => assert.equal(await page.getByLabel('Имя компьютера').inputValue(), 'Рабочий ПК'),
  },
];

test('settings save themselves, and no change is lost by leaving the page or the provider', async (t) => {
  const { page, program } = await openProgram(t, browser, model, { path: '/#settings' });
  for (const c of CHANGES) {
    await openTab(page, c.tab);
    await c.change(page);
    await c.leave(page);
    await until(() => c.stored(program.config()), c.what);
    await openTab(page, c.tab);
    await c.shown(page);
  }
  // The stored mode is the one the agent runs in.
  assert.equal((await (await fetch(program.url(`/api/status?token=${program.token}`))).json()).safety_mode, 'strict');
});

test('a refused value is told beside its field, stays there, and is not stored', async (t) => {
  const { page, program } = await openProgram(t, browser, model, { path: '/#settings' });
  const before = program.config();
  for (const [tab, label, value, reason] of [
    ['Агент', 'Ширина снимка экрана, px', '100', /^Неверное значение screenshot_width: ожидается целое число от 320 до 2560/], // the program's refusal
    ['Агент', 'Предел токенов ответа', '1.5', /Предел токенов: нужно целое число/], // the page's own check
    ['Сервер', 'Порт', '70000', /Порт — целое число от 1 до 65535/],
  ]) {
    await openTab(page, tab);
    const field = page.locator('label.field', { has: page.getByLabel(label) });
    await page.getByLabel(label).fill(value);
    await page.getByLabel(label).press('Enter');
    await field.locator('.field-error').waitFor();
    assert.match(await field.locator('.field-error').innerText(), reason);
    assert.equal(await page.getByLabel(label).inputValue(), value);
  }
  const after = program.config();
  assert.deepEqual([after.agent?.screenshot_width, after.agent?.max_tokens, after.server.port], [before.agent?.screenshot_width, before.agent?.max_tokens, before.server.port]);
});

test('a failure of the model list or of the test goes once the address is mended; counts are in words', async (t) => {
  const { page, program } = await openProgram(t, browser, model, { path: '/#settings' });
  await openTab(page, 'Модель');
  const address = page.getByLabel('Адрес API');
  // Wrong addresses: a port nobody listens on, and a server that is no model service (the program's own).
  for (const [button, wrong, failure, success] of [
    ['Список моделей', 'http://127.0.0.1:9/v1', '.error-text', page.locator('.muted', { hasText: 'Сервис предлагает 2 модели.' })],
    ['Проверить', program.url('/v1'), '.test-result.fail', page.locator('.test-result.ok', { hasText: 'Модель ответила: OK' })],
  ]) {
    await address.fill(wrong);
    await page.getByRole('button', { name: button }).click();
    await page.locator(failure).waitFor();

    await address.fill(model.baseUrl);
    await address.blur();
    await page.locator(failure).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: button }).click();
    await success.waitFor();
  }
});

test('a first message without an API key is not sent: no chat is made and the text stays', async (t) => {
  const { page, program } = await openProgram(t, browser, null, { path: '/#chat' });
  await page.getByLabel('Сообщение').fill('Привет');
  await page.getByRole('button', { name: 'Отправить' }).click();
  await page.locator('.toast', { hasText: 'Не задан ключ API' }).waitFor();
  assert.equal(await page.getByLabel('Сообщение').inputValue(), 'Привет');
  assert.equal(await page.locator('.session').count(), 0);
  const sessions = join(program.home, 'sessions');
  assert.deepEqual(existsSync(sessions) ? readdirSync(sessions).filter((f) => f.endsWith('.json')) : [], []);
});
