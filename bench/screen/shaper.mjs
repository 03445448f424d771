// A TCP proxy on the loopback address that behaves like a slow mobile link: each direction passes at
// most `kbps` kilobits per second and every byte arrives `delayMs` after it left the link's queue. The
// queue holds up to `queueBytes` per direction (a phone network's deep buffer); beyond it the sender is
// held back by TCP, as it would be by the real link.
import net from 'node:net';

export class Shaper {
  constructor({ target, kbps = 2000, delayMs = 40, queueBytes = 256 * 1024 }) {
    Object.assign(this, { target, kbps, delayMs, queueBytes });
    this.sockets = new Set();
    this.downBytes = 0; // bytes passed from the program to the browser
  }

  async start() {
    this.server = net.createServer((client) => this.connect(client));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  connect(client) {
    const upstream = net.connect(this.target.port, '127.0.0.1');
    for (const s of [client, upstream]) {
      s.setNoDelay(true);
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
      s.on('error', () => undefined);
    }
    this.pipe(client, upstream, () => undefined);
    this.pipe(upstream, client, (n) => (this.downBytes += n));
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on('close', end);
    upstream.on('close', end);
  }

  // One direction: each chunk leaves the link when the ones before it have (at the link's rate), then
  // travels `delayMs`.
  pipe(from, to, count) {
    const bytesPerMs = (this.kbps * 1000) / 8 / 1000;
    let linkFreeAt = 0;
    let queued = 0;
    from.on('data', (chunk) => {
      const now = performance.now();
      linkFreeAt = Math.max(now, linkFreeAt) + chunk.length / bytesPerMs;
      queued += chunk.length;
      if (queued > this.queueBytes) from.pause();
      const leaves = linkFreeAt;
      setTimeout(() => {
        queued -= chunk.length;
        if (queued <= this.queueBytes) from.resume();
      }, leaves - now);
      setTimeout(() => {
        if (to.destroyed) return;
        count(chunk.length);
        to.write(chunk);
      }, leaves - now + this.delayMs);
    });
  }

  async stop() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}
