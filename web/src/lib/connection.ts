// The one WebSocket connection to the program: requests with "req" and their replies, broadcasts, binary
// screen frames, a growing pause between reconnections, and the refused token ("auth"), after which it
// waits for a new token instead of retrying. Through the owner's relay, a PC that is not connected there
// ("offline" from the relay) is its own state, retried at a shorter pause so that the page comes back
// soon after the PC does. A connection the owner ended from another device ("dropped") is not retried
// until the user asks.
import type { ClientMessage, Reply, Request, RequestType, ServerMessage } from './protocol';

export type ConnState = 'connecting' | 'online' | 'offline' | 'pc-offline' | 'auth' | 'dropped';

export type ConnectionHandlers = {
  message(msg: ServerMessage): void;
  frame(data: ArrayBuffer): void;
  state(state: ConnState, retryAt: number | null): void;
};

export class RequestError extends Error {}

type Waiter = { resolve(msg: ServerMessage): void; reject(error: Error): void; timer: ReturnType<typeof setTimeout> };

const PING_EVERY_MS = 20_000;
const SILENCE_LIMIT_MS = 50_000;

// Pause before the attempt after `failures` failed ones: 1, 2, 4, 8, 16, then 30 seconds; at most 5
// seconds while the relay says the PC is away, since asking it costs the PC nothing.
export function retryDelay(failures: number, pcOffline = false): number {
  return Math.min(pcOffline ? 5000 : 30_000, 1000 * 2 ** Math.max(0, failures));
}

export class Connection {
  private ws: WebSocket | null = null;
  private nextReq = 1;
  private waiters = new Map<number, Waiter>();
  private commandFailures = new Map<number, (error: Error) => void>();
  private failures = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private lastHeard = 0;
  private refused = false;
  private dropped = false;
  private pcOffline = false;
  state: ConnState = 'connecting';

  constructor(
    private readonly address: () => string,
    private readonly on: ConnectionHandlers,
  ) {}

  get online(): boolean {
    return this.state === 'online';
  }

  connect(): void {
    this.clearTimers();
    this.refused = false;
    this.dropped = false;
    this.pcOffline = false;
    this.dropSocket();
    this.setState('connecting', null);
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.address());
    } catch {
      this.scheduleRetry();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onmessage = (e) => {
      if (ws !== this.ws) return;
      this.lastHeard = Date.now();
      if (typeof e.data !== 'string') {
        this.on.frame(e.data as ArrayBuffer);
        return;
      }
      let msg: ServerMessage;
      try {
        msg = JSON.parse(e.data);
      } catch {
        return;
      }
      this.received(msg);
    };
    ws.onclose = () => {
      if (ws !== this.ws) return;
      this.ws = null;
      this.failAll('Нет связи с ПК');
      if (this.refused) this.setState('auth', null);
      else if (this.dropped) this.setState('dropped', null);
      else this.scheduleRetry();
    };
  }

  // Tries again at once (after a new token, or when the user asks).
  retryNow(): void {
    this.failures = 0;
    this.connect();
  }

  // Sends a message without waiting for an answer; false when there is no connection.
  send(msg: ClientMessage): boolean {
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN || this.state !== 'online') return false;
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  // Sends a request with a fresh "req" and resolves with the reply that carries it back. An error record
  // with that "req" rejects with its text.
  request<T extends RequestType>(msg: Request<T>, timeoutMs = 150_000): Promise<Reply<T>> {
    const req = this.nextReq++;
    return new Promise<Reply<T>>((resolve, reject) => {
      if (!this.send({ ...msg, req })) {
        reject(new RequestError('Нет связи с ПК'));
        return;
      }
      const timer = setTimeout(() => {
        this.waiters.delete(req);
        reject(new RequestError('ПК не ответил вовремя'));
      }, timeoutMs);
      this.waiters.set(req, { resolve: resolve as (m: ServerMessage) => void, reject, timer });
    });
  }

  // Sends a message that has no reply of its own ("config.set", "stop", ...) and resolves once the program
  // has handled it: messages of one connection are handled in order (all but the slow ones the protocol
  // marks as tasks, such as "tunnel.start"), so the answer to a "ping" sent right after it comes when it
  // is done. Its failure record (with its "req") rejects.
  async command(msg: ClientMessage, timeoutMs = 150_000): Promise<void> {
    const req = this.nextReq++;
    let failure: Error | null = null;
    this.commandFailures.set(req, (error) => (failure = error));
    try {
      if (!this.send({ ...msg, req })) throw new RequestError('Нет связи с ПК');
      await this.request({ type: 'ping' }, timeoutMs);
    } finally {
      this.commandFailures.delete(req);
    }
    if (failure) throw failure;
  }

  private received(msg: ServerMessage): void {
    if (msg.type === 'error' && msg.code === 'auth') {
      this.refused = true;
      return;
    }
    if (msg.type === 'error' && msg.code === 'dropped') {
      this.dropped = true;
      return;
    }
    if (msg.type === 'error' && msg.code === 'offline') {
      this.pcOffline = true;
      return;
    }
    if (msg.type === 'hello') {
      this.failures = 0;
      this.setState('online', null);
      this.startPings();
    }
    const req = typeof msg.req === 'number' ? msg.req : null;
    const failure = msg.type === 'error' ? new RequestError(String(msg.message ?? 'Ошибка')) : null;
    const commandFailed = req !== null && failure ? this.commandFailures.get(req) : undefined;
    if (commandFailed && failure) {
      commandFailed(failure);
      return;
    }
    const waiter = req !== null ? this.waiters.get(req) : undefined;
    if (waiter && req !== null) {
      this.waiters.delete(req);
      clearTimeout(waiter.timer);
      if (failure) waiter.reject(failure);
      else waiter.resolve(msg);
      return;
    }
    this.on.message(msg);
  }

  // The program pings quiet connections itself; these pings find a connection that died without a close
  // (a phone that slept, a network that changed) so that reconnection starts.
  private startPings(): void {
    this.lastHeard = Date.now();
    this.pingTimer = setInterval(() => {
      if (Date.now() - this.lastHeard > SILENCE_LIMIT_MS) {
        this.ws?.close();
        this.dropSocket();
        this.failAll('Нет связи с ПК');
        this.scheduleRetry();
        return;
      }
      this.send({ type: 'ping' });
    }, PING_EVERY_MS);
  }

  private scheduleRetry(): void {
    this.clearTimers();
    const delay = retryDelay(this.failures++, this.pcOffline);
    this.setState(this.pcOffline ? 'pc-offline' : 'offline', Date.now() + delay);
    this.retryTimer = setTimeout(() => this.connect(), delay);
  }

  private setState(state: ConnState, retryAt: number | null): void {
    this.state = state;
    this.on.state(state, retryAt);
  }

  private failAll(text: string): void {
    for (const waiter of this.waiters.values()) {
      clearTimeout(waiter.timer);
      waiter.reject(new RequestError(text));
    }
    this.waiters.clear();
  }

  private clearTimers(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.retryTimer = this.pingTimer = null;
  }

  private dropSocket(): void {
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onmessage = ws.onclose = null;
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close();
    }
  }
}
