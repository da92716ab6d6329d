// Starts the real program (with a fake vMix) on its own data folder and port,
// and a headless Chromium through playwright-core; both end with the suite.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
const buildDir = process.env.ORVANE_DASHBOARD_BUILD ?? path.join(root, 'build/dev');
const program = path.join(buildDir, 'src/orvane-beaconry');
const fakeVmix = path.join(buildDir, 'tests/fake_vmix');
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

/**
 * One program with its fakes. `profiles` is written as profiles.json;
 * `vmix` false leaves vMix's address pointing at a closed port.
 */
export async function startProgram({ profiles, vmix = true, env = {} } = {}) {
  for (const file of [program, fakeVmix]) {
    if (!existsSync(file)) throw new Error(`${file} is not built`);
  }
  const work = mkdtempSync(path.join(tmpdir(), 'orvane-dashboard-'));
  const data = path.join(work, 'data');
  mkdirSync(data);
  mkdirSync(path.join(work, 'config'));
  const children = [];
  let vmixUrl = 'http://127.0.0.1:9/api';
  if (vmix) {
    const fake = await startAndWaitFor(fakeVmix, ['--port', '0'], {},
      /listening on (http:\/\/127\.0\.0\.1:\d+\/api)/);
    children.push(fake.child);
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
      ...env,
    },
  }, /web UI running at (http:\/\/127\.0\.0\.1:\d+)/);
  children.push(started.child);
  return {
    base: started.match[1],
    data,
    vmixUrl,
    readProfiles: () => JSON.parse(readFileSync(path.join(data, 'profiles.json'), 'utf8')),
    async close() {
      for (const child of children.reverse()) await stop(child);
      rmSync(work, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: browserPath, args });
}

/** A page on the dashboard, with every request to elsewhere counted as a fault. */
export async function openDashboard(browser, base, { width = 1280, height = 800, hash = '' } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  context.setDefaultTimeout(15000);
  const page = await context.newPage();
  const foreign = [];
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(base) && !url.startsWith('data:') && !url.startsWith('blob:')) foreign.push(url);
  });
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('#profile-select option', { state: 'attached' });
  return { page, context, foreign };
}

export async function api(base, method, route, body) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json() };
}
