// The workflow buttons against the real program and the fake vMix.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, launchBrowser, openDashboard, startProgram } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Holds the workflow's request until released, so the page's busy state can
// be seen; the request then goes on to the real program unchanged.
async function holdRequests(page, path) {
  const held = [];
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route(`**${path}`, async (route) => {
    held.push(route.request());
    await released;
    await route.continue();
  });
  return { held, release };
}

async function pressAndFinish(page, path, buttonName, presses) {
  const { held, release } = await holdRequests(page, path);
  const button = page.getByRole('button', { name: buttonName });
  await button.click();
  await page.waitForFunction(() => document.querySelector('.workflow [aria-busy=true]') !== null);
  for (let i = 1; i < presses; ++i) await button.click({ force: true }).catch(() => {});
  const busyText = await page.textContent('.workflow [aria-busy=true]');
  // START LIVE may wait up to 90 s for an encoder.
  const answer = page.waitForResponse((r) => r.url().endsWith(path), { timeout: 120000 });
  release();
  const response = await answer;
  const body = await response.json();
  await page.waitForFunction(() => document.querySelector('.workflow [aria-busy=true]') === null);
  await page.waitForFunction((m) => document.querySelector('[data-testid=last-result]').textContent === m, body.message);
  return { held, busyText, status: response.status(), body };
}

describe('START LIVE', () => {
  let program;
  before(async () => { program = await startProgram(); });
  after(async () => { await program?.close(); });

  test('shows it is working, sends one request for many presses, then the exact sentence', async () => {
    for (const platform of ['facebook', 'youtube'])
      assert.equal((await api(program.base, 'POST', '/stream-key/set', { platform, key: `${platform}-test-key` })).status, 200);
    const { page, context } = await openDashboard(browser, program.base);
    const logBefore = (await api(program.base, 'GET', '/ui/logs')).body.logs.length;
    const run = await pressAndFinish(page, '/start-live', /^START LIVE$/, 3);
    assert.equal(run.held.length, 1, 'a second press sent a second request');
    assert.match(run.busyText, /Starting/);
    const shown = page.locator('[data-testid=last-result]');
    assert.equal(await shown.getAttribute('class'), `result ${run.body.ok === false ? 'fail' : 'ok'}`);
    assert.ok(run.status === 200 || run.status === 400, `START LIVE answered ${run.status}`);
    // Platforms without accounts may turn the result into a warning; the
    // encoder itself starts. The workflow's steps reach the log panel.
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid=log] .log-line').length > n, logBefore);
    await page.waitForFunction(() => document.querySelector('[data-testid=live-indicator]').textContent === 'LIVE');
    // The live check START LIVE began: nobody signed in, so neither platform
    // can say; the encoder sends to both, which is all it can check.
    await page.waitForFunction(() => document.querySelector('[data-testid=live-check]')?.dataset.state === 'ok');
    const check = (await api(program.base, 'GET', '/live/check')).body.live_check;
    assert.equal(check.ok, true);
    assert.equal(check.running, false);
    assert.equal(check.overall, 'Live');
    assert.deepEqual(check.platforms.map((p) => [p.platform, p.state]), [['facebook', 'sending'], ['youtube', 'sending']]);
    assert.equal(await page.textContent('[data-testid=live-check-message]'), check.message);
    assert.ok(check.message.startsWith('Live on Facebook and YouTube. Facebook: sending — vMix destination'), check.message);
    // The banner, the live line and its chips say the same.
    assert.equal(await page.textContent('[data-testid=live-check-state]'), 'Live');
    assert.equal(await page.textContent('[data-testid=live-indicator]'), 'LIVE');
    assert.deepEqual(
      await page.$$eval('[data-testid=live-line] .chip', (chips) => chips.map((c) => c.dataset.state)),
      ['sending', 'sending']);
    await context.close();
  });

  test('STOP LIVE asks for one confirming press before it sends anything', async () => {
    const { page, context, events } = await openDashboard(browser, program.base);
    // The header names the encoder and sees the fake vMix.
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=encoder-state]').textContent.startsWith('vMixconnected'));
    const sent = [];
    page.on('request', (r) => { if (r.url().endsWith('/stop-live')) sent.push(r); });
    await page.getByRole('button', { name: 'STOP LIVE' }).click();
    await page.getByRole('button', { name: 'Press again to STOP LIVE' }).waitFor();
    // Nothing has gone out yet; the page is told of a change meanwhile.
    const told = events.next('state', (state) => state?.description === 'While STOP LIVE waits');
    assert.equal((await api(program.base, 'POST', '/ui/apply-values', { description: 'While STOP LIVE waits' })).status, 200);
    await told;
    assert.equal(sent.length, 0);
    const answer = page.waitForResponse((r) => r.url().endsWith('/stop-live'));
    await page.getByRole('button', { name: 'Press again to STOP LIVE' }).click();
    const body = await (await answer).json();
    await page.waitForFunction((m) => document.querySelector('[data-testid=last-result]').textContent === m, body.message);
    assert.equal(sent.length, 1);
    await page.getByRole('button', { name: 'STOP LIVE' }).waitFor();
    await context.close();
  });
});

describe('START LIVE without an encoder', () => {
  let program;
  before(async () => { program = await startProgram({ vmix: false, env: { ORVANE_VMIX_EXE: '/nonexistent/vMix64' } }); });
  after(async () => { await program?.close(); });

  test('a refused START LIVE shows the program\'s exact sentence in red', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=encoder-state]').textContent.startsWith('vMixnot connected'));
    const run = await pressAndFinish(page, '/start-live', /^START LIVE$/, 1);
    assert.equal(run.status, 400);
    assert.equal(run.body.ok, false);
    assert.ok(run.body.message.length > 0);
    assert.equal(await page.getAttribute('[data-testid=last-result]', 'class'), 'result fail');
    // The workflow's end reaches the page as a state of its own.
    await page.waitForFunction(() =>
      document.querySelector('[data-testid=live-indicator]').textContent === 'OFF AIR');
    // Nothing went out, so no check ran and none is shown.
    assert.equal((await api(program.base, 'GET', '/live/check')).body.live_check, null);
    assert.equal(await page.locator('[data-testid=live-check]').count(), 0);
    await context.close();
  });
});
