// The live screen's binary frames for clients that asked for them: the header before each encoded
// frame, and the order of the frames (a delta frame is shown only right after the frame it builds on).

export type Frame = {
  key: boolean;
  seq: number;
  captureUs: number;
  width: number;
  height: number;
  payload: Uint8Array;
};

const MAGIC = 0x56;
const HEADER_BYTES = 20;

// One binary message as a headered frame; null for anything else (a bare JPEG of a client that asked
// for nothing, or a damaged message). A longer header is skipped: its extra fields are not ours yet.
export function readFrame(data: ArrayBuffer): Frame | null {
  if (data.byteLength < HEADER_BYTES) return null;
  const view = new DataView(data);
  const headerLength = view.getUint16(2);
  if (view.getUint8(0) !== MAGIC || headerLength < HEADER_BYTES || headerLength > data.byteLength) return null;
  return {
    key: (view.getUint8(1) & 1) === 1,
    seq: view.getUint32(4),
    captureUs: Number(view.getBigUint64(8)),
    width: view.getUint16(16),
    height: view.getUint16(18),
    payload: new Uint8Array(data, headerLength),
  };
}

// A bare JPEG begins with the start-of-image marker.
export function isBareJpeg(data: ArrayBuffer): boolean {
  const bytes = new Uint8Array(data, 0, Math.min(2, data.byteLength));
  return bytes[0] === 0xff && bytes[1] === 0xd8;
}

// Asking for a key frame again while none comes: the request or the answer may have been dropped with
// a reconnection, and asking on every delta frame would only add to the load.
const KEY_RETRY_MS = 1000;

export type Verdict = { show: boolean; askKey: boolean };

// Which frames may be shown: key frames always, delta frames only in an unbroken run after one. A gap
// in the numbers, a decoder error or a page that was hidden loses the picture until the next key frame.
export class FrameOrder {
  private last = 0;
  private needKey = true;
  private askedAt = -Infinity;

  next(seq: number, key: boolean, now: number): Verdict {
    if (key) {
      this.last = seq;
      this.needKey = false;
      return { show: true, askKey: false };
    }
    if (!this.needKey && seq === this.last + 1) {
      this.last = seq;
      return { show: true, askKey: false };
    }
    const fresh = !this.needKey;
    this.needKey = true;
    return { show: false, askKey: this.ask(now, fresh) };
  }

  // The picture is gone (a decoder error, the page hidden): true when a key frame should be asked for.
  lost(now: number): boolean {
    const fresh = !this.needKey;
    this.needKey = true;
    return this.ask(now, fresh);
  }

  private ask(now: number, fresh: boolean): boolean {
    if (!fresh && now - this.askedAt < KEY_RETRY_MS) return false;
    this.askedAt = now;
    return true;
  }
}

// Acknowledgements only ever move forward: one for a later frame covers the earlier ones, so an older
// frame painted late (a slow JPEG decode) sends nothing.
export class Acks {
  private last = 0;
  take(seq: number): boolean {
    if (seq <= this.last) return false;
    this.last = seq;
    return true;
  }
  reset(): void {
    this.last = 0;
  }
}
