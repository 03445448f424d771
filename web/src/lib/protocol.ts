// The records that the program sends over the WebSocket, as far as the client reads them.

export type ImageRecord = { media_type: string; data: string };

export type TunnelStatus = { type?: 'tunnel'; state: string; url: string | null; error: string };
export type RelayStatus = { type?: 'relay'; state: string; error: string; url: string; id: string };

export type Status = {
  type: 'status' | 'hello';
  pc_name: string;
  version: string;
  port: number;
  screen: [number, number];
  apk: boolean;
  ips: string[];
  token: string;
  tunnel: TunnelStatus;
  relay: RelayStatus | null;
  clients: number;
  uptime: number;
  provider: string;
  model: string;
  safety_mode: string | null;
  firewall: boolean | null;
};

export type ProviderView = {
  api_key: string;
  base_url: string;
  model: string;
  has_key: boolean;
  api_key_hint: string;
  title: string;
  protocol: string;
  default_base_url: string;
  suggested_models: string[];
  key_url: string;
  no_key: boolean;
};

export type Config = {
  version?: number;
  server: { host: string; port: number; token: string; pc_name: string; [key: string]: unknown };
  active_provider: string;
  providers: Record<string, ProviderView>;
  agent: {
    safety_mode: string;
    max_steps: number | string;
    max_tokens: number | string;
    screenshot_width: number | string;
    keep_screenshots?: number | string | null;
    effort: string;
    fallbacks: boolean;
    language: string;
    extra_instructions: string;
    [key: string]: unknown;
  };
  access: { cloudflare: boolean; relay_url: string; relay_id: string; relay_key: string; [key: string]: unknown };
  ui: { autostart: boolean; open_window_on_start: boolean; notify: boolean; [key: string]: unknown };
  // `token`: the MCP clients' own credential (never the access token), made when MCP is first enabled.
  mcp?: { enabled: boolean; token?: string; [key: string]: unknown };
};

// The client of the Model Context Protocol whose calls a chat shows (its `clientInfo`).
export type ExternalAgent = { name: string; version: string; title?: string };

// How an MCP client reaches the program: the bridge's command line and the HTTP address.
export type McpInfo = { type: 'mcp'; command: string; args: string[]; env: Record<string, string>; url: string };

export type SessionSummary = { id: string; title: string; created: number; updated: number; messages: number; external?: ExternalAgent };

export type PendingApproval = { id: string; session: string; tool: string; args: unknown; reason: string };

export type Hello = Status & {
  type: 'hello';
  config: Config;
  sessions: SessionSummary[];
  approvals: PendingApproval[];
  tools: Record<string, string>;
};

// One stored or live event of a run; `kind` selects the other members.
export type Envelope = {
  id: string;
  t: number;
  kind: string;
  text?: string;
  images?: string[];
  msg?: string;
  model?: string;
  provider?: string;
  call?: string;
  name?: string;
  args?: unknown;
  title?: string;
  approval?: string;
  reason?: string;
  allowed?: boolean;
  is_error?: boolean;
  declined?: boolean;
  ms?: number;
  meta?: unknown;
  external?: ExternalAgent;
};

export type Usage = { input: number; output: number; cache_read?: number; cache_write?: number };

export type HistoryView = {
  type: 'history';
  session: string;
  events: Envelope[];
  images: Record<string, string>;
  running?: boolean;
  usage?: Usage;
};

// A message of the program, by its "type".
export type ServerMessage = { type: string; req?: unknown; [key: string]: unknown };
