// Browser tests of the web client loaded from the owner's relay (https), on a phone: the page, a chat
// with a streamed answer and an approval, a stored image, the live screen and pairing, all through the
// relay; a wrong token; a PC that goes offline and comes back. The relay's log never holds the token.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { BIN, PHONE, Program, decodeQr, launchBrowser } from './harness.mjs';
import { ModelServer } from './model-server.mjs';
import { Relay } from './relay.mjs';

const KEY = 'relay-key-for-the-browser-tests';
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

const connections = (relay) => relay.log().split('\n').filter((line) => line === 'pc connected: pc1').length;

// The relay, the program connected to it, and a way to open the client from the relay on a phone.
async function relaySession(t) {
  const relay = await new Relay({ pc1: KEY }).start();
  const program = new Program();
  await program.configure(model, { access: { relay_url: relay.url, relay_id: 'pc1', relay_key: KEY } });
  const env = { SSL_CERT_FILE: relay.tls.ca }; // the program trusts the system's store, here the test authority
  await program.start(env);
  await relay.waitFor(() => connections(relay) === 1);
  const contexts = [];
  const errors = [];
  const open = async (token = program.token) => {
    const context = await browser.newContext({ ...PHONE, locale: 'ru-RU', ignoreHTTPSErrors: true });
    contexts.push(context);
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${relay.url}/#id=pc1&token=${encodeURIComponent(token)}`);
    return page;
  };
  t.after(async () => {
    for (const context of contexts) await context.close();
    const token = program.token;
    await program.dispose();
    const log = relay.log();
    await relay.dispose();
    assert.deepEqual(errors, [], 'the page threw');
    assert.ok(!log.includes(token) && !log.includes(KEY), `the relay logged a secret:\n${log}`);
  });
  return { relay, program, env, open };
}

test('through the relay: a streamed chat, an approval, a stored image, the live screen and pairing', async (t) => {
  const { relay, program, open } = await relaySession(t);
  const page = await open();
  await page.getByLabel('Сообщение').waitFor();
  // The PC's id and the token leave the address bar; the token reaches the relay only as a cookie.
  assert.equal(page.url(), `${relay.url}/`);

  // A message with a picture, answered in pieces while the page shows the first ones.
  const finish = model.text(['Вижу **значок**', ' на картинке.'], { pause: 100, hold: true });
  const picture = readFileSync(join(dirname(BIN), 'web', 'icon.png'));
  await page.locator('input[type=file]').setInputFiles({ name: 'значок.png', mimeType: 'image/png', buffer: picture });
  await page.locator('.attachment img').waitFor();
  await page.getByLabel('Сообщение').fill('Что на картинке?');
  await page.getByRole('button', { name: 'Отправить' }).tap();
  const streaming = page.locator('.msg-assistant.streaming');
  await streaming.locator('strong', { hasText: 'значок' }).waitFor();
  assert.ok(!(await streaming.innerText()).includes('на картинке'));
  finish();
  await page.locator('.msg-assistant:not(.streaming)', { hasText: 'Вижу значок на картинке.' }).waitFor();

  // After a reload the picture comes from the PC's store, asked for through the relay.
  await page.reload();
  const stored = page.locator('.msg-user .msg-images img');
  await stored.waitFor();
  await page.waitForFunction(() => document.querySelector('.msg-user .msg-images img')?.naturalWidth === 256);
  assert.match(await stored.getAttribute('src'), /^\/api\/image\/[0-9a-f]+\/[0-9a-f]+\?pc=pc1$/);

  // A dangerous call waits for the phone and runs once allowed.
  model.toolCall('run_cmd', { command: 'rm -f /nonexistent-velmora-e2e; echo rm is only a word here' });
  model.text(['Команда выполнена.']);
  await page.getByLabel('Сообщение').fill('Проверь команду');
  await page.getByRole('button', { name: 'Отправить' }).tap();
  const prompt = page.getByRole('alertdialog');
  await prompt.waitFor();
  assert.match(await prompt.innerText(), /удаление файлов или папок/);
  await prompt.getByRole('button', { name: 'Разрешить' }).tap();
  await page.locator('.tool-card .badge', { hasText: 'Готово' }).waitFor();
  await page.locator('.msg-assistant', { hasText: 'Команда выполнена.' }).waitFor();
  assert.match(JSON.stringify(model.requests.at(-1).body.messages), /rm is only a word here/);

  // Pictures of an answer that name another PC or another site are not fetched: the page would send that
  // address a request of this phone with no click. This PC's own image route still is.
  model.text(['![a](/api/image/a/b?pc=evil-pc) ![b](https://evil.example/p.png) ![c](/api/image/x/y?pc=pc1)']);
  await page.getByLabel('Сообщение').fill('Покажи картинки');
  await page.getByRole('button', { name: 'Отправить' }).tap();
  const pictures = page.locator('.msg-assistant:not(.streaming)', { has: page.locator('img[alt="c"]') });
  await pictures.waitFor();
  assert.equal(await pictures.locator('img[alt="a"]').getAttribute('src'), null);
  assert.equal(await pictures.locator('img[alt="b"]').getAttribute('src'), null);
  assert.equal(await pictures.locator('img[alt="c"]').getAttribute('src'), '/api/image/x/y?pc=pc1');
  await relay.waitFor((log) => log.includes('GET /api/image/x/y pc=pc1 404'));
  assert.ok(!relay.log().includes('evil-pc'));

  // The live screen's frames come through the relay too.
  await page.evaluate(() => (location.hash = '#screen'));
  await page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 1);

  // Pairing offers the relay's own code: its address with the PC's id and the token in the fragment.
  await page.evaluate(() => (location.hash = '#pair'));
  const relayCode = page.locator('code[data-kind="relay"]');
  await relayCode.waitFor();
  const expected = `${relay.url}/#id=pc1&token=${program.token}`;
  assert.equal(await relayCode.innerText(), expected);
  // The program listens on loopback alone: no code of a local address, the app's link through the relay.
  await page.waitForFunction(() => [...document.querySelectorAll('.qr-frame img')].filter((i) => i.naturalWidth > 0).length === 2);
  assert.deepEqual(await page.locator('.qr-frame img').evaluateAll((imgs) => imgs.map((i) => i.dataset.kind)), ['app', 'relay']);
  const src = await page.locator('img[data-kind="relay"]').getAttribute('src');
  const png = await page.evaluate(async (address) => [...new Uint8Array(await (await fetch(address)).arrayBuffer())], src);
  assert.equal(decodeQr(Buffer.from(png)), expected);
  assert.match(relay.log(), /GET \/api\/qr pc=pc1 200/);
});

test('through the relay: a wrong token gets the program\'s refusal, the right one is taken', async (t) => {
  const { program, open } = await relaySession(t);
  const page = await open('wrong-token');
  const prompt = page.getByLabel('Токен доступа');
  await prompt.waitFor();
  assert.match(await page.locator('.gate-card').innerText(), /Нужен токен доступа/);
  await prompt.fill(program.token);
  await page.getByRole('button', { name: 'Подключиться' }).click();
  await page.getByLabel('Сообщение').waitFor();
});

test('through the relay: a PC that goes offline is shown so, and the page returns with it', async (t) => {
  const { relay, program, env, open } = await relaySession(t);
  const page = await open();
  await page.locator('.rail-conn.online').waitFor({ state: 'attached' });

  await program.stop();
  await page.locator('.conn-banner', { hasText: 'ПК не в сети' }).waitFor({ timeout: 20_000 });
  // A page opened meanwhile says so at once instead of waiting.
  const late = await open();
  await late.locator('.gate-card h1', { hasText: 'ПК не в сети' }).waitFor({ timeout: 20_000 });

  await program.start(env);
  await relay.waitFor(() => connections(relay) === 2);
  await page.locator('.conn-banner').waitFor({ state: 'detached', timeout: 20_000 });
  await page.locator('.rail-conn.online').waitFor({ state: 'attached' });
  await late.getByLabel('Сообщение').waitFor({ timeout: 20_000 });
});
