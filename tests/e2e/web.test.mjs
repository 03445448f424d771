// Browser tests of the web client against the real program: chat, approvals, settings across a
// restart, the live screen, pairing and a refused token.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { BIN, DESKTOP, PHONE, Program, decodeQr, freePort, launchBrowser, pointerPosition, until } from './harness.mjs';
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

// A program with the loopback model, and a page opened with its token; everything ends with the test.
async function session(t, { device = DESKTOP, path = '/', env = {}, token, settings = {}, prepare } = {}) {
  const program = new Program();
  await program.configure(model, settings);
  prepare?.(program);
  await program.start(env);
  const context = await browser.newContext({ ...device, locale: 'ru-RU' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(async () => {
    await context.close();
    await program.dispose();
    assert.deepEqual(errors, [], 'the page threw');
  });
  const [route, hash = ''] = path.split('#');
  await page.goto(program.url(`${route}?token=${encodeURIComponent(token ?? program.token)}${hash ? '#' + hash : ''}`));
  return { program, page, context };
}

test('chat: a streamed reply with Markdown, the chats list, token usage, and a reload', async (t) => {
  const { page, program } = await session(t);
  const finish = model.text(['Сейчас **на экране**', ' открыт ', 'рабочий стол.'], { pause: 100, hold: true });
  // The token leaves the address bar but stays for reloads.
  await page.waitForSelector('.rail');
  assert.ok(!page.url().includes('token='), page.url());

  // A picture picked from a file goes with the message as an image record.
  const picture = Buffer.from(await (await fetch(program.url('/icon.png'))).arrayBuffer());
  await page.locator('input[type=file]').setInputFiles({ name: 'значок.png', mimeType: 'image/png', buffer: picture });
  await page.locator('.attachment img').waitFor();
  await page.getByLabel('Сообщение').fill('Что на экране?');
  await page.getByRole('button', { name: 'Отправить' }).click();
  await page.locator('.msg-user', { hasText: 'Что на экране?' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.msg-user .msg-images img')?.naturalWidth === 256);
  assert.equal(await page.locator('.attachment').count(), 0);

  // The first piece is shown while the answer is still coming.
  const streaming = page.locator('.msg-assistant.streaming');
  await streaming.waitFor();
  await page.getByRole('button', { name: 'Остановить' }).waitFor();
  await page.locator('.run-state', { hasText: 'Пишет ответ…' }).waitFor();
  await streaming.locator('strong', { hasText: 'на экране' }).waitFor();
  assert.ok(!(await streaming.innerText()).includes('рабочий стол'));
  finish();

  const answer = page.locator('.msg-assistant:not(.streaming) .markdown');
  await answer.waitFor();
  assert.equal(await answer.locator('strong').innerText(), 'на экране');
  assert.match(await answer.innerText(), /открыт рабочий стол\./);
  await page.getByRole('button', { name: 'Отправить' }).waitFor();
  await page.locator('.usage', { hasText: '1 200' }).waitFor();

  // The new chat is in the list under its automatic title, and its model request had the message.
  await page.locator('.session.active', { hasText: 'Что на экране?' }).waitFor();
  assert.match(JSON.stringify(model.requests.at(-1).body.messages), /Что на экране\?/);
  assert.equal(model.requests.at(-1).headers.authorization, 'Bearer test-key');
  const sentImage = model.requests.at(-1).body.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : [])).find((c) => c.type === 'image_url');
  assert.equal(sentImage.image_url.url, `data:image/png;base64,${picture.toString('base64')}`);

  // The reloaded chat comes without the image map; its picture loads from the image route.
  const histories = [];
  page.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => {
    if (typeof payload === 'string' && payload.includes('"type":"history"')) histories.push(JSON.parse(payload));
  }));
  await page.reload();
  await page.locator('.msg-assistant .markdown strong', { hasText: 'на экране' }).waitFor();
  assert.equal(await page.locator('.session').count(), 1);
  await page.waitForFunction(() => document.querySelector('.msg-user .msg-images img')?.naturalWidth === 256);
  assert.ok(histories.length > 0);
  for (const history of histories) assert.deepEqual(history.images, {});

  // Rename and delete go through the program and come back as the new list.
  await page.locator('.session.active').hover();
  await page.getByRole('button', { name: 'Переименовать' }).click();
  await page.getByLabel('Название чата').fill('Проверка экрана');
  await page.getByLabel('Название чата').press('Enter');
  await page.locator('.session-title', { hasText: 'Проверка экрана' }).waitFor();
  await page.getByRole('button', { name: 'Удалить' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Удалить' }).click();
  await page.locator('.sessions-empty').waitFor();
  assert.deepEqual(sessionFiles(program), []);
});

function sessionFiles(program) {
  const dir = join(program.home, 'sessions');
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.json')) : [];
}

test('approval: a dangerous command waits for the phone and runs once allowed', async (t) => {
  const { page } = await session(t, { device: PHONE });
  model.toolCall('run_cmd', { command: 'rm -f /nonexistent-velmora-e2e; echo rm is only a word here' });
  model.text(['Команда выполнена.']);
  await page.getByLabel('Сообщение').fill('Проверь команду');
  await page.getByRole('button', { name: 'Отправить' }).tap();

  const prompt = page.getByRole('alertdialog');
  await prompt.waitFor();
  assert.match(await prompt.innerText(), /Команда затрагивает: удаление файлов или папок/);
  assert.match(await prompt.locator('.approval-args').innerText(), /echo rm is only a word here/);
  // The sheet fills the phone's width at the bottom of the screen.
  const box = await prompt.boundingBox();
  assert.ok(box.width >= 380 && box.y + box.height >= 840, JSON.stringify(box));

  await prompt.getByRole('button', { name: 'Разрешить' }).tap();
  await prompt.waitFor({ state: 'detached' });
  const card = page.locator('.tool-card');
  await card.locator('.badge', { hasText: 'Готово' }).waitFor();
  await page.locator('.msg-assistant', { hasText: 'Команда выполнена.' }).waitFor();
  await card.locator('.tool-head').tap();
  assert.match(await card.locator('.tool-body').innerText(), /rm is only a word here/);
  assert.match(await card.locator('.tool-note').innerText(), /разрешено/);
  // The model got the command's output as the call's result.
  const sent = JSON.stringify(model.requests.at(-1).body.messages);
  assert.match(sent, /"role":"tool"/);
  assert.match(sent, /rm is only a word here/);
});

test('settings: agent settings and the port survive a restart, with the restart note', async (t) => {
  const { page, program } = await session(t, { path: '/#settings' });
  await page.getByRole('tab', { name: 'Агент' }).click();
  // Each change is stored as it is made: the typed number when the field is left.
  await page.getByLabel('Предел шагов').fill('17');
  await page.locator('.radio-card', { hasText: 'Строгий' }).click();
  await page.locator('.card', { hasText: 'Подтверждения' }).locator('.save-note', { hasText: 'Сохранено' }).waitFor();
  await until(() => program.config().agent.max_steps === 17);

  await page.getByRole('tab', { name: 'Сервер' }).click();
  const newPort = await freePort();
  const oldPort = program.port;
  await page.getByLabel('Имя компьютера').fill('Домашний ПК');
  await page.getByLabel('Порт').fill(String(newPort));
  await page.getByLabel('Порт').press('Enter');
  await page.locator('.banner', { hasText: 'Порт изменится после перезапуска программы.' }).waitFor();
  assert.equal(program.port, newPort);

  // Models of the provider: the loopback list joins the suggestions; the test request answers.
  await page.getByRole('tab', { name: 'Модель' }).click();
  await page.getByRole('button', { name: 'Список моделей' }).click();
  await page.locator('.chip', { hasText: 'loopback-large' }).click();
  await page.getByRole('button', { name: 'Проверить' }).click();
  await page.locator('.test-result.ok', { hasText: 'Модель ответила: OK' }).waitFor();
  assert.equal(program.config().providers.custom.model, 'loopback-large');

  await program.stop();
  await page.locator('.conn-banner').waitFor();
  await program.start();
  assert.notEqual(program.port, oldPort);
  await page.goto(program.url(`/?token=${program.token}#settings`));
  await page.getByRole('tab', { name: 'Агент' }).click();
  assert.equal(await page.getByLabel('Предел шагов').inputValue(), '17');
  assert.ok(await page.locator('.radio-card.on', { hasText: 'Строгий' }).isVisible());
  await page.getByRole('tab', { name: 'Сервер' }).click();
  assert.equal(await page.getByLabel('Имя компьютера').inputValue(), 'Домашний ПК');
  const saved = program.config();
  assert.equal(saved.agent.max_steps, 17);
  assert.equal(saved.agent.safety_mode, 'strict');
});

test('screen: frames are drawn and a click lands on the scaled screen position', async (t) => {
  const { page, program } = await session(t, { path: '/#screen' });
  const status = await (await fetch(program.url(`/api/status?token=${program.token}`))).json();
  const [width, height] = status.screen;
  assert.ok(width > 0, 'needs an X display');
  const canvas = page.locator('canvas.screen-canvas');
  await page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0);
  // Frames are scaled down to the default width of 1280 pixels.
  const drawn = await canvas.evaluate((c) => [c.width, c.height]);
  assert.equal(drawn[0], Math.min(width, 1280));
  assert.equal(drawn[1], Math.round((height * drawn[0]) / width));

  const box = await canvas.boundingBox();
  assert.ok(box.width < width, 'shown smaller than the screen');
  await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
  const expected = { x: Math.floor(width * 0.25), y: Math.floor(height * 0.75) };
  let pointer;
  for (let i = 0; i < 50; i++) {
    pointer = pointerPosition();
    if (Math.abs(pointer.x - expected.x) <= 2 && Math.abs(pointer.y - expected.y) <= 2) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(Math.abs(pointer.x - expected.x) <= 2 && Math.abs(pointer.y - expected.y) <= 2, `${JSON.stringify(pointer)} vs ${JSON.stringify(expected)}`);

  // The quality menu changes the stream: a narrower width gives narrower frames.
  await page.locator('.stream-settings summary').click();
  await page.getByLabel('Ширина кадра').selectOption('640');
  await page.waitForFunction(() => document.querySelector('canvas.screen-canvas')?.width === 640);
});

// A cloudflared on the program's PATH that reports `address` as its quick tunnel and stays running.
function standInCloudflared(program, address) {
  const script = `#!/bin/sh\nprintf '%s\\n' 'INF |  ${address}  |' >&2\nexec /bin/sleep 120\n`;
  writeFileSync(join(program.root, 'bin', 'cloudflared'), script, { mode: 0o755 });
}

test('pairing: QR codes of the app, the web address and, with an APK, the download', async (t) => {
  // A web folder of its own, so that an APK can be put into it.
  const web = mkdtempSync(join(tmpdir(), 'velmora-web-'));
  cpSync(join(dirname(BIN), 'web'), web, { recursive: true });
  t.after(() => rmSync(web, { recursive: true, force: true }));
  // The program listens on loopback alone: the codes lead through the quick tunnel (a stand-in cloudflared).
  const tunnel = 'https://quiet-river-42.tunnels.test';
  const { page, program } = await session(t, {
    path: '/#pair',
    env: { VELMORA_WEB_DIR: web },
    settings: { access: { cloudflare: true, tunnel_domain: 'tunnels.test' } },
    prepare: (p) => standInCloudflared(p, tunnel),
  });

  const codes = page.locator('.qr-frame img');
  await page.waitForFunction(() => [...document.querySelectorAll('.qr-frame img')].filter((i) => i.naturalWidth > 0).length === 2);
  assert.deepEqual(await codes.evaluateAll((imgs) => imgs.map((i) => i.dataset.kind)), ['app', 'web']);
  const app = await page.locator('code[data-kind="app"]').innerText();
  const webText = await page.locator('code[data-kind="web"]').innerText();
  assert.match(app, /^velmora:\/\/pair\?d=/);
  assert.equal(webText, `${tunnel}/?token=${program.token}`);
  // The pictures hold the texts shown beside them.
  for (const [kind, text] of [['app', app], ['web', webText]]) {
    const src = await page.locator(`img[data-kind="${kind}"]`).getAttribute('src');
    const png = Buffer.from(await (await fetch(new URL(src, program.url()))).arrayBuffer());
    assert.equal(decodeQr(png), text);
  }

  writeFileSync(join(web, 'Velmora.apk'), 'not really an app');
  await page.reload();
  await page.waitForFunction(() => [...document.querySelectorAll('.qr-frame img')].filter((i) => i.naturalWidth > 0).length === 3);
  assert.match(await page.locator('code[data-kind="apk"]').innerText(), /\/Velmora\.apk$/);
});

test('a refused token asks for the token; the page reconnects after the program restarts', async (t) => {
  const { page, program } = await session(t, { token: 'wrong-token' });
  const prompt = page.getByLabel('Токен доступа');
  await prompt.waitFor();
  assert.match(await page.locator('.gate-card').innerText(), /Нужен токен доступа/);
  await prompt.fill(program.token);
  await page.getByRole('button', { name: 'Подключиться' }).click();
  await page.locator('.rail').waitFor();
  // The accepted token is kept: a reload needs no prompt.
  await page.reload();
  await page.locator('.rail').waitFor();
  assert.equal(await page.getByLabel('Токен доступа').count(), 0);

  // When the program goes away the page says so, and it comes back by itself once the program is back.
  await program.stop();
  await page.locator('.conn-banner', { hasText: 'Нет связи с ПК' }).waitFor();
  await program.start();
  await page.locator('.conn-banner').waitFor({ state: 'detached', timeout: 15_000 });
  await page.locator('.rail-conn.online').waitFor();
});
