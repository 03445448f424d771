// The access token: taken from the page's own address ("?token=..."), kept in the browser's storage so
// that the page keeps working after a reload, and removed from the address bar so that it does not stay
// in the history or on screenshots.
const KEY = 'velmora.token';

function stored(): string {
  try {
    return localStorage.getItem(KEY) ?? '';
  } catch {
    return '';
  }
}

let current = '';

export function initToken(): string {
  const url = new URL(location.href);
  const fromAddress = url.searchParams.get('token') ?? '';
  current = fromAddress || stored();
  if (fromAddress) {
    saveToken(fromAddress);
    url.searchParams.delete('token');
    history.replaceState(history.state, '', url.pathname + (url.search || '') + url.hash);
  }
  return current;
}

export function getToken(): string {
  return current;
}

// Another page of this browser may have stored a newer token (after a regeneration there): take it.
export function adoptStoredToken(): boolean {
  const token = stored();
  if (!token || token === current) return false;
  current = token;
  return true;
}

export function saveToken(token: string): void {
  current = token.trim();
  try {
    localStorage.setItem(KEY, current);
  } catch {
    // Private modes may refuse storage; the token then lasts for this page only.
  }
}

// An address of the program's API with the token as query parameter (images, QR codes).
export function apiUrl(path: string, params: Record<string, string> = {}): string {
  const query = new URLSearchParams({ ...params, token: current });
  return `${path}?${query}`;
}

export function socketUrl(): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws?token=${encodeURIComponent(current)}`;
}
