import { describe, expect, it } from 'vitest';
import { isChatImage } from './chat-images';
import { tokenCookieName } from './token';

const RELAY = 'https://relay.example/';
const DIRECT = 'http://192.168.1.5:8765/';

describe('isChatImage', () => {
  it.each([
    // through the relay, as home-pc: only its own images
    ['/api/image/s1/i1?pc=home-pc', 'home-pc', RELAY, true],
    ['/api/image/s1/i1?pc=evil-pc', 'home-pc', RELAY, false],
    ['/api/image/s1/i1?pc=home-pc&pc=evil-pc', 'home-pc', RELAY, false],
    ['/api/image/s1/i1?p%63=evil-pc', 'home-pc', RELAY, false],
    ['/api/image/s1/i1', 'home-pc', RELAY, false],
    ['/api/image/../status?pc=home-pc', 'home-pc', RELAY, false],
    ['/api/qr?pc=home-pc', 'home-pc', RELAY, false],
    ['https://relay.example/api/image/s1/i1?pc=home-pc', 'home-pc', RELAY, true],
    ['//evil.example/api/image/s1/i1?pc=home-pc', 'home-pc', RELAY, false],
    // directly: the program's image route, naming no PC
    ['/api/image/s1/i1?token=t', '', DIRECT, true],
    ['/api/image/s1/i1?pc=other', '', DIRECT, false],
    ['https://evil.example/p.png', '', DIRECT, false],
    ['data:image/png;base64,AAAA', '', DIRECT, true],
    ['data:image/svg+xml;base64,AAAA', 'home-pc', RELAY, false],
    ['data:text/html,<script>', '', DIRECT, false],
    ['javascript:alert(1)', '', DIRECT, false],
  ])('%s as %o from %s: %s', (src, pc, base, allowed) => {
    expect(isChatImage(src, pc, base)).toBe(allowed);
  });
});

describe('tokenCookieName', () => {
  it('names the PC as the relay does', () => {
    expect(tokenCookieName('home-pc')).toBe('velmora_token_home-pc');
    expect(tokenCookieName("pc 1/ä!(x)*'~._")).toBe('velmora_token_pc%201%2F%C3%A4%21%28x%29%2A%27~._');
  });
});
