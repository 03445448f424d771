// Writes the Windows icon file (.ico) of the program: the web client's own drawing (web/scripts/icon.ts,
// the picture of the tray and the browser tab) drawn afresh at each size, each entry a PNG image.
//   node make-icon.mjs OUTPUT.ico
import { writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZES = [16, 24, 32, 48, 64, 256];

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const output = process.argv[2];
if (!output) {
  console.error('usage: node make-icon.mjs OUTPUT.ico');
  process.exit(2);
}

// The drawing is TypeScript: esbuild (which Vite brings) turns it into a module that Node can load.
const { build } = await import(resolve(web, 'node_modules/esbuild/lib/main.js'));
const bundled = await build({
  entryPoints: [resolve(web, 'scripts/icon.ts')],
  bundle: true,
  format: 'esm',
  platform: 'node',
  write: false,
  logLevel: 'error',
});
const { drawIcon } = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);

// The icon file: a 6-byte header, a 16-byte entry per image, then the images.
const images = SIZES.map((size) => Buffer.from(drawIcon(size)));
const header = Buffer.alloc(6 + 16 * SIZES.length);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // type: icon
header.writeUInt16LE(SIZES.length, 4);
let offset = header.length;
SIZES.forEach((size, i) => {
  const entry = 6 + 16 * i;
  header.writeUInt8(size % 256, entry); // width and height; 0 means 256
  header.writeUInt8(size % 256, entry + 1);
  header.writeUInt8(0, entry + 2); // no palette
  header.writeUInt8(0, entry + 3);
  header.writeUInt16LE(1, entry + 4); // planes
  header.writeUInt16LE(32, entry + 6); // bits per pixel
  header.writeUInt32LE(images[i].length, entry + 8);
  header.writeUInt32LE(offset, entry + 12);
  offset += images[i].length;
});
writeFileSync(output, Buffer.concat([header, ...images]));
