// The search over the chats: titles and message texts, found by the program, with the matching part.
import { useEffect, useState } from 'preact/hooks';
import type { SearchHit } from '../../lib/protocol';
import { connection } from '../../state';
import { Spinner } from '../common';
import { Icon } from '../icons';

const PAUSE_MS = 250;

type Found = { query: string; results: SearchHit[]; partial: boolean };

export function ChatSearch({ onPicked, onActive }: { onPicked(sid: string): void; onActive(active: boolean): void }) {
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<Found | null>(null);
  const active = query.trim() !== '';

  useEffect(() => onActive(active), [active]);

  // Asked once typing pauses; an answer to an older query is dropped.
  useEffect(() => {
    const asked = query.trim();
    if (!asked) {
      setFound(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      connection
        .request({ type: 'sessions.search', query: asked })
        .then((reply) => current && setFound({ query: asked, results: reply.results, partial: reply.partial }))
        .catch(() => current && setFound({ query: asked, results: [], partial: false }));
    }, PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  return (
    <div class="chat-search">
      <label class="search-field">
        <Icon name="search" size={16} />
        <input
          type="search"
          value={query}
          placeholder="Поиск по чатам"
          aria-label="Поиск по чатам"
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && query) {
              e.stopPropagation();
              setQuery('');
            }
          }}
        />
      </label>
      {active ? (
        <div class="search-results" aria-live="polite">
          {!found || found.query !== query.trim() ? (
            <div class="search-wait">
              <Spinner size={14} />
            </div>
          ) : found.results.length === 0 ? (
            <p class="sessions-empty">Ничего не найдено</p>
          ) : (
            <ul class="session-list" aria-label="Найденные чаты">
              {found.results.map((hit) => (
                <li key={hit.id} class="session">
                  <button type="button" class="session-main" onClick={() => onPicked(hit.id)}>
                    <span class="session-title">{hit.title}</span>
                    {hit.snippet ? <span class="search-snippet">{hit.snippet}</span> : null}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {found?.partial ? <p class="muted small">Просмотрены не все сообщения: уточните запрос.</p> : null}
        </div>
      ) : null}
    </div>
  );
}
