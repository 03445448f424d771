#!/usr/bin/env node
// What loading the web client costs on the wire: Debian's Chromium (through playwright-core, as the
// browser tests drive it) opens the real program's page three times in one profile, and the DevTools
// network events give the requests and the bytes received (headers and bodies, as encoded on the wire)
// of each load. The later loads are what a phone pays on every visit after the first: with validators,
// a 304 per file (Chrome reports a revalidated document or icon as 200; its bytes show the 304). Also
// prints the built client's files plain, gzip and Brotli, as the server has them.
//
// usage: node bench/server/web_reload.mjs   (VELMORA_BIN and the web folder default to build/)
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Program, launchBrowser } from '../../tests/e2e/harness.mjs';

const program = new Program();
const webDir = process.env.VELMORA_WEB_DIR || join(dirname(process.env.VELMORA_BIN || 'build/src/velmora/velmora'), 'web');

async function load(page, client, url) {
  const requests = new Map();
  const onRequest = (event) => requests.set(event.requestId, { url: event.request.url, bytes: 0 });
  const onResponse = (event) =>
    Object.assign(requests.get(event.requestId) ?? {}, {
      status: event.response.status,
      encoding: event.response.headers['content-encoding'] ?? event.response.headers['Content-Encoding'] ?? '',
    });
  const onFinished = (event) => Object.assign(requests.get(event.requestId) ?? {}, { bytes: event.encodedDataLength });
  client.on('Network.requestWillBeSent', onRequest);
  client.on('Network.responseReceived', onResponse);
  client.on('Network.loadingFinished', onFinished);
  await page.goto(url, { waitUntil: 'networkidle' });
  await page.waitForTimeout(1000);  // the icon is asked for after the page has loaded
  client.off('Network.requestWillBeSent', onRequest);
  client.off('Network.responseReceived', onResponse);
  client.off('Network.loadingFinished', onFinished);
  return [...requests.values()];
}

function report(name, requests) {
  const total = requests.reduce((sum, r) => sum + r.bytes, 0);
  console.log(`${name}: ${requests.length} requests, ${total} bytes received`);
  for (const r of requests)
    console.log(`  ${r.status ?? '-'} ${String(r.bytes).padStart(7)}  ${new URL(r.url).pathname} ${r.encoding}`);
}

function builtSizes() {
  const sizes = { plain: 0, gzip: 0, br: 0 };
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (!name.endsWith('.gz') && !name.endsWith('.br')) {
        const size = statSync(path).size;
        sizes.plain += size;
        sizes.gzip += existsSync(`${path}.gz`) ? statSync(`${path}.gz`).size : size;
        sizes.br += existsSync(`${path}.br`) ? statSync(`${path}.br`).size : size;
      }
    }
  };
  walk(webDir);
  console.log(`built client (${webDir}): ${sizes.plain} bytes plain, ${sizes.gzip} with gzip, ${sizes.br} with Brotli`);
}

let browser;
try {
  await program.configure(null);
  await program.start({ VELMORA_WEB_DIR: webDir });
  browser = await launchBrowser();
  const page = await browser.newPage();
  const client = await page.context().newCDPSession(page);
  await client.send('Network.enable');
  builtSizes();
  report('first load', await load(page, client, program.url(`/?token=${program.token}`)));
  // The page drops the token from the address, so later visits open "/" (its first visit fetches it).
  report('second load', await load(page, client, program.url('/')));
  report('third load', await load(page, client, program.url('/')));
} finally {
  await browser?.close();
  await program.dispose();
}
