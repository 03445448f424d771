import { describe, expect, it } from 'vitest';
import { Acks, FrameOrder, isBareJpeg, readFrame } from './frame-stream';

// A message as the program sends it: the header's fields, then the payload.
function message({ magic = 0x56, flags = 1, headerLength = 20, seq = 7, us = 2n ** 40n + 5n, w = 1280, h = 720, payload = [1, 2, 3] } = {}) {
  const bytes = new Uint8Array(Math.max(headerLength, 20) + payload.length);
  const view = new DataView(bytes.buffer);
  view.setUint8(0, magic);
  view.setUint8(1, flags);
  view.setUint16(2, headerLength);
  view.setUint32(4, seq);
  view.setBigUint64(8, us);
  view.setUint16(16, w);
  view.setUint16(18, h);
  bytes.set(payload, Math.max(headerLength, 20));
  return bytes.buffer;
}

describe('readFrame', () => {
  it.each([
    ['a key frame', message(), { key: true, seq: 7, captureUs: 2 ** 40 + 5, width: 1280, height: 720, payload: [1, 2, 3] }],
    ['a delta frame, flags beyond bit 0 ignored', message({ flags: 0b110, seq: 0x01020304 }), { key: false, seq: 0x01020304, payload: [1, 2, 3] }],
    ['a longer header is skipped', message({ headerLength: 24, payload: [9] }), { key: true, payload: [9] }],
    ['an empty payload', message({ payload: [] }), { payload: [] }],
  ])('%s', (_, data, expected) => {
    const frame = readFrame(data)!;
    expect({ ...frame, payload: [...frame.payload] }).toMatchObject(expected);
  });

  it.each([
    ['a bare JPEG', new Uint8Array([0xff, 0xd8, 0xff, 0xe0, ...new Array(30).fill(0)]).buffer],
    ['shorter than a header', message().slice(0, 19)],
    ['a header length below 20', message({ headerLength: 12 })],
    ['a header longer than the message', (() => { const m = message(); new DataView(m).setUint16(2, 500); return m; })()],
  ])('%s is no frame', (_, data) => {
    expect(readFrame(data)).toBeNull();
  });

  it('tells a bare JPEG from a headered frame', () => {
    expect([isBareJpeg(new Uint8Array([0xff, 0xd8, 0xff]).buffer), isBareJpeg(message()), isBareJpeg(new ArrayBuffer(0))]).toEqual([true, false, false]);
  });
});

describe('FrameOrder', () => {
  // Each step: [seq, key, time] for a frame or ['lost', time]; then whether it is shown and whether a
  // key frame is asked for.
  type Step = [number, boolean, number, boolean, boolean] | ['lost', number, boolean];
  it.each<[string, Step[]]>([
    ['an unbroken run after a key frame', [[1, true, 0, true, false], [2, false, 10, true, false], [3, false, 20, true, false]]],
    ['a delta frame before any key frame asks for one', [[5, false, 0, false, true], [6, false, 10, false, false], [7, true, 20, true, false], [8, false, 30, true, false]]],
    ['a gap asks once, again only after a second', [[1, true, 0, true, false], [3, false, 10, false, true], [4, false, 500, false, false], [5, false, 1100, false, true], [6, true, 1200, true, false], [7, false, 1300, true, false]]],
    ['a repeated or older number is a gap', [[1, true, 0, true, false], [2, false, 1, true, false], [2, false, 2, false, true]]],
    ['JPEGs are all key frames: a gap loses nothing', [[1, true, 0, true, false], [4, true, 10, true, false], [2, true, 20, true, false]]],
    ['a new stream starts again from 1 with a key frame', [[1, true, 0, true, false], [90, false, 5, false, true], [1, true, 10, true, false], [2, false, 20, true, false]]],
    ['a lost picture asks at once, even right after an earlier ask', [[3, false, 0, false, true], [4, true, 100, true, false], ['lost', 200, true], [5, false, 300, false, false], [6, true, 400, true, false]]],
  ])('%s', (_, steps) => {
    const order = new FrameOrder();
    const got = steps.map((s) => (s[0] === 'lost' ? order.lost(s[1] as number) : order.next(s[0], s[1] as boolean, s[2] as number)));
    const want = steps.map((s) => (s[0] === 'lost' ? s[2] : { show: s[3], askKey: s[4] }));
    expect(got).toEqual(want);
  });
});

describe('Acks', () => {
  it('only moves forward, and starts again after a reset', () => {
    const acks = new Acks();
    expect([3, 2, 4, 4].map((s) => acks.take(s))).toEqual([true, false, true, false]);
    acks.reset();
    expect(acks.take(1)).toBe(true);
  });
});
