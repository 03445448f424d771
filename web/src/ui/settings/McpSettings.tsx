// MCP access: the switch, the configuration snippets an MCP client takes (the bridge's command line,
// and the HTTP address with the MCP token's header), and a new MCP token.
import { useEffect, useState } from 'preact/hooks';
import type { Config, McpInfo } from '../../lib/protocol';
import { connection, saveConfig, toast } from '../../state';
import { Button, Card, CopyButton, Toggle, useConfirm } from '../common';

function Snippet({ label, text }: { label: string; text: string }) {
  return (
    <div class="mcp-snippet">
      <div class="mcp-snippet-head">
        <span>{label}</span>
        <CopyButton text={text} />
      </div>
      <pre tabIndex={0} aria-label={label}>{text}</pre>
    </div>
  );
}

export function McpSettings({ config }: { config: Config }) {
  const [info, setInfo] = useState<McpInfo | null>(null);
  const [switching, setSwitching] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const [confirm, confirmView] = useConfirm();
  const enabled = config.mcp?.enabled === true;
  const token = config.mcp?.token ?? '';
  const port = config.server.port;

  // The program sends every client the settings with the new token; this page's own token stays.
  const regenerate = async () => {
    if (!(await confirm('Сменить токен MCP? Подключённые MCP-клиенты отключатся, а клиентам по HTTP нужен будет новый токен.', 'Сменить токен'))) return;
    setRegenerating(true);
    try {
      await connection.request({ type: 'mcp.token.regenerate' });
      toast('Токен MCP изменён.', 'ok');
    } catch (error) {
      toast((error as Error).message, 'error');
    }
    setRegenerating(false);
  };

  useEffect(() => {
    connection.request({ type: 'mcp.info' }).then(
      (reply) => setInfo(reply),
      (e) => toast((e as Error).message, 'error'),
    );
  }, [port]);

  const stdio = info
    ? JSON.stringify(
        { mcpServers: { velmora: { command: info.command, args: info.args, ...(Object.keys(info.env).length ? { env: info.env } : {}) } } },
        null,
        2,
      )
    : '';
  const http = info
    ? JSON.stringify({ mcpServers: { velmora: { type: 'http', url: info.url, headers: { Authorization: `Bearer ${token}` } } } }, null, 2)
    : '';

  return (
    <div class="form">
      <Card title="Доступ по MCP" icon="link">
        <Toggle
          checked={enabled}
          disabled={switching}
          onChange={async (v) => {
            setSwitching(true);
            await saveConfig({ mcp: { enabled: v } });
            setSwitching(false);
          }}
          label="Разрешить внешним агентам (MCP)"
          hint="Агенты других программ (чаты, редакторы кода) смогут вызывать инструменты этого ПК. Каждый клиент виден отдельным чатом, опасные действия ждут вашего подтверждения."
        />
      </Card>
      {info ? (
        <Card title="Подключение клиента" icon="terminal">
          <p class="muted">Клиент запускает программу с ключом --mcp (она должна быть уже запущена):</p>
          <div class="address">
            <code>{[info.command, ...info.args].map((a) => (/\s/.test(a) ? `"${a}"` : a)).join(' ')}</code>
            <CopyButton text={[info.command, ...info.args].map((a) => (/\s/.test(a) ? `"${a}"` : a)).join(' ')} />
          </div>
          <Snippet label="Настройки клиента (stdio)" text={stdio} />
          {token ? (
            <>
              <p class="muted">Или по HTTP, с токеном MCP в заголовке Authorization (он открывает только MCP):</p>
              <Snippet label="Настройки клиента (HTTP)" text={http} />
              <div class="form-actions">
                <Button tone="danger" icon="restart" busy={regenerating} onClick={regenerate}>
                  Сменить токен MCP
                </Button>
              </div>
            </>
          ) : (
            <p class="muted">Токен MCP для клиентов по HTTP появится, когда доступ будет включён.</p>
          )}
        </Card>
      ) : null}
      {confirmView}
    </div>
  );
}
