// Pairing a phone: QR codes for the phone app, for a phone's browser, for a phone's browser through the
// owner's relay while one is set up, and, when the program has it, for downloading the Android app; each
// with its text, and only while its address can be reached from the phone. A listener on this PC alone
// is said plainly, with the way to open it to the network. Below, the devices connected now.
import { useEffect, useState } from 'preact/hooks';
import { apiUrl } from '../lib/token';
import { connection, saveConfig, useStore } from '../state';
import { Button, Card, CopyButton, Spinner, useConfirm } from './common';
import { DevicesCard } from './DevicesCard';
import { Icon } from './icons';

type Texts = { app?: string; web?: string; relay?: string };

function LocalOnlyBanner() {
  const [confirm, confirmView] = useConfirm();
  const [busy, setBusy] = useState(false);
  const open = async () => {
    if (!(await confirm('Сервер станет доступен всем устройствам вашей сети (адрес 0.0.0.0). Подключиться смогут только те, у кого есть токен.', 'Открыть доступ')))
      return;
    setBusy(true);
    await saveConfig({ server: { host: '0.0.0.0' } });
    setBusy(false);
  };
  return (
    <div class="banner banner-warn pair-local" role="status" data-testid="local-only">
      <Icon name="lock" size={18} />
      <span>
        Сервер доступен только на этом ПК: телефон и другие устройства в сети к нему не подключатся. Откройте доступ в локальной сети или
        включите туннель в настройках.
      </span>
      <Button tone="primary" icon="globe" busy={busy} onClick={open}>
        Открыть доступ в сети
      </Button>
      {confirmView}
    </div>
  );
}

export function PairView() {
  const status = useStore((s) => s.status);
  const online = useStore((s) => s.conn === 'online');
  const [texts, setTexts] = useState<Texts | null>(null);
  // Anything that changes the codes' contents gives the pictures a new address.
  const version = status ? [status.token, status.port, status.ips.join(','), status.tunnel.url ?? '', status.relay?.url ?? '', status.relay?.id ?? ''].join('|') : '';
  const localOnly = status?.local_only ?? false;

  useEffect(() => {
    if (!online) return;
    connection
      .request({ type: 'pair' })
      .then((m) => setTexts({ app: m.app, web: m.web, relay: m.relay }))
      .catch(() => undefined);
  }, [online, version]);

  const apk = texts?.web?.replace(/\/\?token=.*$/, '/Velmora.apk');
  const local = status && !status.tunnel.url;
  const codes = [
    { kind: 'app', title: 'Приложение Velmora', hint: 'Откройте приложение на телефоне и отсканируйте код — телефон подключится сам.', text: texts?.app },
    { kind: 'web', title: 'Браузер телефона', hint: 'Наведите камеру телефона: откроется этот же интерфейс, уже с доступом.', text: texts?.web },
    ...(status?.relay
      ? [{ kind: 'relay', title: 'Через ретранслятор', hint: 'Откроется этот же интерфейс через ваш ретранслятор — из любой сети, без приложения.', text: texts?.relay }]
      : []),
    ...(status?.apk ? [{ kind: 'apk', title: 'Android-приложение', hint: 'Скачайте и установите приложение Velmora для Android.', text: apk }] : []),
  ].filter((c) => (texts ? c.text : !localOnly)); // a code whose address no phone can reach is left out

  return (
    <div class="page pair-page">
      <div class="page-head">
        <h1>Подключить телефон</h1>
        <p>
          {status?.pc_name ? `Компьютер «${status.pc_name}». ` : ''}
          {!local
            ? 'Туннель включён: подключиться можно из любой сети.'
            : localOnly
              ? status?.relay
                ? 'Подключиться можно через ретранслятор.'
                : ''
              : status?.relay
                ? 'Код «Через ретранслятор» работает из любой сети; остальные — в той же сети Wi-Fi.'
                : 'Телефон должен быть в той же сети Wi-Fi. Для доступа из интернета включите туннель в настройках.'}
        </p>
      </div>
      {localOnly ? <LocalOnlyBanner /> : null}
      <div class="qr-grid">
        {codes.map((c) => (
          <Card key={c.kind} class="qr-card">
            <div class="qr-frame">
              {status && texts ? <img src={apiUrl('/api/qr', { kind: c.kind, v: version })} alt={`QR-код: ${c.title}`} data-kind={c.kind} width={240} height={240} /> : <Spinner />}
            </div>
            <h2>{c.title}</h2>
            <p class="muted">{c.hint}</p>
            {c.text ? (
              <div class="qr-text">
                <code data-kind={c.kind}>{c.text}</code>
                <CopyButton text={c.text} />
              </div>
            ) : null}
          </Card>
        ))}
      </div>
      <DevicesCard />
      <p class="pair-note">
        <Icon name="shield" size={16} /> Коды содержат ключ доступа к компьютеру. Не показывайте их посторонним; если код попал в чужие
        руки, смените токен в настройках.
      </p>
    </div>
  );
}
