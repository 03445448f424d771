// The client's state and how each message of the program changes it.
import { Connection, type ConnState } from './lib/connection';
import { cutAfter, mergeEvents, runningFromEvents, isStored, type Stream } from './lib/chat-model';
import type {
  ClientInfo,
  Config,
  ControlState,
  Envelope,
  Hello,
  PendingApproval,
  ScreenFormatMessage,
  ScreenStatsMessage,
  ServerMessage,
  SessionSummary,
  Status,
  Usage,
} from './lib/protocol';
import { Store, makeHook } from './lib/store';
import { adoptStoredToken, saveToken, socketUrl } from './lib/token';

export type Chat = {
  events: Envelope[];
  loaded: boolean;
  running: boolean;
  usage: Usage | null;
  stream: Stream | null;
  model: string;
  provider: string;
  cuts?: number; // how many times the program cut the chat's end (an edit, another answer)
};

export type Approval = PendingApproval & { title: string };

export type Toast = { id: number; text: string; tone: 'info' | 'error' | 'ok' };

export type AppState = {
  conn: ConnState;
  retryAt: number | null;
  everOnline: boolean;
  status: Status | null;
  statusAt: number; // when the status arrived, so that the uptime can go on counting
  config: Config | null;
  configNote: string;
  tools: Record<string, string>;
  sessions: SessionSummary[];
  chats: Record<string, Chat>;
  approvals: Approval[];
  current: string | null; // the open session; null for a new chat not yet sent
  toasts: Toast[];
  control: ControlState | null; // who drives the desktop; null from a program that does not tell
  clients: ClientInfo[] | null; // the connected devices, once the devices list asked for them
};

const CURRENT_KEY = 'velmora.session';

function storedSession(): string | null {
  try {
    return localStorage.getItem(CURRENT_KEY);
  } catch {
    return null;
  }
}

export const store = new Store<AppState>({
  conn: 'connecting',
  retryAt: null,
  everOnline: false,
  status: null,
  statusAt: 0,
  config: null,
  configNote: '',
  tools: {},
  sessions: [],
  chats: {},
  approvals: [],
  current: storedSession(),
  toasts: [],
  control: null,
  clients: null,
});

export const useStore = makeHook(store);

const frameListeners = new Set<(data: ArrayBuffer) => void>();
const onlineListeners = new Set<() => void>();

export const connection = new Connection(socketUrl, {
  message: handleMessage,
  frame: (data) => frameListeners.forEach((listener) => listener(data)),
  state: (conn, retryAt) => {
    if (conn === 'auth' && adoptStoredToken()) {
      connection.retryNow();
      return;
    }
    store.set({ conn, retryAt });
  },
});

export function onFrame(listener: (data: ArrayBuffer) => void): () => void {
  frameListeners.add(listener);
  return () => frameListeners.delete(listener);
}

// The live screen's own messages (its format and figures) go to the screen view.
type ScreenMessage = ScreenFormatMessage | ScreenStatsMessage;
const screenListeners = new Set<(msg: ScreenMessage) => void>();

export function onScreenMessage(listener: (msg: ScreenMessage) => void): () => void {
  screenListeners.add(listener);
  return () => screenListeners.delete(listener);
}

// Called after every admission (first connection and each reconnection).
export function onOnline(listener: () => void): () => void {
  onlineListeners.add(listener);
  return () => onlineListeners.delete(listener);
}

let toastId = 0;
export function toast(text: string, tone: Toast['tone'] = 'info'): void {
  const id = ++toastId;
  store.set((s) => ({ toasts: [...s.toasts.slice(-3), { id, text, tone }] }));
  setTimeout(() => dismissToast(id), tone === 'error' ? 7000 : 4000);
}

export function dismissToast(id: number): void {
  store.set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

const EMPTY_CHAT: Chat = { events: [], loaded: false, running: false, usage: null, stream: null, model: '', provider: '' };

function updateChat(sid: string, update: (chat: Chat) => Partial<Chat>): void {
  store.set((s) => {
    const chat = s.chats[sid] ?? EMPTY_CHAT;
    return { chats: { ...s.chats, [sid]: { ...chat, ...update(chat) } } };
  });
}

function approvalTitle(tool: string): string {
  return store.get().tools[tool] ?? tool;
}

function handleHello(hello: Hello): void {
  const { config, sessions, approvals, tools, control, ...status } = hello;
  store.set((s) => ({
    control: control ?? null,
    everOnline: true,
    status: { ...status, type: 'status' },
    statusAt: Date.now(),
    config,
    tools,
    sessions,
    approvals: approvals.map((a) => ({ ...a, title: tools[a.tool] ?? a.tool })),
    // A chat that was open may have moved on while the connection was down.
    chats: Object.fromEntries(Object.entries(s.chats).map(([sid, chat]) => [sid, { ...chat, loaded: false, stream: null }])),
  }));
  const current = store.get().current;
  if (current && !sessions.some((x) => x.id === current)) selectSession(null);
  else if (current) loadHistory(current);
  onlineListeners.forEach((listener) => listener());
}

function handleEvent(sid: string, e: Envelope): void {
  switch (e.kind) {
    case 'assistant.start':
      updateChat(sid, () => ({ stream: { msg: e.msg ?? '', text: '', model: e.model ?? '', provider: e.provider ?? '' }, model: e.model ?? '', provider: e.provider ?? '', running: true }));
      return;
    case 'assistant.delta':
      updateChat(sid, (c) => ({
        stream: c.stream && c.stream.msg === e.msg ? { ...c.stream, text: c.stream.text + (e.text ?? '') } : { msg: e.msg ?? '', text: e.text ?? '', model: c.model, provider: c.provider },
        running: true,
      }));
      return;
    case 'approval.request':
      store.set((s) => ({
        approvals: s.approvals.some((a) => a.id === e.approval)
          ? s.approvals
          : [...s.approvals, { id: e.approval ?? '', session: sid, tool: e.name ?? '', args: e.args, reason: e.reason ?? '', title: e.title || approvalTitle(e.name ?? '') }],
      }));
      break;
    case 'approval.result':
      store.set((s) => ({ approvals: s.approvals.filter((a) => a.id !== e.approval) }));
      break;
    case 'history.cut': {
      // An edit of the last message or another answer: the chat loses its end before the new run.
      const kept = cutAfter(store.get().chats[sid]?.events ?? [], e.after ?? '');
      updateChat(sid, (c) => ({ events: kept ?? [], stream: null, loaded: kept !== null && c.loaded, cuts: (c.cuts ?? 0) + 1 }));
      if (!kept && store.get().current === sid) loadHistory(sid);
      return;
    }
    case 'run.end':
      // A run stopped during an approval leaves it without a result event.
      store.set((s) => ({ approvals: s.approvals.filter((a) => a.session !== sid) }));
      break;
  }
  if (!isStored(e.kind)) return;
  updateChat(sid, (c) => {
    const events = mergeEvents(c.events, [e]);
    // A turn's text is complete before its calls start; the run's end ends any stream.
    const ended = (e.kind === 'assistant' && c.stream?.msg === e.msg) || e.kind === 'tool.call' || e.kind === 'run.end';
    const stream = ended ? null : c.stream;
    return { events, stream, running: e.kind === 'run.start' ? true : e.kind === 'run.end' ? false : c.running };
  });
  if (e.kind === 'run.end' && store.get().current === sid) loadHistory(sid); // brings the token usage
}

function handleMessage(msg: ServerMessage): void {
  switch (msg.type) {
    case 'hello':
      handleHello(msg);
      break;
    case 'status':
      store.set({ status: msg, statusAt: Date.now() });
      break;
    case 'config':
      store.set({ config: msg.config });
      if (msg.note) {
        store.set({ configNote: msg.note });
        toast(msg.note);
      }
      break;
    case 'sessions':
      store.set({ sessions: msg.list });
      break;
    case 'event':
      handleEvent(msg.session, msg.event);
      break;
    case 'control': {
      const { type: _type, ...control } = msg;
      store.set({ control });
      break;
    }
    case 'tunnel':
      store.set((s) => (s.status ? { status: { ...s.status, tunnel: msg } } : {}));
      break;
    case 'relay':
      store.set((s) => (s.status ? { status: { ...s.status, relay: msg } } : {}));
      break;
    case 'clients':
      store.set({ clients: msg.list });
      break;
    case 'error':
      toast(msg.message ?? 'Ошибка', 'error');
      break;
    case 'screen.format':
    case 'screen.stats':
      screenListeners.forEach((listener) => listener(msg));
      break;
  }
}

// Without the image map: the chat's pictures load from the image route as they scroll into view.
export function loadHistory(sid: string): void {
  connection
    .request({ type: 'session.history', session: sid, images: false })
    .then((view) => {
      updateChat(sid, (c) => {
        const events = mergeEvents(view.events, c.events);
        const running = view.running ?? runningFromEvents(events);
        return { events, loaded: true, running, usage: view.usage ?? c.usage, stream: running ? c.stream : null };
      });
    })
    .catch(() => undefined);
}

export function selectSession(sid: string | null): void {
  store.set({ current: sid });
  try {
    if (sid) localStorage.setItem(CURRENT_KEY, sid);
    else localStorage.removeItem(CURRENT_KEY);
  } catch {
    // storage refused: the choice lasts for this page
  }
  if (sid && !store.get().chats[sid]?.loaded) loadHistory(sid);
}

// Why the agent cannot work now: the active provider has no key or no model. Null when it can.
export function providerProblem(s: AppState): string | null {
  const provider = s.config?.providers[s.config.active_provider];
  if (!provider) return null;
  if (!provider.has_key && !provider.no_key) return `Не задан ключ API для «${provider.title}».`;
  if (s.status?.model === '') return `Не выбрана модель для «${provider.title}».`;
  return null;
}

export function setToken(token: string): void {
  saveToken(token);
  connection.retryNow();
}

// Answers an approval; an answer that comes too late (already decided elsewhere) just removes it.
export async function answerApproval(id: string, allow: boolean): Promise<void> {
  try {
    const reply = await connection.request({ type: 'approve', id, allow });
    if (!reply.ok) toast('Этот запрос уже решён или отменён');
  } catch (error) {
    toast((error as Error).message, 'error');
    return;
  }
  store.set((s) => ({ approvals: s.approvals.filter((a) => a.id !== id) }));
}

// Sends a settings change; the program broadcasts the new settings to every client. Gives the program's
// refusal, or null once the change is stored.
export async function applyConfig(patch: Record<string, unknown>): Promise<string | null> {
  try {
    await connection.command({ type: 'config.set', patch });
    return null;
  } catch (error) {
    return (error as Error).message;
  }
}

// The owner takes the desktop from the agent, or hands it back; every client hears of it by "control".
export function takeControl(): void {
  connection.send({ type: 'control.take' });
}

export function releaseControl(): void {
  connection.send({ type: 'control.release' });
}

// A settings change with its outcome told in a notice.
export async function saveConfig(patch: Record<string, unknown>): Promise<boolean> {
  const refusal = await applyConfig(patch);
  toast(refusal ?? 'Настройки сохранены', refusal ? 'error' : 'ok');
  return !refusal;
}
