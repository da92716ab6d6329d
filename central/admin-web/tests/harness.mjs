// Starts the real orvane-central (ORVANE_CENTRAL_BIN, else the dev build) on
// its own data folder with the built page, stations that speak the
// remote-control protocol over a real WebSocket, and a headless Chromium
// through playwright-core.
import { spawn } from 'node:child_process';
import { generateKeyPairSync, sign } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
const centralBin = process.env.ORVANE_CENTRAL_BIN ?? path.join(root, 'build/dev/central/orvane-central');
const webDir = path.resolve(here, '../dist');
const browserPath = process.env.ORVANE_BROWSER ?? '/usr/lib/chromium/chromium';
export const screenshotDir = path.join(root, 'build/central-admin-screens');
export const PASSWORD = 'correct horse battery';

/** Resolves once `check` returns something truthy; fails after `ms`. */
export async function waitUntil(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** An Ed25519 key pair; `signRelease` signs what the program's updater checks. */
export function releaseKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  return {
    publicKey: raw.toString('base64'),
    signRelease(version, file, sha256) {
      const statement = `orvane-beaconry update\nversion: ${version}\nfile: ${file}\nsha256: ${sha256}\n`;
      return sign(null, Buffer.from(statement), privateKey).toString('base64');
    },
  };
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 10000).unref();
  });
}

/** The signed-in admin API from the suite itself (to set things up and to check). */
class AdminClient {
  constructor(base) {
    this.base = base;
    this.cookie = '';
    this.csrf = '';
  }
  async signIn(password = PASSWORD) {
    const response = await fetch(`${this.base}/admin/api/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ password }),
    });
    const body = await response.json();
    if (!body.ok) throw new Error(`admin sign-in failed: ${body.error}`);
    this.cookie = response.headers.get('set-cookie').split(';')[0];
    this.csrf = body.csrfToken;
  }
  async call(method, route, body) {
    const response = await fetch(`${this.base}/admin/api/${route}`, {
      method,
      headers: {
        Cookie: this.cookie,
        ...(method === 'GET' ? {} : { 'X-CSRF-Token': this.csrf }),
        ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }
  async ok(method, route, body) {
    const answer = await this.call(method, route, body);
    if (!answer.body.ok) throw new Error(`${method} ${route}: ${answer.status} ${answer.body.error}`);
    return answer.body;
  }
  /** A new client token's secret. */
  async token(label = 'deployment', machineId) {
    return (await this.ok('POST', 'tokens', { label, ...(machineId ? { machineId } : {}) })).secret;
  }
}

/** One orvane-central on a fresh data folder, with the admin page and a known password. */
export async function startCentral({ releaseKeys = [] } = {}) {
  for (const file of [centralBin, path.join(webDir, 'index.html')]) {
    if (!existsSync(file)) throw new Error(`${file} is not built`);
  }
  const data = mkdtempSync(path.join(tmpdir(), 'orvane-central-admin-'));
  const args = ['--data', data, '--web', webDir, '--port', '0'];
  for (const key of releaseKeys) args.push('--release-key', key);
  const child = spawn(centralBin, args, {
    env: { ...process.env, ORVANE_CENTRAL_ADMIN_PASSWORD: PASSWORD },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const base = await new Promise((resolve, reject) => {
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (match) resolve(match[1]);
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => reject(new Error(`orvane-central ended (${code}) before it was ready:\n${output}`)));
  });
  child.removeAllListeners('exit');
  const admin = new AdminClient(base);
  await admin.signIn();
  const stations = [];
  return {
    base,
    data,
    admin,
    /** A station connected with `token`; see Station. */
    async station(options) {
      const station = new Station(base, options);
      stations.push(station);
      await station.connected;
      return station;
    },
    /** A problem report as a station posts it. */
    async report({ machineId, token, description, client = '', appVersion = '0.2.90' }) {
      const response = await fetch(`${base}/api/live/bug`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          description,
          contact: 'sexton@example.org',
          context: { appVersion, machineId, client },
          log: ['first line', 'second line'],
          token,
          machineId,
        }),
      });
      return (await response.json()).id;
    },
    async close() {
      for (const station of stations) station.close();
      await stop(child);
      rmSync(data, { recursive: true, force: true });
      // A sanitizer report, or any other unclean end, fails the suite.
      if (child.exitCode !== 0) throw new Error(`orvane-central ended with ${child.exitCode ?? child.signalCode}:\n${output.slice(-4000)}`);
    },
  };
}

/**
 * A station on the remote-control channel: says hello, records every
 * command, and answers each with `answer(command, args)` unless that returns
 * null (then it stays silent).
 */
export class Station {
  constructor(base, { machineId, token, client = '', hostname = 'booth-pc', appVersion = '0.2.90', answer }) {
    this.machineId = machineId;
    this.commands = [];
    this.closed = false;
    this.answer = answer ?? ((command, args) => ({ ok: true, message: `${command} done.`, ...(args ?? {}) }));
    this.socket = new WebSocket(base.replace(/^http/, 'ws') + '/');
    this.connected = new Promise((resolve, reject) => {
      this.socket.addEventListener('open', () => {
        this.send({ type: 'live-hello', machineId, token, hostname, appVersion, client });
        resolve();
      });
      this.socket.addEventListener('error', () => reject(new Error(`station ${machineId} could not connect`)));
    });
    this.socket.addEventListener('close', () => {
      this.closed = true;
    });
    this.socket.addEventListener('message', (event) => {
      const message = JSON.parse(String(event.data));
      if (message.type !== 'command') return;
      this.commands.push(message);
      const result = this.answer(message.command, message.args);
      if (result) this.send({ type: 'live-command-result', requestId: message.requestId, ...result });
    });
  }
  send(message) {
    this.socket.send(JSON.stringify(message));
  }
  heartbeat() {
    this.send({ type: 'live-heartbeat', machineId: this.machineId });
  }
  close() {
    if (!this.closed) this.socket.close();
  }
  /** Resolves with the `count`th command received. */
  nthCommand(count) {
    return waitUntil(() => this.commands[count - 1], `command ${count} at ${this.machineId}`);
  }
}

export async function launchBrowser() {
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: browserPath, args });
}

/**
 * A page on the admin console, signed in unless `signIn` is false, with
 * every request elsewhere and every console error (a Content-Security-Policy
 * refusal among them) recorded as a fault.
 */
export async function openAdmin(browser, base, { width = 1366, height = 768, hash = '', signIn = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const faults = [];
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(base) && !url.startsWith('data:')) faults.push(`request to ${url}`);
  });
  page.on('console', (message) => {
    if (message.type() === 'error' && !/status of 4\d\d/.test(message.text())) faults.push(message.text());
  });
  page.on('pageerror', (error) => faults.push(String(error)));
  await page.goto(`${base}/admin/${hash}`);
  if (signIn) {
    await page.getByLabel('Admin password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Sign out' }).waitFor();
  }
  return { page, context, faults };
}
