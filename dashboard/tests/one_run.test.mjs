// One START LIVE → STOP LIVE run, and at each state every view of it: the
// dashboard's header badge and banner, the Stream Deck live badge, the
// Companion module's feedbacks and variables, and the tray's line. Against
// the real program and the fake vMix (YouTube on destination 1, Facebook on
// destination 2, neither platform signed in, so each can only be sent to),
// in a 12-hour locale when the system can build one, so the times are seen
// in the locale's format everywhere.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { api, launchBrowser, openDashboard, root, startProgram } from './harness.mjs';

const buildDir = process.env.ORVANE_DASHBOARD_BUILD ?? path.join(root, 'build/dev');
const liveViews = path.join(buildDir, 'tests/live_views');
const BADGE_SIZE = 72;

// The module as Companion runs it: its own sources and its stand-in host,
// compiled into the build folder with its own dependencies beside them.
function compileCompanionModule() {
  const moduleDir = path.join(root, 'companion-module');
  const out = path.join(buildDir, 'companion-views');
  rmSync(out, { recursive: true, force: true });
  execFileSync(path.join(moduleDir, 'node_modules/.bin/tsc'), ['-p', path.join(moduleDir, 'tsconfig.json'), '--outDir', out], { stdio: 'inherit' });
  writeFileSync(path.join(out, 'package.json'), '{"type": "module"}\n');
  symlinkSync(path.join(moduleDir, 'node_modules'), path.join(out, 'node_modules'));
  return out;
}

// A 12-hour locale of the test's own; null where the system cannot build one.
function twelveHourLocale(work) {
  const built = spawnSync('localedef', ['-i', 'en_US', '-f', 'UTF-8', path.join(work, 'en_US.UTF-8')], { stdio: 'ignore' });
  return built.status === 0 ? { LOCPATH: work, LC_ALL: 'en_US.UTF-8' } : null;
}

// What the badge and the tray show for one status, by the program's own code.
function badgeAndTray(status, vmixEnabled) {
  const out = execFileSync(liveViews, { input: JSON.stringify({ status, vmix_enabled: vmixEnabled, size: BADGE_SIZE }) });
  return JSON.parse(out.toString());
}

let browser;
let program;
let host;
let page;
let localeDir;
let locale;

before(async () => {
  assert.ok(existsSync(liveViews), `${liveViews} is not built`);
  const compiled = compileCompanionModule();
  localeDir = mkdtempSync(path.join(tmpdir(), 'orvane-locale-'));
  locale = twelveHourLocale(localeDir);
  browser = await launchBrowser();
  program = await startProgram({ env: locale ?? {} });
  const { default: BeaconryInstance } = await import(pathToFileURL(path.join(compiled, 'src/main.js')));
  const { StandInHost } = await import(pathToFileURL(path.join(compiled, 'tests/host.js')));
  host = new StandInHost();
  await host.start(BeaconryInstance, { host: '127.0.0.1', port: Number(new URL(program.base).port), poll_interval: 200 });
  ({ page } = await openDashboard(browser, program.base, { width: 1280, height: 900 }));
});

after(async () => {
  await host?.stop();
  await program?.close();
  await browser?.close();
  if (localeDir) rmSync(localeDir, { recursive: true, force: true });
});

async function waitForStatus(condition) {
  for (;;) {
    const status = (await api(program.base, 'GET', '/status')).body;
    if (condition(status)) return status;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const timePattern = () => (locale ? /^\d\d:\d\d:\d\d [AP]M$/ : /^\d\d:\d\d:\d\d$/);

/**
 * Waits until the program, the dashboard and the module all show `overall`
 * (empty: no check yet), then reads every view and compares them with
 * `expect`: {indicator, banner, bannerState, badge: [caption, text], tray,
 * states: {platform: state}, live, problem}.
 */
async function everyViewSays(overall, expect) {
  await host.waitFor('the module\'s first poll', () => host.variables.has('live_overall'));
  await host.waitFor(`the module at "${overall}"`, () => (host.variables.get('live_overall') ?? '') === overall);
  await page.waitForFunction((o) => document.querySelector('[data-testid=live-line]')?.dataset.overall === o, overall);
  if (expect.indicator) {
    await page.waitForFunction((word) => document.querySelector('[data-testid=live-indicator]')?.textContent === word, expect.indicator);
  }
  const status = (await api(program.base, 'GET', '/status')).body;
  const check = status.live_check ?? null;
  assert.equal(check?.overall ?? '', overall, 'the program moved on while the views were read');
  const states = Object.fromEntries((check?.platforms ?? []).map((p) => [p.platform, p.state]));
  assert.deepEqual(states, expect.states ?? {});

  // The dashboard: the header badge, the live line's chips, the banner.
  assert.equal(await page.textContent('[data-testid=live-indicator]'), expect.indicator);
  const chips = await page.$$eval('[data-testid=live-line] .chip', (list) => list.map((c) => [c.dataset.platform, c.dataset.state]));
  if (overall && overall !== 'Stopped') assert.deepEqual(Object.fromEntries(chips), states);
  if (expect.banner) {
    assert.equal(await page.textContent('[data-testid=live-check-state]'), expect.banner);
    assert.equal(await page.getAttribute('[data-testid=live-check]', 'data-state'), expect.bannerState);
    assert.equal(await page.textContent('[data-testid=live-check-message]'), check.message);
  } else {
    assert.equal(await page.locator('[data-testid=live-check]').count(), 0);
  }

  // The Stream Deck live badge: the picture the route serves is the one the
  // program draws for this status.
  const drawn = badgeAndTray(status, true);
  assert.deepEqual([drawn.badge.caption, drawn.badge.text], expect.badge);
  const served = Buffer.from(await (await fetch(`${program.base}/badge/live.png?size=${BADGE_SIZE}`)).arrayBuffer());
  assert.equal(served.toString('hex'), drawn.png_hex, 'the badge route drew another look');

  // The Companion module, its variables and its feedbacks.
  assert.equal(host.variables.get('live_overall'), overall);
  for (const id of ['youtube', 'facebook']) {
    assert.equal(host.variables.get(`live_${id}`), states[id] ?? '', id);
    if (states[id]) assert.equal(host.feedback('platform_live_state', { platform: id, state: states[id] }), true, id);
  }
  if (overall) assert.equal(host.feedback('live_overall', { word: overall }), true);
  assert.equal(host.feedback('live'), expect.live);
  assert.equal(host.feedback('live_check_problem'), expect.problem);

  // The tray's line, from the same function the tray uses.
  assert.equal(drawn.tray, expect.tray(check));
  return { check, drawn };
}

const chipsLine = (states) => `(Facebook: ${states.facebook}, YouTube: ${states.youtube})`;

test('one START LIVE → STOP LIVE run: every view names the same word and the same platform states', { timeout: 240000 }, async (t) => {
  t.diagnostic(locale ? 'times in en_US, a 12-hour locale' : 'times in the C locale (localedef cannot build en_US here)');
  // Before START LIVE: no check, nothing live, off air everywhere.
  await everyViewSays('', {
    indicator: 'OFF AIR', badge: ['', 'OFF AIR'], live: false, problem: false, tray: () => 'Off air',
  });

  // Live: vMix sends to both destinations; neither platform can be asked,
  // so each is "sending", which is live.
  const started = await api(program.base, 'POST', '/start-live');
  assert.ok([200, 400].includes(started.status), JSON.stringify(started.body));
  const live = { facebook: 'sending', youtube: 'sending' };
  const { check: liveCheck } = await everyViewSays('Live', {
    indicator: 'LIVE', banner: 'Live', bannerState: 'ok', badge: ['', 'LIVE'], states: live,
    live: true, problem: false, tray: (c) => `Live ${chipsLine(live)}, checked ${c.checked_at_local}`,
  });
  assert.match(liveCheck.checked_at_local, timePattern());
  assert.equal(await page.textContent('[data-testid=live-line-time]'), `checked ${liveCheck.checked_at_local}`);

  // Partly live: vMix's destination 2 (Facebook's) goes dead.
  await program.vmixFunction('StopStreaming', 1);
  await api(program.base, 'POST', '/live/check');
  const partly = { facebook: 'not receiving', youtube: 'sending' };
  await everyViewSays('Partly live', {
    indicator: 'PARTLY LIVE', banner: 'Partly live', bannerState: 'warn', badge: ['PARTLY', 'LIVE'], states: partly,
    live: true, problem: true, tray: (c) => `Partly live ${chipsLine(partly)}, checked ${c.checked_at_local}`,
  });

  // Nothing can be known: vMix does not answer. Every platform unknown is
  // Not live, never green.
  await program.stopVmix();
  await waitForStatus((s) => s.vmix_connected === false && s.vmix_streaming === false);
  await api(program.base, 'POST', '/live/check');
  const unknown = { facebook: 'unknown', youtube: 'unknown' };
  await everyViewSays('Not live', {
    indicator: 'NOT LIVE', banner: 'Not live', bannerState: 'fail', badge: ['', 'NOT LIVE'], states: unknown,
    live: false, problem: true, tray: (c) => `Not live ${chipsLine(unknown)}, checked ${c.checked_at_local}`,
  });

  // STOP LIVE: neutral, no advice, its time in the same format.
  await api(program.base, 'POST', '/stop-live');
  const { check: stopped } = await everyViewSays('Stopped', {
    indicator: 'OFF AIR', banner: 'Stopped', bannerState: 'stopped', badge: ['STOPPED', 'OFF AIR'], states: unknown,
    live: false, problem: false, tray: (c) => c.message,
  });
  assert.match(stopped.stopped_at_local, timePattern());
  assert.equal(stopped.message, `Stopped at ${stopped.stopped_at_local}.`);

  // The log panel writes its times in the same format.
  const logTimes = await page.$$eval('.log-time', (spans) => spans.map((s) => s.textContent));
  assert.ok(logTimes.length > 0, 'the log panel is empty');
  for (const time of logTimes) assert.match(time, timePattern());
});
