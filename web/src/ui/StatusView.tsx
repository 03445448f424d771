// The running program at a glance: the PC, its addresses, the clients, the uptime, the model in use,
// and the internet access through the tunnel and the relay.
import { useEffect, useState } from 'preact/hooks';
import { counted, uptime } from '../lib/format';
import type { RelayStatus, TunnelStatus } from '../lib/protocol';
import { connection, store, useStore } from '../state';
import { Badge, Card, CopyButton } from './common';
import { Icon, type IconName } from './icons';

export const TUNNEL_STATES: Record<string, [string, 'ok' | 'warn' | 'danger' | 'muted']> = {
  stopped: ['выключен', 'muted'],
  downloading: ['загрузка cloudflared…', 'warn'],
  starting: ['запускается…', 'warn'],
  running: ['работает', 'ok'],
  error: ['ошибка', 'danger'],
};

export const RELAY_STATES: Record<string, [string, 'ok' | 'warn' | 'danger' | 'muted']> = {
  stopped: ['остановлен', 'muted'],
  connecting: ['подключение…', 'warn'],
  connected: ['подключён', 'ok'],
  reconnecting: ['переподключение…', 'warn'],
};

export function TunnelBadge({ tunnel }: { tunnel: TunnelStatus }) {
  const [text, tone] = TUNNEL_STATES[tunnel.state] ?? [tunnel.state, 'muted'];
  return <Badge tone={tone}>{text}</Badge>;
}

export function RelayBadge({ relay }: { relay: RelayStatus | null }) {
  if (!relay) return <Badge>не настроен</Badge>;
  const [text, tone] = RELAY_STATES[relay.state] ?? [relay.state, 'muted'];
  return <Badge tone={tone}>{text}</Badge>;
}

function Row({ icon, label, children }: { icon: IconName; label: string; children: preact.ComponentChildren }) {
  return (
    <div class="stat-row">
      <Icon name={icon} size={18} />
      <span class="stat-label">{label}</span>
      <span class="stat-value">{children}</span>
    </div>
  );
}

const SAFETY: Record<string, string> = { strict: 'строгий', ask: 'спрашивать об опасном', off: 'без подтверждений' };

export function StatusView() {
  const status = useStore((s) => s.status);
  const statusAt = useStore((s) => s.statusAt);
  const online = useStore((s) => s.conn === 'online');
  const [, tick] = useState(0);

  // The clients count is not broadcast: ask again now and then while this page is open.
  useEffect(() => {
    if (!online) return;
    const refresh = () => connection.request({ type: 'status' }).then((m) => store.set({ status: m, statusAt: Date.now() })).catch(() => undefined);
    refresh();
    const timer = setInterval(refresh, 15_000);
    const clock = setInterval(() => tick((n) => n + 1), 1000);
    return () => {
      clearInterval(timer);
      clearInterval(clock);
    };
  }, [online]);

  if (!status) return null;
  const up = status.uptime + (Date.now() - statusAt) / 1000;
  return (
    <div class="page status-page">
      <div class="page-head">
        <h1>{status.pc_name || 'Компьютер'}</h1>
        <p>
          Velmora AI {status.version} · {online ? 'на связи' : 'нет связи'}
        </p>
      </div>
      <div class="status-grid">
        <Card title="Компьютер" icon="screen">
          <Row icon="clock" label="Работает">
            <span data-testid="uptime">{uptime(up)}</span>
          </Row>
          <Row icon="users" label="Подключено">
            {counted(status.clients, ['клиент', 'клиента', 'клиентов'])}
          </Row>
          <Row icon="screen" label="Экран">
            {status.screen[0] ? `${status.screen[0]} × ${status.screen[1]}` : 'недоступен'}
          </Row>
          {/* null: a system without a firewall the program can ask */}
          {status.firewall === null ? null : (
            <Row icon="shield" label="Брандмауэр">
              {status.firewall ? 'правило есть' : 'правила нет'}
            </Row>
          )}
        </Card>
        <Card title="Модель" icon="spark">
          <Row icon="cpu" label="Провайдер">
            {status.provider}
          </Row>
          <Row icon="spark" label="Модель">
            {status.model || <span class="warn-text">не выбрана</span>}
          </Row>
          <Row icon="shield" label="Подтверждения">
            {SAFETY[status.safety_mode ?? 'ask'] ?? status.safety_mode}
          </Row>
        </Card>
        <Card title="Адреса в локальной сети" icon="link">
          {status.local_only ? (
            <p class="warn-text">Сервер доступен только на этом ПК: другие устройства сети к нему не подключатся.</p>
          ) : status.ips.length === 0 ? (
            <p class="muted">Нет сетевых адресов</p>
          ) : null}
          {status.ips.map((ip) => {
            const url = `http://${ip}:${status.port}`;
            return (
              <div class="address" key={ip}>
                <code>{url}</code>
                <CopyButton text={url} />
              </div>
            );
          })}
          <a class="link-button" href="#pair">
            <Icon name="qr" size={18} /> Подключить телефон
          </a>
        </Card>
        <Card title="Доступ из интернета" icon="globe">
          <Row icon="globe" label="Туннель">
            <TunnelBadge tunnel={status.tunnel} />
          </Row>
          {status.tunnel.url ? (
            <div class="address">
              <code>{status.tunnel.url}</code>
              <CopyButton text={status.tunnel.url} />
            </div>
          ) : null}
          {status.tunnel.error ? <p class="error-text">{status.tunnel.error}</p> : null}
          <Row icon="link" label="Ретранслятор">
            <RelayBadge relay={status.relay} />
          </Row>
          {status.relay ? (
            <p class="muted small">
              {status.relay.url} · id {status.relay.id}
            </p>
          ) : null}
          {status.relay?.error ? <p class="error-text">{status.relay.error}</p> : null}
        </Card>
      </div>
    </div>
  );
}
