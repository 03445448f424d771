import { describe, expect, it } from 'vitest';
import { activity, buildItems, cutAfter, lastExchange, mergeEvents, runFigures, runningFromEvents } from './chat-model';
import type { Envelope } from './protocol';

let n = 0;
const ev = (kind: string, members: Partial<Envelope> = {}, t = ++n): Envelope => ({ id: `e${t}`, t, kind, ...members });

describe('buildItems', () => {
  it('joins a call, its approval and its result into one card', () => {
    const events = [
      ev('user', { text: 'удали файл', images: ['img1'] }),
      ev('run.start'),
      ev('tool.call', { call: 'c1', name: 'run_cmd', title: 'Команда', args: { command: 'del x' } }),
      ev('approval.request', { approval: 'a1', name: 'run_cmd', reason: 'Команда затрагивает: удаление файлов или папок' }),
      ev('approval.result', { approval: 'a1', allowed: true }),
      ev('tool.result', { call: 'c1', name: 'run_cmd', text: 'ok', is_error: false, images: ['img2'], ms: 42 }),
      ev('assistant', { msg: 'm1', text: 'Готово', model: 'x' }),
      ev('run.end'),
    ];
    const items = buildItems(events, null);
    expect(items.map((i) => i.kind)).toEqual(['user', 'tool', 'assistant']);
    const tool = items[1];
    if (tool.kind !== 'tool') throw new Error('not a tool');
    expect(tool.approval).toEqual({ id: 'a1', reason: 'Команда затрагивает: удаление файлов или папок', allowed: true });
    expect(tool.result).toEqual({ text: 'ok', isError: false, declined: false, images: ['img2'], ms: 42 });
  });

  it('shows a notice of the run between its other items', () => {
    const events = [ev('tool.call', { call: 'c1', name: 'screenshot', args: {} }), ev('notice', { text: 'Повторяю с меньшей историей' }), ev('error', { text: 'Ошибка' })];
    expect(buildItems(events, null).map((i) => [i.kind, 'text' in i ? i.text : ''])).toEqual([
      ['tool', ''],
      ['notice', 'Повторяю с меньшей историей'],
      ['error', 'Ошибка'],
    ]);
  });

  it('shows a declined call and the streamed answer until its whole text arrives', () => {
    const events = [
      ev('tool.call', { call: 'c1', name: 'power', args: {} }),
      ev('approval.request', { approval: 'a1' }),
      ev('approval.result', { approval: 'a1', allowed: false }),
      ev('tool.result', { call: 'c1', text: 'The user DECLINED', is_error: true, declined: true }),
    ];
    const stream = { msg: 'm2', text: 'Не буду', model: 'x', provider: 'p' };
    const items = buildItems(events, stream);
    const last = items[items.length - 1];
    expect(last).toMatchObject({ kind: 'assistant', text: 'Не буду', streaming: true });
    const tool = items[0];
    expect(tool.kind === 'tool' && tool.title).toBe('power'); // no title: the name
    expect(tool.kind === 'tool' && tool.result?.declined).toBe(true);
    // Once the stored answer is there, the stream is not shown twice.
    const done = buildItems([...events, ev('assistant', { msg: 'm2', text: 'Не буду.' })], stream);
    expect(done.filter((i) => i.kind === 'assistant')).toHaveLength(1);
    // A turn that has not written anything yet shows no empty answer.
    expect(buildItems(events, { ...stream, text: '' })).toHaveLength(1);
  });

  it('ends each run with its figures and offers to take up only the last failed one', () => {
    const run = (error: Partial<Envelope> | null, end: Partial<Envelope> = {}) => [
      ev('run.start'),
      ...(error ? [ev('error', error)] : []),
      ev('run.end', end),
    ];
    const ends = (events: Envelope[]) => buildItems(events, null).filter((i) => i.kind === 'run-end');
    const failed = { text: 'Сервис недоступен' };
    const limit = { text: 'Достигнут предел шагов (60). Напишите «продолжай», чтобы продолжить.' };
    const figures = { ms: 12_000, usage: { input: 3400, output: 210, cache_read: 2900, cache_write: 0 } };
    for (const [events, next] of [
      [run(failed), 'retry'],
      [run(limit), 'continue'],
      [run({ text: 'Остановлено пользователем.', stopped: true }), undefined],
      [run(null, figures), undefined],
      [[...run(failed), ...run(null, figures)], undefined], // a later run succeeded
    ] as const) {
      const last = ends([...events]).pop();
      expect(last?.kind === 'run-end' ? last.next : undefined).toBe(next);
    }
    // An earlier failure keeps its figures but no longer its button.
    const both = ends([...run(failed, figures), ...run(failed)]);
    expect(both.map((i) => i.kind === 'run-end' && [i.ms, i.next])).toEqual([[12_000, undefined], [undefined, 'retry']]);
    // A stored end of an older version, without figures and without failure, shows nothing.
    expect(ends(run(null))).toEqual([]);
  });

  it('writes a run\'s duration and tokens', () => {
    const nbsp = (text: string) => text.replace(/\u00a0|\u202f/g, ' ');
    expect(nbsp(runFigures(12_000, { input: 3400, output: 210, cache_read: 2900 }))).toBe('12 с · 3 400 → 210 токенов, из кэша 2 900');
    expect(runFigures(850, { input: 0, output: 0 })).toBe('850 мс');
    expect(nbsp(runFigures(undefined, { input: 5, output: 1 }))).toBe('5 → 1 токен');
  });

  it('tells what the run is doing', () => {
    const call = ev('tool.call', { call: 'c9', title: 'Снимок экрана' });
    const waiting = [call, ev('approval.request', { approval: 'a9' })];
    expect(activity(buildItems([call], null), true, new Set())).toBe('Выполняет: Снимок экрана');
    expect(activity(buildItems(waiting, null), true, new Set(['a9']))).toBe('Ждёт вашего подтверждения');
    expect(activity(buildItems([], null), true, new Set())).toBe('Думает…');
    expect(activity(buildItems([], null), false, new Set())).toBe('');
  });
});

describe('mergeEvents', () => {
  it('adds only new stored events and keeps the order of times', () => {
    const a = ev('user', {}, 10);
    const b = ev('run.start', {}, 11);
    const c = ev('run.end', {}, 12);
    expect(mergeEvents([a, c], [b, a, ev('assistant.delta', {}, 13)]).map((e) => e.id)).toEqual(['e10', 'e11', 'e12']);
    const same = [a];
    expect(mergeEvents(same, [a])).toBe(same);
  });

  it('reads the run state from the events', () => {
    expect(runningFromEvents([ev('run.start')])).toBe(true);
    expect(runningFromEvents([ev('run.start'), ev('run.end')])).toBe(false);
    expect(runningFromEvents([])).toBe(false);
  });
});

describe('the last exchange', () => {
  it('offers the last message of the owner and the last finished answer after it', () => {
    const first = ev('user', { text: 'раз' });
    const answer = ev('assistant', { msg: 'm1', text: 'ответ' });
    const second = ev('user', { text: 'два' });
    const call = ev('tool.call', { call: 'c1', name: 'screenshot', args: {} });
    const last = ev('assistant', { msg: 'm2', text: 'второй' });
    const cases: [Envelope[], { message?: string; answer?: string }][] = [
      [[], {}],
      [[answer], {}], // an answer with no message of the owner before it (an external agent's chat)
      [[first, answer], { message: first.id, answer: answer.id }],
      [[first, answer, second], { message: second.id }],
      [[first, answer, second, call], { message: second.id }],
      [[first, answer, second, call, last], { message: second.id, answer: last.id }],
    ];
    for (const [events, expected] of cases) expect(lastExchange(buildItems(events, null))).toEqual(expected);
    // The answer still being streamed is not offered.
    expect(lastExchange(buildItems([first], { msg: 'm9', text: 'ещё пишу', model: '', provider: '' }))).toEqual({ message: first.id });
  });

  it('cuts the events after the one the program kept last', () => {
    const events = [ev('user'), ev('run.start'), ev('assistant'), ev('run.end')];
    const cases: [string, Envelope[] | null][] = [
      ['', []],
      [events[0].id, events.slice(0, 1)],
      [events[3].id, events],
      ['gone', null],
    ];
    for (const [after, expected] of cases) expect(cutAfter(events, after)).toEqual(expected);
  });
});
