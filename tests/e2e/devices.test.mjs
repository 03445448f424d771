// Browser tests of the pairing page's truth and the connected devices, at desktop and phone sizes: a
// program on loopback alone says so instead of showing codes, the devices appear and leave live, one is
// disconnected and told so, and all the others go with a new token while this page stays connected.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DESKTOP, PHONE, Program, launchBrowser } from './harness.mjs';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36';
const LINUX_FIREFOX = 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

for (const [size, device] of [['desktop', DESKTOP], ['phone', PHONE]]) {
  test(`pairing and devices at ${size} size: the loopback warning, the live list, one dropped, all the others with a new token`, async (t) => {
    const program = new Program();
    await program.configure(null);
    await program.start();
    const contexts = [];
    const errors = [];
    const open = async (options, token = program.token) => {
      const context = await browser.newContext({ ...options, locale: 'ru-RU' });
      contexts.push(context);
      const page = await context.newPage();
      page.on('pageerror', (e) => errors.push(e));
      await page.goto(program.url(`/?token=${encodeURIComponent(token)}#pair`));
      return page;
    };
    t.after(async () => {
      for (const context of contexts) await context.close();
      await program.dispose();
      assert.deepEqual(errors, [], 'the page threw');
    });

    const page = await open({ ...device, userAgent: LINUX_FIREFOX });
    // On loopback alone: said plainly, with the way to open it to the network, and no code that leads nowhere.
    const warning = page.getByTestId('local-only');
    await warning.waitFor();
    assert.match(await warning.innerText(), /^Сервер доступен только на этом ПК/);
    assert.equal(await page.locator('.qr-card').count(), 0);
    await page.getByRole('button', { name: 'Открыть доступ в сети' }).click();
    const dialog = page.getByRole('dialog', { name: 'Подтверждение' });
    assert.match(await dialog.innerText(), /0\.0\.0\.0/);
    await dialog.getByRole('button', { name: 'Отмена' }).click();

    const devices = page.getByTestId('device');
    await devices.first().waitFor();
    assert.equal(await devices.count(), 1);
    assert.match(await devices.first().innerText(), /Firefox · Linux[\s\S]*это устройство[\s\S]*браузер[\s\S]*127\.0\.0\.1/);
    assert.equal(await devices.first().getByRole('button', { name: /^Отключить/ }).count(), 0);

    // A phone arrives: the list shows it without a reload.
    const phone = await open({ ...PHONE, userAgent: ANDROID });
    await phone.getByTestId('local-only').waitFor();
    const phoneRow = devices.filter({ hasText: 'Chrome · Android' });
    await phoneRow.waitFor();
    assert.match(await phoneRow.innerText(), /телефон[\s\S]*127\.0\.0\.1/);
    const fits = await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);
    assert.ok(fits, 'the page is wider than the screen');

    // One device dropped: it is told so and stays away until asked; the list loses it.
    await phoneRow.getByRole('button', { name: 'Отключить «Chrome · Android»' }).click();
    await phone.locator('.conn-banner', { hasText: 'Это устройство отключено на ПК' }).waitFor();
    await phoneRow.waitFor({ state: 'detached' });
    await phone.getByRole('button', { name: 'Подключиться снова' }).click();
    await phoneRow.waitFor();

    // All the others, with a new token: the phone is asked for a token, this page goes on with the new one.
    const old = program.token;
    await page.getByRole('button', { name: 'Отключить все и сменить токен' }).click();
    await page.getByRole('dialog', { name: 'Подтверждение' }).getByRole('button', { name: 'Отключить все' }).click();
    await phone.getByLabel('Токен доступа').waitFor();
    await phoneRow.waitFor({ state: 'detached' });
    assert.notEqual(program.token, old);
    assert.equal(await devices.count(), 1);
    await page.reload();
    await devices.first().waitFor();
    assert.match(await devices.first().innerText(), /это устройство/);
  });
}
