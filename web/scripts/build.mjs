// Builds the client into the folder given on the command line, after checking that the npm packages
// are installed (scripts/install-deps.sh runs `npm ci` here), then writes its precompressed copies.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { precompress } from './precompress.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node scripts/build.mjs OUTPUT_FOLDER');
  process.exit(2);
}
if (!existsSync(resolve(root, 'node_modules/vite/package.json'))) {
  console.error('web client: the npm packages are missing; run scripts/install-deps.sh (npm ci in web/)');
  process.exit(1);
}
const { build } = await import(resolve(root, 'node_modules/vite/dist/node/index.js'));
await build({ root, logLevel: 'warn', build: { outDir: resolve(outDir), emptyOutDir: true } });
precompress(resolve(outDir));
