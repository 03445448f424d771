// Takes the screenshots of the main screens under docs/screenshots/, on a desktop and a phone viewport.
// Run on an X display of its own after building:
//   tests/desktop/run-on-xvfb.sh node tests/e2e/screenshots.mjs
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DESKTOP, PHONE, Program, launchBrowser, repo } from './harness.mjs';
import { ModelServer } from './model-server.mjs';

const out = join(repo, 'docs/screenshots');
mkdirSync(out, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Something to look at on the PC: a terminal and a text editor.
const desktop = [];
function startDesktop(note) {
  writeFileSync(note, 'Список дел\n\n- Отправить отчёт\n- Купить продукты\n- Позвонить маме\n');
  desktop.push(spawn('xterm', ['-geometry', '90x28+60+60', '-bg', '#101522', '-fg', '#d7dcea', '-fa', 'DejaVu Sans Mono', '-fs', '11', '-e', 'sh', '-c', 'ls -la /usr/share | head -40; sleep 600'], { stdio: 'ignore' }));
  desktop.push(spawn('mousepad', [note], { stdio: 'ignore' }));
}

const model = await new ModelServer().start();
const program = new Program();
await program.configure(model, { server: { pc_name: 'Рабочий ПК' } });
startDesktop(join(program.root, 'Список дел.txt'));
await sleep(2500);
await program.start();
const browser = await launchBrowser();

async function open(device, path) {
  const context = await browser.newContext({ ...device, locale: 'ru-RU' });
  const page = await context.newPage();
  const [route, hash = ''] = path.split('#');
  await page.goto(program.url(`${route}?token=${program.token}${hash ? '#' + hash : ''}`));
  await page.locator('.rail').waitFor();
  return { context, page };
}

async function shot(page, name, { top = true } = {}) {
  if (top) await page.evaluate(() => document.querySelector('.page')?.scrollTo(0, 0));
  await sleep(400);
  await page.screenshot({ path: join(out, `${name}.png`) });
  console.log('wrote', name);
}

try {
  // A conversation: a screenshot by the agent, then an answer with Markdown.
  model.toolCall('screenshot', {});
  model.text([
    'На экране открыты два окна:\n\n',
    '1. **Терминал** — список папок в `/usr/share`.\n',
    '2. **Mousepad** с файлом «Список дел»: отправить отчёт, купить продукты, позвонить маме.\n\n',
    'Хотите, чтобы я отметил выполненные пункты или добавил новые?',
  ]);
  const main = await open(DESKTOP, '/#chat');
  await main.page.getByLabel('Сообщение').fill('Сделай скриншот и расскажи, что открыто на экране');
  await main.page.getByRole('button', { name: 'Отправить' }).click();
  await main.page.locator('.msg-assistant:not(.streaming)', { hasText: 'Хотите' }).waitFor();
  await main.page.locator('.usage').waitFor();
  await shot(main.page, 'desktop-chat');

  // Quick actions with an answer.
  await main.page.goto(program.url('/#actions'));
  await main.page.getByPlaceholder('Текст появится там, где стоит курсор').fill('Добрый день!');
  await main.page.getByRole('button', { name: 'Напечатать', exact: true }).click();
  await main.page.locator('.result').first().waitFor();
  await shot(main.page, 'desktop-actions');

  for (const [route, name] of [
    ['screen', 'screen'],
    ['settings', 'settings'],
    ['status', 'status'],
    ['pair', 'pair'],
  ]) {
    await main.page.goto(program.url('/#' + route));
    if (route === 'screen') await main.page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0);
    if (route === 'pair') await main.page.waitForFunction(() => [...document.querySelectorAll('.qr-frame img')].every((i) => i.naturalWidth > 0));
    await shot(main.page, 'desktop-' + name);
  }

  const phone = await open(PHONE, '/#chat');
  await shot(phone.page, 'phone-new-chat');
  await phone.page.getByRole('button', { name: 'Чаты' }).tap();
  await shot(phone.page, 'phone-chats');
  await phone.page.locator('.session-main').first().tap();
  await phone.page.locator('.msg-assistant', { hasText: 'Хотите' }).waitFor();
  await shot(phone.page, 'phone-chat');
  for (const route of ['screen', 'actions', 'settings', 'status', 'pair']) {
    await phone.page.goto(program.url('/#' + route));
    if (route === 'screen') await phone.page.waitForFunction(() => Number(document.querySelector('canvas.screen-canvas')?.dataset.frames) > 0);
    if (route === 'pair') await phone.page.waitForFunction(() => [...document.querySelectorAll('.qr-frame img')].every((i) => i.naturalWidth > 0));
    await shot(phone.page, 'phone-' + route);
  }

  // A second chat whose command waits for approval, seen on both.
  model.toolCall('run_powershell', { command: 'Remove-Item "$env:USERPROFILE\\Downloads\\*.tmp" -Force' });
  model.text(['Хорошо, временные файлы остаются на месте.']);
  await main.page.goto(program.url('/#chat'));
  await main.page.getByRole('button', { name: 'Новый чат' }).click();
  await main.page.getByLabel('Сообщение').fill('Удали временные файлы из Загрузок');
  await main.page.getByRole('button', { name: 'Отправить' }).click();
  await main.page.getByRole('alertdialog').waitFor();
  await shot(main.page, 'desktop-approval');
  await phone.page.goto(program.url('/#chat'));
  await phone.page.getByRole('alertdialog').waitFor();
  await shot(phone.page, 'phone-approval');
  await phone.page.getByRole('button', { name: 'Отклонить' }).tap();
  await main.page.locator('.msg-assistant', { hasText: 'остаются на месте' }).waitFor();
  await shot(main.page, 'desktop-declined');
} finally {
  await browser.close();
  await program.dispose();
  await model.stop();
  for (const p of desktop) p.kill();
}
