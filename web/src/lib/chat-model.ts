// Turns a session's events into what the chat shows: the user's messages, the model's answers (the one
// being streamed included), tool calls as cards with their approval and result, and errors. Also merges
// live events into a loaded history without doubles.
import { duration, plural, thousands } from './format';
import type { Envelope, ExternalAgent, Usage } from './protocol';

export type Stream = { msg: string; text: string; model: string; provider: string };

export type ToolItem = {
  kind: 'tool';
  id: string;
  call: string;
  name: string;
  title: string;
  args: unknown;
  external?: ExternalAgent;
  approval?: { id: string; reason: string; allowed?: boolean };
  result?: { text: string; isError: boolean; declined: boolean; held?: boolean; images: string[]; ms?: number };
};

export type Item =
  | { kind: 'user'; id: string; text: string; images: string[]; t: number }
  | { kind: 'assistant'; id: string; msg: string; text: string; model: string; streaming: boolean; stopped?: boolean; t?: number }
  | { kind: 'error'; id: string; text: string; stopped?: boolean }
  | { kind: 'notice'; id: string; text: string }
  | RunEndItem
  | ToolItem;

// The end of a run: its duration and tokens, and on the chat's last run after a failure what the owner
// may do next: repeat the failed step, or go on past the step limit.
export type RunEndItem = { kind: 'run-end'; id: string; ms?: number; usage?: Usage; next?: 'retry' | 'continue' };

// The start of the agent's error for a run that used up its steps.
const STEP_LIMIT = 'Достигнут предел шагов';

// Stored kinds; "assistant.start" and "assistant.delta" are live only and live in the stream record.
const STORED = new Set([
  'user',
  'run.start',
  'assistant',
  'error',
  'notice',
  'run.end',
  'tool.call',
  'tool.result',
  'approval.request',
  'approval.result',
]);

export function isStored(kind: string): boolean {
  return STORED.has(kind);
}

export function buildItems(events: Envelope[], stream: Stream | null): Item[] {
  const items: Item[] = [];
  const tools = new Map<string, ToolItem>();
  let waiting: ToolItem | null = null; // the call an approval request belongs to: the last one without result
  let failure: Envelope | null = null; // the current run's error, unless the owner stopped it
  let lastEnd: RunEndItem | null = null;
  for (const e of events) {
    switch (e.kind) {
      case 'run.start':
        failure = null;
        break;
      case 'run.end': {
        const end: RunEndItem = { kind: 'run-end', id: e.id, ms: e.ms, usage: e.usage };
        if (failure) end.next = (failure.text ?? '').startsWith(STEP_LIMIT) ? 'continue' : 'retry';
        if (lastEnd) delete lastEnd.next; // only the last run is taken up again
        lastEnd = end;
        if (end.ms !== undefined || end.usage || end.next) items.push(end);
        failure = null;
        break;
      }
      case 'user':
        items.push({ kind: 'user', id: e.id, text: e.text ?? '', images: e.images ?? [], t: e.t });
        break;
      case 'assistant':
        items.push({ kind: 'assistant', id: e.id, msg: e.msg ?? '', text: e.text ?? '', model: e.model ?? '', streaming: false, stopped: e.stopped, t: e.t });
        break;
      case 'error':
        items.push({ kind: 'error', id: e.id, text: e.text ?? '', stopped: e.stopped });
        if (!e.stopped) failure = e;
        break;
      case 'notice':
        items.push({ kind: 'notice', id: e.id, text: e.text ?? '' });
        break;
      case 'tool.call': {
        const item: ToolItem = {
          kind: 'tool',
          id: e.id,
          call: e.call ?? e.id,
          name: e.name ?? '',
          title: e.title || e.name || '',
          args: e.args ?? {},
          external: e.external,
        };
        tools.set(item.call, item);
        items.push(item);
        waiting = item;
        break;
      }
      case 'approval.request':
        if (waiting && !waiting.result) waiting.approval = { id: e.approval ?? '', reason: e.reason ?? '' };
        break;
      case 'approval.result':
        for (const tool of tools.values())
          if (tool.approval && tool.approval.id === e.approval) tool.approval = { ...tool.approval, allowed: !!e.allowed };
        break;
      case 'tool.result': {
        const tool = tools.get(e.call ?? '');
        if (!tool) break;
        tool.result = {
          text: e.text ?? '',
          isError: !!e.is_error,
          declined: !!e.declined,
          ...(e.held ? { held: true } : {}), // a desktop call that did not run: the owner had control
          images: e.images ?? [],
          ms: typeof e.ms === 'number' ? e.ms : undefined,
        };
        if (waiting === tool) waiting = null;
        break;
      }
    }
  }
  if (stream?.text && !items.some((i) => i.kind === 'assistant' && i.msg === stream.msg)) {
    items.push({ kind: 'assistant', id: 'stream-' + stream.msg, msg: stream.msg, text: stream.text, model: stream.model, streaming: true });
  }
  return items;
}

// "12 с · 3 400 → 210 токенов, из кэша 2 900": a run's duration, then its input and output tokens.
export function runFigures(ms: number | undefined, usage: Usage | undefined): string {
  const parts: string[] = [];
  if (ms !== undefined) parts.push(duration(ms));
  if (usage && (usage.input || usage.output)) {
    let tokens = `${thousands(usage.input)} → ${thousands(usage.output)} ${plural(usage.output, ['токен', 'токена', 'токенов'])}`;
    if (usage.cache_read) tokens += `, из кэша ${thousands(usage.cache_read)}`;
    parts.push(tokens);
  }
  return parts.join(' · ');
}

// Adds events that are not there yet (by id), keeping the order of their times; equal times keep the
// order of arrival.
export function mergeEvents(current: Envelope[], incoming: Envelope[]): Envelope[] {
  const seen = new Set(current.map((e) => e.id));
  const fresh = incoming.filter((e) => !seen.has(e.id) && isStored(e.kind));
  if (!fresh.length) return current;
  const all = [...current, ...fresh];
  const last = current.length ? current[current.length - 1].t : -Infinity;
  if (fresh.every((e) => e.t >= last)) return all;
  return all.map((e, i) => [e, i] as const).sort((a, b) => a[0].t - b[0].t || a[1] - b[1]).map(([e]) => e);
}

// Whether the run is going on, from the events alone: the last "run.start" has no "run.end" after it.
export function runningFromEvents(events: Envelope[]): boolean {
  for (let i = events.length - 1; i >= 0; i--) {
    if (events[i].kind === 'run.end') return false;
    if (events[i].kind === 'run.start') return true;
  }
  return false;
}

// What the run is doing now, for the header of the chat.
export function activity(items: Item[], running: boolean, pendingApprovalIds: Set<string>): string {
  if (!running) return '';
  const last = items[items.length - 1];
  if (last?.kind === 'tool' && !last.result) {
    if (last.approval && pendingApprovalIds.has(last.approval.id)) return 'Ждёт вашего подтверждения';
    return `Выполняет: ${last.title}`;
  }
  if (last?.kind === 'assistant' && last.streaming) return 'Пишет ответ…';
  return 'Думает…';
}

// What the owner may take back in a chat: the last message of his (to edit and send again) and the last
// answer after it (to ask for another); undefined where there is none.
export function lastExchange(items: Item[]): { message?: string; answer?: string } {
  let message: string | undefined;
  let answer: string | undefined;
  for (const item of items) {
    if (item.kind === 'user') {
      message = item.id;
      answer = undefined;
    } else if (item.kind === 'assistant' && !item.streaming && message) {
      answer = item.id;
    }
  }
  return { message, answer };
}

// The events up to the one of id `after` and with it ("" keeps none), as the program cut the chat; null
// when that event is not among them (the client then loads the history again).
export function cutAfter(events: Envelope[], after: string): Envelope[] | null {
  if (!after) return [];
  const at = events.findIndex((e) => e.id === after);
  return at < 0 ? null : events.slice(0, at + 1);
}
