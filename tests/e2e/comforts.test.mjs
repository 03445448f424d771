// Browser tests of the chat's comforts at desktop and phone sizes, against the real program and the
// loopback model: copy buttons, message times, an edit of the last message and another answer (and
// their refusals), search over the chats, the model picker, the keyboard, and the themes.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, Program, launchBrowser } from './harness.mjs';
import { ModelServer } from './model-server.mjs';

const DEVICES = [
  ['desktop', DESKTOP],
  ['phone', PHONE],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

async function open(t, device) {
  const program = new Program();
  await program.configure(model);
  await program.start();
  const context = await browser.newContext({ ...device, locale: 'ru-RU', colorScheme: 'dark' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url('').replace(/\/$/, '') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(async () => {
    await context.close();
    await program.dispose();
    assert.deepEqual(errors, [], 'the page threw');
  });
  await page.goto(program.url(`/?token=${encodeURIComponent(program.token)}`));
  await page.waitForSelector('.rail');
  const phone = device === PHONE;
  // A tap on the phone, a click on the desktop.
  const press = (locator) => (phone ? locator.tap() : locator.click());
  return { program, page, phone, press };
}

async function send(page, press, text) {
  await page.getByLabel('Сообщение').fill(text);
  await press(page.getByRole('button', { name: 'Отправить', exact: true }));
}

const answers = (page) => page.locator('.msg-assistant:not(.streaming):not(.thinking)');
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());

function sessionIds(program) {
  return readdirSync(join(program.home, 'sessions'))
    .filter((f) => f.endsWith('.json'))
    .map((f) => f.slice(0, -'.json'.length));
}

async function until(check, what) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await sleep(50);
  }
  assert.fail(`never happened: ${what}`);
}

for (const [name, device] of DEVICES) {
  test(`${name}: copy buttons, times, the last message edited and the answer asked anew, and their refusals`, async (t) => {
    const { program, page, press } = await open(t, device);
    const code = 'Вот функция:\n\n```js\nconsole.log(1)\n```\n';
    model.text([code]);
    await send(page, press, 'Напиши функцию');
    await answers(page).locator('.code-copy').waitFor();

    // Each message has its time, today's as hours and minutes.
    for (const kind of ['.msg-user', '.msg-assistant']) {
      const time = page.locator(`${kind} .msg-time`).first();
      assert.match(await time.innerText(), /^\d{2}:\d{2}$/);
      const when = Date.parse(await time.getAttribute('datetime'));
      assert.ok(Math.abs(when - Date.now()) < 120_000, `${kind}: ${when}`);
    }

    await press(answers(page).locator('.code-copy'));
    assert.equal((await clipboard(page)).trim(), 'console.log(1)');
    await press(answers(page).getByRole('button', { name: 'Копировать', exact: true }));
    assert.equal(await clipboard(page), code);

    // The edited message replaces the old one and its answer; the model sees only the new one.
    model.text(['Исправлено.']);
    await press(page.getByRole('button', { name: 'Изменить', exact: true }));
    await page.getByLabel('Новый текст').fill('Напиши функцию на Python');
    await press(page.locator('.msg-edit').getByRole('button', { name: 'Отправить' }));
    await answers(page).filter({ hasText: 'Исправлено.' }).waitFor();
    assert.deepEqual(await page.locator('.msg-user .msg-text').allInnerTexts(), ['Напиши функцию на Python']);
    assert.equal(await answers(page).count(), 1);
    const edited = JSON.stringify(model.requests.at(-1).body.messages);
    assert.match(edited, /Напиши функцию на Python/);
    assert.doesNotMatch(edited, /Вот функция/);

    // Another answer replaces the last one, asked for with the same messages.
    model.text(['Второй вариант.']);
    await press(page.getByRole('button', { name: 'Ответить заново' }));
    await answers(page).filter({ hasText: 'Второй вариант.' }).waitFor();
    assert.equal(await answers(page).count(), 1);
    assert.deepEqual(model.requests.at(-1).body.messages, model.requests.at(-2).body.messages);
    await page.reload();
    await answers(page).filter({ hasText: 'Второй вариант.' }).waitFor();
    assert.equal(await answers(page).count(), 1);
    assert.equal(await page.locator('.msg-user').count(), 1);

    // A chat whose file cannot be written is refused and stays as it was.
    const [sid] = sessionIds(program);
    mkdirSync(join(program.home, 'sessions', `${sid}.json.tmp`, 'in-the-way'), { recursive: true });
    const requests = model.requests.length;
    await press(page.getByRole('button', { name: 'Ответить заново' }));
    await page.locator('.toast-error', { hasText: 'Не удалось сохранить чат, он остался как был' }).waitFor();
    assert.equal(await answers(page).filter({ hasText: 'Второй вариант.' }).count(), 1);
    assert.equal(model.requests.length, requests);

    // During a run neither is offered.
    const finish = model.text(['Долгий ', 'ответ.'], { hold: true });
    await send(page, press, 'Ещё');
    await page.getByRole('button', { name: 'Остановить' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Изменить', exact: true }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Ответить заново' }).count(), 0);
    finish();
    await answers(page).filter({ hasText: 'Долгий ответ.' }).waitFor();
  });

  test(`${name}: search over the chats and the model picker`, async (t) => {
    const { program, page, phone, press } = await open(t, device);
    model.text(['Ясно, +5.']);
    await send(page, press, 'Погода в Москве');
    await answers(page).filter({ hasText: 'Ясно' }).waitFor();
    const openList = async () => {
      if (phone) await press(page.getByRole('button', { name: 'Чаты' }));
    };
    await openList();
    await press(page.getByRole('button', { name: 'Новый чат' }));
    model.text(['Свёкла, капуста и немного укропа.']);
    await send(page, press, 'Рецепт борща');
    await answers(page).filter({ hasText: 'Свёкла' }).waitFor();

    await openList();
    const search = page.getByLabel('Поиск по чатам');
    const found = page.getByRole('list', { name: 'Найденные чаты' });
    for (const [query, title, snippet] of [
      ['УКРОП', 'Рецепт борща', 'Свёкла, капуста и немного укропа.'],
      ['москв', 'Погода в Москве', ''],
    ]) {
      await search.fill(query);
      await found.locator('.session-title', { hasText: title }).waitFor();
      assert.equal(await found.locator('.session').count(), 1, query);
      assert.equal(await found.locator('.search-snippet').count(), snippet ? 1 : 0);
      if (snippet) assert.equal(await found.locator('.search-snippet').innerText(), snippet);
    }
    await search.fill('щавель');
    await page.locator('.search-results', { hasText: 'Ничего не найдено' }).waitFor();
    await search.fill('укроп');
    await press(found.getByRole('button', { name: /Рецепт борща/ }));
    await page.locator('.chat-title h1', { hasText: 'Рецепт борща' }).waitFor();

    // A model from the service's list, then a typed name: each saved at once.
    const provider = () => program.config().providers.custom.model;
    for (const [pick, chosen] of [
      [async () => press(page.getByRole('dialog', { name: 'Выбор модели' }).getByRole('button', { name: 'loopback-large' })), 'loopback-large'],
      [async () => {
        await page.getByLabel('Название модели').fill('my-own-model');
        await page.getByLabel('Название модели').press('Enter');
      }, 'my-own-model'],
    ]) {
      await press(page.getByRole('button', { name: /выбрать модель$/ }));
      await page.getByRole('dialog', { name: 'Выбор модели' }).getByRole('button', { name: 'loopback-large' }).waitFor();
      await pick();
      await until(() => provider() === chosen, chosen);
      await page.getByRole('button', { name: new RegExp(` · ${chosen} — выбрать модель$`) }).waitFor();
    }
    assert.equal(await page.getByRole('dialog', { name: 'Выбор модели' }).count(), 0);
  });

  test(`${name}: Enter and Shift+Enter, Esc stops the run unless a dialog is open, Ctrl+N a new chat`, async (t) => {
    const { page, phone, press } = await open(t, device);
    const field = page.getByLabel('Сообщение');
    await field.fill('первая строка');
    if (phone) {
      // A phone's Enter is a new line: its send button sends.
      await field.press('Enter');
      await field.pressSequentially('вторая строка');
      assert.equal(await field.inputValue(), 'первая строка\nвторая строка');
      assert.equal(await page.locator('.msg-user').count(), 0);
      model.text(['Принято.']);
      await press(page.getByRole('button', { name: 'Отправить', exact: true }));
    } else {
      await field.press('Shift+Enter');
      await field.pressSequentially('вторая строка');
      assert.equal(await field.inputValue(), 'первая строка\nвторая строка');
      assert.equal(await page.locator('.msg-user').count(), 0);
      model.text(['Принято.']);
      await field.press('Enter');
    }
    await answers(page).filter({ hasText: 'Принято.' }).waitFor();
    assert.equal(await page.locator('.msg-user .msg-text').innerText(), 'первая строка\nвторая строка');

    const finish = model.text(['Долго ', 'думаю.'], { hold: true });
    t.after(finish);
    await send(page, press, 'Долгая задача');
    const stopButton = page.getByRole('button', { name: 'Остановить' });
    await stopButton.waitFor();
    // Esc in an open dialog closes the dialog only.
    if (phone) await press(page.getByRole('button', { name: 'Чаты' }));
    await page.locator('.session.active').hover();
    await press(page.locator('.session.active').getByRole('button', { name: 'Удалить' }));
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await sleep(300);
    assert.equal(await stopButton.count(), 1);
    if (phone) await page.locator('.scrim').click({ position: { x: 380, y: 400 } });
    await page.keyboard.press('Escape');
    await page.locator('.msg-notice', { hasText: 'Остановлено пользователем.' }).waitFor();
    await page.getByRole('button', { name: 'Отправить', exact: true }).waitFor();

    await page.keyboard.press('Control+KeyN');
    await page.getByRole('heading', { name: 'Чем помочь?' }).waitFor();
    assert.equal(await page.locator('.session.active').count(), 0);
  });

  test(`${name}: dark, light and the system's theme, applied before the first paint`, async (t) => {
    const { page, phone, press } = await open(t, device);
    const look = () =>
      page.evaluate(() => ({
        theme: document.documentElement.dataset.theme,
        background: getComputedStyle(document.body).backgroundColor,
        rendered: document.getElementById('app')?.hasChildNodes() ?? false,
      }));
    const DARK = 'rgb(11, 15, 23)';
    const LIGHT = 'rgb(246, 247, 251)';
    assert.deepEqual(await look(), { theme: 'dark', background: DARK, rendered: true });

    const choose = async (label) => {
      if (phone) await press(page.getByRole('button', { name: 'Чаты' }));
      await press(page.getByRole('radiogroup', { name: 'Тема' }).getByRole('radio', { name: label }));
      if (phone) await page.locator('.scrim').click({ position: { x: 380, y: 400 } });
    };
    await choose('Светлая');
    assert.deepEqual(await look(), { theme: 'light', background: LIGHT, rendered: true });

    // With the client's script held back, the page is already light: nothing dark is ever painted.
    await page.route(/\/assets\/.*\.js/, async (route) => {
      await sleep(1500);
      await route.continue();
    });
    await page.reload({ waitUntil: 'commit' });
    await page.waitForFunction(() => document.body !== null);
    assert.deepEqual(await look(), { theme: 'light', background: LIGHT, rendered: false });
    await page.waitForSelector('.rail');
    await page.unroute(/\/assets\/.*\.js/);

    await choose('Как в системе');
    for (const [scheme, theme, background] of [
      ['dark', 'dark', DARK],
      ['light', 'light', LIGHT],
    ]) {
      await page.emulateMedia({ colorScheme: scheme });
      await until(async () => (await look()).theme === theme, scheme);
      assert.equal((await look()).background, background);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.theme')), 'system');
  });
}

// Text that reads against its background at 4.5:1 (3:1 when large), on every page and on the approval
// card, in both themes.
test('every page and the approval card are readable in both themes', async (t) => {
  const { page } = await open(t, DESKTOP);
  model.text(['Ответ с `кодом` и [ссылкой](https://example.org).\n\n```\ncode\n```']);
  await send(page, (l) => l.click(), 'Привет');
  await answers(page).waitFor();
  model.toolCall('run_cmd', { command: 'rm -f /nonexistent-velmora-e2e' });
  await send(page, (l) => l.click(), 'Удали файл');
  await page.getByRole('alertdialog').waitFor();

  const faults = [];
  for (const theme of ['dark', 'light']) {
    await page.evaluate((choice) => {
      localStorage.setItem('velmora.theme', choice);
      document.documentElement.dataset.theme = choice;
    }, theme);
    for (const route of ['chat', 'actions', 'status', 'settings', 'pair']) {
      await page.evaluate((r) => (location.hash = r), route);
      await sleep(300);
      for (const fault of await page.evaluate(lowContrast)) faults.push(`${theme} #${route}: ${fault}`);
    }
  }
  assert.deepEqual(faults, []);
  await page.getByRole('alertdialog').getByRole('button', { name: 'Отклонить' }).click();
});

// Runs in the page: the visible texts whose colour is too close to the colour behind them.
function lowContrast() {
  const rgba = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const luminance = ({ r, g, b }) => {
    const c = [r, g, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  // The colour behind an element, layers of see-through backgrounds included; null behind a picture or
  // a gradient, which this check cannot tell.
  const behind = (el) => {
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      const colour = rgba(style.backgroundColor);
      if (colour && colour.a > 0) {
        layers.push(colour);
        if (colour.a >= 1) break;
      }
    }
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const faults = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || seen.has(el) || !node.textContent.trim()) continue;
    seen.add(el);
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    if (!box.width || !box.height || style.visibility !== 'visible' || el.closest('[hidden], [aria-hidden="true"]')) continue;
    let opacity = 1;
    for (let up = el; up; up = up.parentElement) opacity *= Number(getComputedStyle(up).opacity);
    if (opacity < 0.5 || el.closest(':disabled')) continue;
    const back = behind(el);
    if (!back) continue;
    const front = over(rgba(style.color), back);
    const [light, dark] = [luminance(front), luminance(back)].sort((a, b) => b - a);
    const ratio = (light + 0.05) / (dark + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5)) faults.push(`"${node.textContent.trim().slice(0, 40)}" ${ratio.toFixed(2)}:1`);
  }
  return faults;
}
