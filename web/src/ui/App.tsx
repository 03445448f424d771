// The frame of the client: navigation (a rail with the chats beside it on wide screens, a bar at the
// bottom on phones), the screen chosen by the address's fragment, the connection state, the token
// prompt, approvals and notices.
import { useEffect, useState } from 'preact/hooks';
import { connection, setToken, useStore } from '../state';
import { ActionsView } from './ActionsView';
import { Approvals } from './Approvals';
import { ChatView } from './chat/ChatView';
import { SessionList } from './chat/SessionList';
import { Button, Spinner, Toasts } from './common';
import { Icon, Logo, type IconName } from './icons';
import { PairView } from './PairView';
import { ScreenView } from './screen/ScreenView';
import { SettingsView } from './settings/SettingsView';
import { StatusView } from './StatusView';
import { ControlBanner } from './TakeoverButton';

type Route = 'chat' | 'screen' | 'actions' | 'status' | 'settings' | 'pair';

const NAV: { route: Route; title: string; icon: IconName; phone: boolean }[] = [
  { route: 'chat', title: 'Чат', icon: 'chat', phone: true },
  { route: 'screen', title: 'Экран', icon: 'screen', phone: true },
  { route: 'actions', title: 'Действия', icon: 'bolt', phone: true },
  { route: 'status', title: 'Статус', icon: 'pulse', phone: true },
  { route: 'pair', title: 'Телефон', icon: 'qr', phone: false },
  { route: 'settings', title: 'Настройки', icon: 'sliders', phone: true },
];

function routeOf(hash: string): Route {
  const name = hash.replace(/^#\/?/, '').split(/[/?]/)[0];
  return (NAV.some((n) => n.route === name) ? name : 'chat') as Route;
}

function useRoute(): Route {
  const [route, setRoute] = useState(() => routeOf(location.hash));
  useEffect(() => {
    const update = () => setRoute(routeOf(location.hash));
    addEventListener('hashchange', update);
    return () => removeEventListener('hashchange', update);
  }, []);
  return route;
}

function ConnectionBanner() {
  const conn = useStore((s) => s.conn);
  const retryAt = useStore((s) => s.retryAt);
  const everOnline = useStore((s) => s.everOnline);
  const [, tick] = useState(0);
  const waiting = conn === 'offline' || conn === 'pc-offline';
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => tick((n) => n + 1), 500);
    return () => clearInterval(timer);
  }, [waiting]);
  if (conn === 'online' || conn === 'auth' || (!everOnline && conn === 'connecting')) return null;
  if (conn === 'dropped')
    return (
      <div class="conn-banner" role="status">
        <span class="dot dot-danger" />
        <span>Это устройство отключено на ПК</span>
        <button type="button" class="link" onClick={() => connection.retryNow()}>
          Подключиться снова
        </button>
      </div>
    );
  const seconds = retryAt ? Math.max(0, Math.ceil((retryAt - Date.now()) / 1000)) : 0;
  const reason = conn === 'pc-offline' ? 'ПК не в сети' : 'Нет связи с ПК';
  return (
    <div class="conn-banner" role="status">
      {conn === 'connecting' ? <Spinner size={14} /> : <span class="dot dot-danger" />}
      <span>{conn === 'connecting' ? 'Подключение к ПК…' : `${reason}. Повтор через ${seconds} с`}</span>
      {waiting ? (
        <button type="button" class="link" onClick={() => connection.retryNow()}>
          Повторить
        </button>
      ) : null}
    </div>
  );
}

function TokenPrompt() {
  const [value, setValue] = useState('');
  return (
    <div class="gate">
      <form
        class="gate-card"
        onSubmit={(e) => {
          e.preventDefault();
          if (value.trim()) setToken(value.trim());
        }}
      >
        <Logo size={56} />
        <h1>Нужен токен доступа</h1>
        <p>
          Компьютер не принял токен этой страницы. Откройте страницу по QR-коду или ссылке из программы Velmora AI на ПК, либо вставьте токен
          (Настройки → Сервер).
        </p>
        <input
          type="password"
          autocomplete="off"
          value={value}
          placeholder="Токен доступа"
          aria-label="Токен доступа"
          ref={(el) => el?.focus()}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        <Button type="submit" tone="primary" disabled={!value.trim()}>
          Подключиться
        </Button>
      </form>
    </div>
  );
}

function Splash() {
  const pcOffline = useStore((s) => s.conn === 'pc-offline');
  return (
    <div class="gate">
      <div class="gate-card splash">
        <Logo size={64} />
        <h1>{pcOffline ? 'ПК не в сети' : 'Velmora AI'}</h1>
        {pcOffline ? (
          <p>Компьютер сейчас не подключён к ретранслятору. Включите его и запустите Velmora AI — страница подключится сама.</p>
        ) : (
          <p>
            <Spinner size={14} /> Подключение к компьютеру…
          </p>
        )}
      </div>
    </div>
  );
}

export function App() {
  const route = useRoute();
  const conn = useStore((s) => s.conn);
  const everOnline = useStore((s) => s.everOnline);
  const approvals = useStore((s) => s.approvals.length);
  const pcName = useStore((s) => s.status?.pc_name);
  const [drawer, setDrawer] = useState(false);

  if (conn === 'auth') return <TokenPrompt />;
  if (!everOnline) return <Splash />;

  return (
    <div class={`app route-${route}`}>
      <nav class="rail" aria-label="Разделы">
        <a class="rail-logo" href="#chat" title={pcName ? `Velmora AI · ${pcName}` : 'Velmora AI'}>
          <Logo size={34} />
        </a>
        {NAV.map((n) => (
          <a key={n.route} href={'#' + n.route} class={'rail-item' + (route === n.route ? ' on' : '') + (n.phone ? '' : ' desktop-only')} aria-current={route === n.route ? 'page' : undefined}>
            <Icon name={n.icon} size={22} />
            <span>{n.title}</span>
            {n.route === 'chat' && approvals ? <span class="rail-count">{approvals}</span> : null}
          </a>
        ))}
        <span class="rail-spacer" />
        <span class={'rail-conn ' + conn} title={conn === 'online' ? 'На связи' : 'Нет связи'} />
      </nav>
      {route === 'chat' ? (
        <aside class={'sidebar' + (drawer ? ' open' : '')}>
          <div class="sidebar-head">
            <Logo size={26} />
            <div>
              <b>Velmora AI</b>
              {pcName ? <small>{pcName}</small> : null}
            </div>
          </div>
          <SessionList onPicked={() => setDrawer(false)} />
        </aside>
      ) : null}
      {drawer ? <div class="scrim" onClick={() => setDrawer(false)} /> : null}
      <main class="main">
        <ConnectionBanner />
        <ControlBanner />
        <Approvals />
        {route === 'chat' ? <ChatView onMenu={() => setDrawer(true)} /> : null}
        {route === 'screen' ? <ScreenView /> : null}
        {route === 'actions' ? <ActionsView /> : null}
        {route === 'status' ? <StatusView /> : null}
        {route === 'settings' ? <SettingsView /> : null}
        {route === 'pair' ? <PairView /> : null}
      </main>
      <Toasts />
    </div>
  );
}
