// The live screen's pictures on a canvas: video decoded by the browser where it can (WebCodecs), JPEG
// elsewhere. Each frame drawn is acknowledged, which paces the program's sending; a lost picture asks
// for a key frame. A program that never announced the format sends bare JPEGs and gets no messages back.
import { Acks, FrameOrder, isBareJpeg, readFrame } from '../../lib/frame-stream';
import type { ClientMessageOf, ScreenFormatMessage } from '../../lib/protocol';

type StreamMessage = ClientMessageOf<'screen.ack'> | ClientMessageOf<'screen.key'>;

// The codecs the program may send, by preference, as named in "screen.start" and in VideoDecoder's terms.
const VIDEO: [string, string][] = [
  ['vp09', 'vp09.00.10.08'],
  ['vp8', 'vp8'],
];

// What to ask for: the video codecs this browser decodes, else JPEG. WebCodecs needs a secure context
// (HTTPS, or the PC's own loopback address).
export async function wantedCodecs(): Promise<string[]> {
  if (!globalThis.isSecureContext || typeof VideoDecoder !== 'function') return ['jpeg'];
  const names: string[] = [];
  for (const [name, codec] of VIDEO) {
    try {
      if ((await VideoDecoder.isConfigSupported({ codec, optimizeForLatency: true })).supported) names.push(name);
    } catch {
      // an unknown codec string: not this one
    }
  }
  return names.length ? names : ['jpeg'];
}

export type Painted = { width: number; height: number };

export class ScreenPainter {
  private codec = '';
  private acking = false;
  private decoder: VideoDecoder | null = null;
  private order = new FrameOrder();
  private acks = new Acks();
  private jpegBusy = false;
  private jpegWaiting: { data: Uint8Array | ArrayBuffer; seq: number } | null = null;
  private closed = false;

  constructor(
    private readonly canvas: () => HTMLCanvasElement | null,
    private readonly send: (msg: StreamMessage) => void,
    private readonly painted: (p: Painted) => void,
  ) {}

  // "screen.format": the stream that follows, after every "screen.start". Its numbers may begin anew.
  format(msg: ScreenFormatMessage): void {
    this.acking = msg.ack;
    this.order = new FrameOrder();
    this.acks.reset();
    if (msg.codec === this.codec && (msg.codec === 'jpeg' || this.decoder?.state === 'configured')) return;
    this.codec = msg.codec;
    this.closeDecoder();
    if (msg.codec !== 'jpeg') this.openDecoder();
  }

  frame(data: ArrayBuffer): void {
    if (this.closed) return;
    const frame = readFrame(data);
    if (!frame) {
      if (isBareJpeg(data)) this.paintJpeg(data, 0);
      return;
    }
    const verdict = this.order.next(frame.seq, frame.key, performance.now());
    if (verdict.askKey) this.askKey();
    if (!verdict.show) return;
    if (this.decoder) {
      if (this.decoder.state !== 'configured') return;
      // The sequence number rides as the timestamp to the decoded frame, for its acknowledgement.
      this.decoder.decode(new EncodedVideoChunk({ type: frame.key ? 'key' : 'delta', timestamp: frame.seq, data: frame.payload }));
    } else {
      this.paintJpeg(frame.payload, frame.seq);
    }
  }

  // The page was hidden: what was decoded meanwhile may be missing, so start again from a key frame.
  resume(): void {
    if (this.acking && this.order.lost(performance.now())) this.askKey();
  }

  close(): void {
    this.closed = true;
    this.closeDecoder();
  }

  private openDecoder(): void {
    const decoder = new VideoDecoder({
      output: (videoFrame) => {
        try {
          this.draw(videoFrame, videoFrame.displayWidth, videoFrame.displayHeight);
        } finally {
          videoFrame.close(); // decoded frames hold the decoder's memory
        }
        this.ack(videoFrame.timestamp);
      },
      error: () => {
        if (this.decoder !== decoder || this.closed) return;
        // A decoder that failed is closed for good: a new one starts from the key frame asked for.
        this.decoder = null;
        if (this.order.lost(performance.now())) this.askKey();
        this.openDecoder();
      },
    });
    decoder.configure({ codec: this.codec, optimizeForLatency: true });
    this.decoder = decoder;
  }

  private closeDecoder(): void {
    const decoder = this.decoder;
    this.decoder = null;
    if (decoder && decoder.state !== 'closed') decoder.close();
  }

  // One JPEG at a time; one that arrives meanwhile waits, and a newer one takes its place.
  private async paintJpeg(data: Uint8Array | ArrayBuffer, seq: number): Promise<void> {
    if (this.jpegBusy) {
      this.jpegWaiting = { data, seq };
      return;
    }
    this.jpegBusy = true;
    try {
      const bitmap = await createImageBitmap(new Blob([data as BlobPart], { type: 'image/jpeg' }));
      try {
        this.draw(bitmap, bitmap.width, bitmap.height);
      } finally {
        bitmap.close();
      }
      if (seq) this.ack(seq);
    } catch {
      // a damaged JPEG: the next one replaces it
    }
    this.jpegBusy = false;
    const next = this.jpegWaiting;
    this.jpegWaiting = null;
    if (next && !this.closed) this.paintJpeg(next.data, next.seq);
  }

  private draw(image: CanvasImageSource, width: number, height: number): void {
    const el = this.canvas();
    if (!el || this.closed) return;
    if (el.width !== width || el.height !== height) {
      el.width = width;
      el.height = height;
    }
    el.getContext('2d')!.drawImage(image, 0, 0, width, height);
    this.painted({ width, height });
  }

  private ack(seq: number): void {
    if (this.acking && this.acks.take(seq)) this.send({ type: 'screen.ack', seq });
  }

  private askKey(): void {
    if (this.acking) this.send({ type: 'screen.key' });
  }
}
