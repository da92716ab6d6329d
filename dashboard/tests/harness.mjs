// Starts the real program (with a fake vMix, and a fake Google when asked) on
// its own data folder and port, and a headless Chromium through
// playwright-core; both end with the suite.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
const buildDir = process.env.ORVANE_DASHBOARD_BUILD ?? path.join(root, 'build/dev');
const program = path.join(buildDir, 'src/orvane-beaconry');
const fakeVmix = path.join(buildDir, 'tests/fake_vmix');
const fakeGoogle = path.join(buildDir, 'tests/fake_google');
const browserPath = process.env.ORVANE_BROWSER ?? '/usr/lib/chromium/chromium';
export const screenshotDir = path.join(root, 'build/dashboard-screens');

function startAndWaitFor(command, args, options, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`${command} did not start:\n${output}`));
    }, 30000);
    const onData = (data) => {
      output += data;
      const match = output.match(pattern);
      if (match) {
        clearTimeout(timer);
        child.stdout.removeListener('data', onData);
        child.stderr.removeListener('data', onData);
        child.stdout.resume();
        child.stderr.resume();
        resolve({ child, match });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}) before it was ready:\n${output}`));
    });
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    child.removeAllListeners('exit');
    child.on('exit', () => resolve());
    child.kill('SIGINT');
    setTimeout(() => child.kill('SIGKILL'), 10000).unref();
  });
}

// Stands in for the operator's browser: the fake consent page approves at
// once and sends it back to the program. In the background, so the program
// never waits on it.
function writeUrlOpener(work) {
  const opener = path.join(work, 'open-url');
  writeFileSync(opener, `#!/bin/sh\n"${process.execPath}" -e 'fetch(process.argv[1]).then((r) => r.text()).catch(() => {})' "$1" >/dev/null 2>&1 &\n`);
  chmodSync(opener, 0o755);
  return opener;
}

async function startFakeGoogle() {
  const fake = await startAndWaitFor(fakeGoogle, ['--port', '0'], {},
    /(ORVANE_GOOGLE_AUTH_URL=[\s\S]*?)client ID (\S+), client secret (\S+) \(/);
  const env = {};
  for (const [, name, value] of fake.match[1].matchAll(/^(ORVANE_[A-Z_]+)=(\S+)$/gm)) env[name] = value;
  return { child: fake.child, env, clientId: fake.match[2], clientSecret: fake.match[3] };
}

/**
 * One program with its fakes. `profiles` is written as profiles.json;
 * `vmix` false leaves vMix's address pointing at a closed port; `google`
 * true signs the program in to a fake Google whose one stream never
 * receives video.
 */
export async function startProgram({ profiles, vmix = true, google = false, env = {} } = {}) {
  for (const file of [program, fakeVmix, ...(google ? [fakeGoogle] : [])]) {
    if (!existsSync(file)) throw new Error(`${file} is not built`);
  }
  const work = mkdtempSync(path.join(tmpdir(), 'orvane-dashboard-'));
  const data = path.join(work, 'data');
  mkdirSync(data);
  mkdirSync(path.join(work, 'config'));
  const children = [];
  let vmixUrl = 'http://127.0.0.1:9/api';
  let vmixChild = null;
  if (vmix) {
    const fake = await startAndWaitFor(fakeVmix, ['--port', '0'], {},
      /listening on (http:\/\/127\.0\.0\.1:\d+\/api)/);
    children.push(fake.child);
    vmixChild = fake.child;
    vmixUrl = fake.match[1];
  }
  const record = profiles ?? {
    active_profile: 'Sunday',
    profiles: {
      Sunday: { vmix_api_url: vmixUrl, title_template: 'Sunday Service || {name}' },
      Evening: { vmix_api_url: vmixUrl, title_template: 'Evening Worship' },
    },
  };
  writeFileSync(path.join(data, 'profiles.json'), JSON.stringify(record, null, 2));
  let googleEnv = {};
  let googleClient = null;
  if (google) {
    const fake = await startFakeGoogle();
    children.push(fake.child);
    googleEnv = { ...fake.env, ORVANE_OPEN_URL_COMMAND: writeUrlOpener(work) };
    googleClient = { client_id: fake.clientId, client_secret: fake.clientSecret };
  }
  const started = await startAndWaitFor(program, ['--data-dir', data], {
    cwd: work,
    env: {
      ...process.env,
      ORVANE_API_PORT: '0',
      ORVANE_OPEN_URL_COMMAND: '/bin/true',
      ORVANE_CENTRAL_SERVER_URLS: 'http://127.0.0.1:9',
      ORVANE_INTERNET_PROBES: '127.0.0.1:9',
      APPDATA: path.join(work, 'config'),
      XDG_CONFIG_HOME: path.join(work, 'config'),
      ...googleEnv,
      ...env,
    },
  }, /web UI running at (http:\/\/127\.0\.0\.1:\d+)/);
  children.push(started.child);
  const base = started.match[1];
  const running = {
    base,
    data,
    vmixUrl,
    /** Calls a function of the fake vMix's web API, as vMix's own scripts do. */
    vmixFunction: async (name, value) => {
      const query = new URLSearchParams({ Function: name, ...(value === undefined ? {} : { Value: String(value) }) });
      const response = await fetch(`${vmixUrl}/?${query}`);
      if (!response.ok) throw new Error(`vMix ${name} answered ${response.status}`);
    },
    /** Ends the fake vMix, as when vMix is closed. */
    stopVmix: () => stop(vmixChild),
    readProfiles: () => JSON.parse(readFileSync(path.join(data, 'profiles.json'), 'utf8')),
    async close() {
      for (const child of children.reverse()) await stop(child);
      rmSync(work, { recursive: true, force: true });
    },
  };
  if (googleClient) {
    const setup = await api(base, 'POST', '/youtube/save-setup',
      { ...googleClient, youtube_broadcast_id: '', youtube_auto_select_broadcast: true });
    const connected = await api(base, 'POST', '/youtube/connect');
    if (!setup.body.ok || !connected.body.ok) {
      await running.close();
      throw new Error(`YouTube sign-in failed: ${setup.body.message} / ${connected.body.message}`);
    }
  }
  return running;
}

export async function launchBrowser() {
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: browserPath, args });
}

/**
 * The event stream's events as the page receives them, seen through
 * DevTools: `next(name, match)` resolves with the first one from now on,
 * `find(name, match)` with the first one ever.
 */
async function watchEvents(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Network.enable');
  const events = [];
  const waiters = new Set();
  session.on('Network.eventSourceMessageReceived', ({ eventName, data }) => {
    let json = null;
    try { json = JSON.parse(data); } catch { /* not JSON */ }
    const event = { name: eventName, data, json };
    events.push(event);
    for (const waiter of [...waiters]) {
      if (waiter.name === event.name && waiter.match(event.json)) {
        waiters.delete(waiter);
        waiter.resolve(event);
      }
    }
  });
  return {
    events,
    count: (name) => events.filter((e) => e.name === name).length,
    next: (name, match = () => true) => new Promise((resolve) => waiters.add({ name, match, resolve })),
    /** The first matching event so far, or the next one. */
    find(name, match = () => true) {
      const seen = events.find((e) => e.name === name && match(e.json));
      return seen ? Promise.resolve(seen) : this.next(name, match);
    },
  };
}

/**
 * A page on the dashboard, with every request to elsewhere counted as a
 * fault, and the events its stream brought.
 */
export async function openDashboard(browser, base, { width = 1280, height = 800, hash = '' } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const events = await watchEvents(page);
  const foreign = [];
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(base) && !url.startsWith('data:') && !url.startsWith('blob:')) foreign.push(url);
  });
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('#profile-select option', { state: 'attached' });
  return { page, context, foreign, events };
}

/**
 * Reads the program's own event stream until `count` heartbeats came: a
 * wait of that many heartbeat intervals that asks the program to count.
 */
export async function heartbeats(base, count) {
  const controller = new AbortController();
  const response = await fetch(`${base}/events`, { signal: controller.signal });
  if (response.status !== 200) throw new Error(`/events answered ${response.status}`);
  const decoder = new TextDecoder();
  let text = '';
  let seen = 0;
  for await (const chunk of response.body) {
    text += decoder.decode(chunk, { stream: true });
    seen = text.split(': heartbeat\n\n').length - 1;
    if (seen >= count) break;
  }
  controller.abort();
  return seen;
}

export async function api(base, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json() };
}
