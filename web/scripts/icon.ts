// The program's icon, drawn in code: a rounded square with a violet-to-cyan gradient, a white "V" of two
// rounded strokes and a four-pointed spark. Each pixel averages 4x4 samples, so the edges are smooth at
// any size. The result is a PNG file (RGBA, no interlace).
import { deflateSync } from 'node:zlib';

type Rgb = [number, number, number];

const FROM: Rgb = [109, 94, 252];
const TO: Rgb = [34, 199, 232];

function insideRoundedSquare(x: number, y: number, radius: number): boolean {
  const dx = Math.max(radius - x, 0, x - (1 - radius));
  const dy = Math.max(radius - y, 0, y - (1 - radius));
  return dx * dx + dy * dy <= radius * radius;
}

function nearSegment(x: number, y: number, ax: number, ay: number, bx: number, by: number, half: number): boolean {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  const px = ax + t * vx - x, py = ay + t * vy - y;
  return px * px + py * py <= half * half;
}

function insideSpark(x: number, y: number, cx: number, cy: number, r: number): boolean {
  const u = Math.abs(x - cx) / r, v = Math.abs(y - cy) / r;
  return Math.sqrt(u) + Math.sqrt(v) <= 1;
}

// Coverage of the background and of the white sign at one point of the unit square.
function sample(x: number, y: number): [number, number] {
  if (!insideRoundedSquare(x, y, 0.22)) return [0, 0];
  const sign =
    nearSegment(x, y, 0.29, 0.32, 0.5, 0.74, 0.062) ||
    nearSegment(x, y, 0.71, 0.32, 0.5, 0.74, 0.062) ||
    insideSpark(x, y, 0.8, 0.19, 0.115);
  return [1, sign ? 1 : 0];
}

function crcTable(): Uint32Array {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
}
const CRC = crcTable();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

export function encodePng(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const raw = new Uint8Array(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  const parts = [
    new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', new Uint8Array(deflateSync(raw, { level: 9 }))),
    chunk('IEND', new Uint8Array()),
  ];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function drawIcon(size: number): Uint8Array {
  const rgba = new Uint8Array(size * size * 4);
  const grid = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let background = 0, sign = 0;
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const [b, s] = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size);
          background += b;
          sign += s;
        }
      }
      background /= grid * grid;
      sign /= grid * grid;
      const t = (px + py) / (2 * size);
      const at = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) {
        const base = FROM[c] + (TO[c] - FROM[c]) * t;
        // The sign's coverage is part of the background's, so its share of the colour is sign / background.
        const share = background > 0 ? sign / background : 0;
        rgba[at + c] = Math.round(base + (255 - base) * share);
      }
      rgba[at + 3] = Math.round(background * 255);
    }
  }
  return encodePng(size, size, rgba);
}
