// The owner's relay for the browser tests: the real velmora-relay on a free loopback port, serving the
// built web client over https:// and wss:// with a certificate of a throwaway authority, its request
// log kept in a file.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { BIN, freePort } from './harness.mjs';

export const RELAY_BIN = process.env.VELMORA_RELAY_BIN || join(dirname(BIN), '../relay/velmora-relay');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A throwaway authority and a certificate for 127.0.0.1 that it signs, in `folder`.
function makeCertificates(folder) {
  const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const file = (name) => join(folder, name);
  openssl('req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '1', '-subj', '/CN=Relay Test CA');
  openssl('req', ...ec, '-keyout', file('relay.key'), '-out', file('relay.csr'), '-subj', '/CN=127.0.0.1');
  writeFileSync(file('relay.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl('x509', '-req', '-in', file('relay.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'), '-CAcreateserial',
    '-out', file('relay.pem'), '-days', '1', '-extfile', file('relay.ext'));
  return { ca: file('ca.pem'), cert: file('relay.pem'), key: file('relay.key') };
}

export class Relay {
  constructor(keys) {
    this.root = mkdtempSync(join(tmpdir(), 'velmora-relay-'));
    this.keysFile = join(this.root, 'keys.json');
    writeFileSync(this.keysFile, JSON.stringify(keys));
    this.tls = makeCertificates(this.root);
    this.logFile = join(this.root, 'relay.log');
    this.proc = null;
  }

  get url() {
    return `https://127.0.0.1:${this.port}`;
  }

  log() {
    return readFileSync(this.logFile, 'utf8');
  }

  async start() {
    this.port = await freePort();
    writeFileSync(this.logFile, '');
    const args = ['--host', '127.0.0.1', '--port', String(this.port), '--keys', this.keysFile, '--cert', this.tls.cert,
      '--key', this.tls.key, '--web', join(dirname(BIN), 'web')];
    this.proc = spawn(RELAY_BIN, args, { stdio: ['ignore', openSync(this.logFile, 'a'), 'inherit'] });
    await this.waitFor((log) => log.includes('listening on'), 10_000);
    return this;
  }

  // Waits until the request log satisfies `condition`.
  async waitFor(condition, timeout = 15_000) {
    const deadline = Date.now() + timeout;
    while (!condition(this.log())) {
      if (Date.now() > deadline) throw new Error(`the relay's log never showed it:\n${this.log()}`);
      await sleep(50);
    }
  }

  async dispose() {
    if (this.proc && this.proc.exitCode === null) {
      const ended = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGKILL');
      await ended;
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}
