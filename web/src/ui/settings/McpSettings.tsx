// MCP access: the switch, and the configuration snippets an MCP client takes (the bridge's command line,
// and the HTTP address with the token header).
import { useEffect, useState } from 'preact/hooks';
import type { Config, McpInfo } from '../../lib/protocol';
import { connection, saveConfig, toast } from '../../state';
import { Card, CopyButton, Toggle } from '../common';

function Snippet({ label, text }: { label: string; text: string }) {
  return (
    <div class="mcp-snippet">
      <div class="mcp-snippet-head">
        <span>{label}</span>
        <CopyButton text={text} />
      </div>
      <pre>{text}</pre>
    </div>
  );
}

export function McpSettings({ config }: { config: Config }) {
  const [info, setInfo] = useState<McpInfo | null>(null);
  const [switching, setSwitching] = useState(false);
  const enabled = config.mcp?.enabled === true;
  const port = config.server.port;

  useEffect(() => {
    connection.request({ type: 'mcp.info' }).then(
      (reply) => setInfo(reply as unknown as McpInfo),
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
    ? JSON.stringify({ mcpServers: { velmora: { type: 'http', url: info.url, headers: { Authorization: `Bearer ${config.server.token}` } } } }, null, 2)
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
          <p class="muted">Или по HTTP, с токеном в заголовке Authorization:</p>
          <Snippet label="Настройки клиента (HTTP)" text={http} />
        </Card>
      ) : null}
    </div>
  );
}
