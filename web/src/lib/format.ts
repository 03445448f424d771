// Russian forms of numbers, times and durations.

// The noun form for a count: plural(5, ['чат', 'чата', 'чатов']) gives "чатов".
export function plural(n: number, forms: [string, string, string]): string {
  const tens = Math.abs(n) % 100;
  const ones = tens % 10;
  if (tens > 10 && tens < 20) return forms[2];
  if (ones === 1) return forms[0];
  if (ones >= 2 && ones <= 4) return forms[1];
  return forms[2];
}

// A count with its noun: counted(3, ['модель', 'модели', 'моделей']) gives "3 модели".
export function counted(n: number, forms: [string, string, string]): string {
  return `${thousands(n)} ${plural(n, forms)}`;
}

export function uptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days) return `${days} д ${hours} ч`;
  if (hours) return `${hours} ч ${minutes} мин`;
  if (minutes) return `${minutes} мин`;
  return `${s} с`;
}

export function duration(ms: number): string {
  if (ms < 1000) return `${ms} мс`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(ms < 10_000 ? 1 : 0).replace('.', ',')} с`;
  return `${Math.floor(ms / 60_000)} мин ${Math.round((ms % 60_000) / 1000)} с`;
}

// "сейчас", "5 мин назад", "вчера", or a date, for the list of chats.
export function when(seconds: number, now = Date.now()): string {
  const date = new Date(seconds * 1000);
  const diff = (now - date.getTime()) / 1000;
  if (diff < 60) return 'сейчас';
  if (diff < 3600) return `${Math.floor(diff / 60)} мин назад`;
  const today = new Date(now);
  if (date.toDateString() === today.toDateString())
    return date.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
  const yesterday = new Date(now - 86400_000);
  if (date.toDateString() === yesterday.toDateString()) return 'вчера';
  return date.toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' });
}

// A message's time: "14:05" today, "вчера, 14:05", else "3 янв., 14:05" (with the year when it is not this one).
export function stamp(seconds: number, now = Date.now()): string {
  const date = new Date(seconds * 1000);
  const time = clock(seconds);
  const today = new Date(now);
  if (date.toDateString() === today.toDateString()) return time;
  if (date.toDateString() === new Date(now - 86400_000).toDateString()) return `вчера, ${time}`;
  const sameYear = date.getFullYear() === today.getFullYear();
  const day = date.toLocaleDateString('ru-RU', sameYear ? { day: 'numeric', month: 'short' } : { day: 'numeric', month: 'short', year: 'numeric' });
  return `${day}, ${time}`;
}

export function clock(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}

export function thousands(n: number): string {
  return n.toLocaleString('ru-RU');
}

// Arguments of a tool call as readable text: one line per argument, texts as they are (no JSON quotes
// and escapes), other values as JSON.
export function argsText(args: unknown): string {
  if (args === null || args === undefined) return '';
  if (typeof args === 'string') return args;
  if (typeof args !== 'object' || Array.isArray(args)) return JSON.stringify(args);
  return Object.entries(args as Record<string, unknown>)
    .map(([k, v]) => `${k}: ${typeof v === 'string' ? v : JSON.stringify(v, null, 2)}`)
    .join('\n');
}

// A one-line summary of the arguments for a collapsed tool card.
export function argsSummary(args: unknown, limit = 90): string {
  if (!args || typeof args !== 'object') return '';
  const parts = Object.entries(args as Record<string, unknown>).map(([k, v]) => {
    const value = typeof v === 'string' ? v : JSON.stringify(v);
    return `${k}: ${value}`;
  });
  const line = parts.join(', ').replace(/\s+/g, ' ');
  return line.length > limit ? line.slice(0, limit - 1) + '…' : line;
}
