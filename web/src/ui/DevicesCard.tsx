// The devices connected now: what each one is, where it came from, since when and when it last did
// something, with a way to disconnect one, or all the others at once with a new token.
import { useEffect, useState } from 'preact/hooks';
import { clock, when } from '../lib/format';
import type { ClientInfo } from '../lib/protocol';
import { saveToken } from '../lib/token';
import { connection, store, toast, useStore } from '../state';
import { Badge, Button, Card, useConfirm } from './common';
import { Icon, type IconName } from './icons';

const KINDS: Record<ClientInfo['kind'], [IconName, string]> = {
  browser: ['globe', 'браузер'],
  phone: ['phone', 'телефон'],
  relay: ['link', 'через ретранслятор'],
  app: ['phone', 'приложение'],
  client: ['cpu', 'клиент'],
};

function refreshClients(): void {
  connection
    .request({ type: 'clients.list' })
    .then((m) => store.set({ clients: m.list }))
    .catch(() => undefined);
}

// A loopback peer is this PC itself (the program window, a browser here, or a visitor of the quick tunnel's
// cloudflared when the tunnel did not say who).
function addressText(address: string): string {
  return /^(127\.\d+\.\d+\.\d+|::1)$/.test(address) ? `этот ПК (${address})` : address;
}

function DeviceRow({ device, onDrop }: { device: ClientInfo; onDrop(): void }) {
  const [icon, kind] = KINDS[device.kind] ?? KINDS.client;
  return (
    <li class="device" data-testid="device" data-kind={device.kind}>
      <Icon name={icon} size={20} />
      <div class="device-main">
        <div class="device-name">
          <span>{device.name}</span>
          {device.this ? <Badge tone="accent">это устройство</Badge> : null}
        </div>
        <div class="device-facts muted small">
          <span>{kind}</span>
          <span class="device-address">{addressText(device.address)}</span>
          <span>с {clock(device.since)}</span>
          <span>активность: {when(device.last_active)}</span>
        </div>
      </div>
      {device.this ? null : (
        <Button tone="danger" onClick={onDrop} aria-label={`Отключить «${device.name}»`}>
          Отключить
        </Button>
      )}
    </li>
  );
}

export function DevicesCard() {
  const online = useStore((s) => s.conn === 'online');
  const devices = useStore((s) => s.clients);
  const [confirm, confirmView] = useConfirm();
  const [busy, setBusy] = useState(false);

  // Arrivals and departures come by themselves; the times of activity are asked for now and then.
  useEffect(() => {
    if (!online) return;
    refreshClients();
    const timer = setInterval(refreshClients, 15_000);
    return () => clearInterval(timer);
  }, [online]);

  const drop = async (device: ClientInfo) => {
    try {
      await connection.request({ type: 'clients.drop', id: device.id });
      toast(`«${device.name}» отключено. С прежним токеном оно может подключиться снова.`, 'ok');
    } catch (error) {
      toast((error as Error).message, 'error');
    }
  };

  const dropAll = async () => {
    const text = 'Все остальные устройства отключатся, токен сменится. Чтобы подключить их снова, понадобится новый QR-код.';
    if (!(await confirm(text, 'Отключить все'))) return;
    setBusy(true);
    try {
      const reply = await connection.request({ type: 'clients.drop_all' });
      saveToken(reply.token);
      toast('Остальные устройства отключены, токен сменён.', 'ok');
    } catch (error) {
      toast((error as Error).message, 'error');
    }
    setBusy(false);
  };

  // This device first, the others in the order they came.
  const shown = [...(devices ?? [])].sort((a, b) => Number(b.this) - Number(a.this));
  const others = shown.length - shown.filter((d) => d.this).length;
  return (
    <Card title="Подключённые устройства" icon="users" class="devices-card">
      {devices === null ? <p class="muted">Загрузка…</p> : null}
      <ul class="device-list" aria-label="Подключённые устройства">
        {shown.map((device) => (
          <DeviceRow key={device.id} device={device} onDrop={() => drop(device)} />
        ))}
      </ul>
      <div class="form-actions">
        <Button tone="danger" icon="key" busy={busy} disabled={!online} onClick={dropAll}>
          Отключить все и сменить токен
        </Button>
        {devices !== null && others === 0 ? <span class="muted small">Других устройств нет</span> : null}
      </div>
      {confirmView}
    </Card>
  );
}
