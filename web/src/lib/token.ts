// The access token: taken from the page's own address ("?token=..."), kept in the browser's storage so
// that the page keeps working after a reload, and removed from the address bar so that it does not stay
// in the history or on screenshots.
//
// Loaded from the owner's relay, the page comes with "#id=<PC id>&token=<token>" instead (a fragment
// never reaches a server or its logs). It then speaks to that PC through the relay: the WebSocket goes to
// "/phone?id=..." and the API to "/api/...?pc=...", and the token travels as a cookie of that PC's own
// (tokenCookieName), which the relay hands to the PC inside its own message, never in an address a proxy
// would log. The relay takes for each request only the cookie of the PC it names, so a page of the relay
// that asks another PC for something never hands that PC this one's token.
const KEY = 'velmora.token';
const PC_KEY = 'velmora.pc';

function stored(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Private modes may refuse storage; the value then lasts for this page only.
  }
}

let current = '';
let pcId = '';

export function initToken(): string {
  const url = new URL(location.href);
  const fragment = new URLSearchParams(url.hash.slice(1));
  const fromFragment = fragment.get('id') && fragment.get('token') ? fragment : null;
  const fromAddress = url.searchParams.get('token') ?? '';
  pcId = fromFragment?.get('id') ?? stored(PC_KEY);
  if (fromFragment) {
    store(PC_KEY, pcId);
    saveToken(fromFragment.get('token')!);
    history.replaceState(history.state, '', url.pathname + url.search);
  } else if (fromAddress) {
    saveToken(fromAddress);
    url.searchParams.delete('token');
    history.replaceState(history.state, '', url.pathname + (url.search || '') + url.hash);
  } else {
    saveToken(stored(KEY));
  }
  return current;
}

export function getToken(): string {
  return current;
}

// The PC's id at the relay when the page came from one, else ''.
export function relayPcId(): string {
  return pcId;
}

// Another page of this browser may have stored a newer token (after a regeneration there): take it.
export function adoptStoredToken(): boolean {
  const token = stored(KEY);
  if (!token || token === current) return false;
  saveToken(token);
  return true;
}

export function saveToken(token: string): void {
  current = token.trim();
  if (current) store(KEY, current);
  if (pcId) setRelayCookies(current);
}

// "velmora_token_" and the PC's id percent-encoded: letters, digits and -._~ stay (as the relay writes it).
export function tokenCookieName(pc: string): string {
  const encoded = encodeURIComponent(pc).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `velmora_token_${encoded}`;
}

// The token for the relay's two doors only, and only for this site's own pages (SameSite=Strict). The
// cookie of older pages, named for no PC, goes: the relay no longer reads it.
function setRelayCookies(token: string): void {
  const secure = location.protocol === 'https:' ? '; Secure' : '';
  for (const path of ['/phone', '/api']) {
    document.cookie = `${tokenCookieName(pcId)}=${encodeURIComponent(token)}; Path=${path}; Max-Age=31536000; SameSite=Strict${secure}`;
    document.cookie = `velmora_token=; Path=${path}; Max-Age=0; SameSite=Strict${secure}`;
  }
}

// An address of the program's API (images, QR codes): with the token as query parameter, or, through
// the relay, with the PC's id (the cookie carries the token).
export function apiUrl(path: string, params: Record<string, string> = {}): string {
  const query = new URLSearchParams(pcId ? { ...params, pc: pcId } : { ...params, token: current });
  return `${path}?${query}`;
}

export function socketUrl(): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  if (pcId) return `${scheme}//${location.host}/phone?id=${encodeURIComponent(pcId)}`;
  return `${scheme}//${location.host}/ws?token=${encodeURIComponent(current)}`;
}
