// The live check in the header, against the real program, the fake vMix and
// a fake Google whose one stream never receives video.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { api, launchBrowser, openDashboard, screenshotDir, startProgram } from './harness.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['dark', 'plum', 'light', 'ocean', 'aurora', 'forest', 'system', 'violet', 'daylight', 'graphite', 'midnight'];
const LABELS = { facebook: 'Facebook', youtube: 'YouTube' };
const YOUTUBE_SILENT =
  'YouTube is not receiving video: check its stream key in the profile, then press START LIVE again.';
const YOUTUBE_NOT_SENT =
  'The encoder is not streaming to YouTube: press START LIVE again, or start the stream in the encoder.';

const shownState = (page) => page.getAttribute('[data-testid=live-check]', 'data-state');
const waitForSentence = (page, message) =>
  page.waitForFunction((m) => document.querySelector('[data-testid=live-check-message]')?.textContent === m, message);

let browser;
let program;
before(async () => {
  browser = await launchBrowser();
  program = await startProgram({ google: true });
});
after(async () => {
  await program?.close();
  await browser?.close();
});

describe('the live check in the header', () => {
  test('after START LIVE it shows the running check, the platform that receives nothing with its fix, and each platform', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.waitForSelector('[data-testid=live-indicator]');
    assert.equal(await page.locator('[data-testid=live-check]').count(), 0, 'shown before any check ran');

    const started = page.waitForResponse((r) => r.url().endsWith('/start-live'), { timeout: 120000 });
    await page.getByRole('button', { name: /^START LIVE$/ }).click();
    // With warnings: Facebook has no account here.
    assert.ok([200, 400].includes((await started).status()));
    // YouTube answers and says no video arrives, so the program goes on checking.
    await page.waitForFunction(() => document.querySelector('[data-testid=live-check]')?.dataset.state === 'running');
    const check = (await api(program.base, 'GET', '/live/check')).body.live_check;
    assert.equal(check.running, true);
    assert.equal(check.ok, false);
    assert.ok(check.message.includes(YOUTUBE_SILENT), check.message);
    await waitForSentence(page, check.message);
    assert.equal(await page.textContent('[data-testid=live-check-state]'), 'Checking…');
    // A round the program runs by itself leaves the control free.
    assert.equal(await page.isEnabled('[data-testid=live-check-again]'), true);

    // Each platform, folded away until asked for.
    assert.equal(await page.isVisible('[data-testid=live-check-platforms]'), false);
    await page.getByText('Each platform').click();
    await page.waitForSelector('[data-testid=live-check-platforms]', { state: 'visible' });
    const rows = await page.$$eval('[data-testid=live-check-platforms] tbody tr', (trs) =>
      trs.map((tr) => [...tr.children].map((cell) => cell.textContent)));
    assert.deepEqual(rows, check.platforms.map((p) => [LABELS[p.platform], p.encoder, p.receiving, p.health || '—', p.detail]));
    assert.deepEqual(rows.map((row) => row.slice(0, 3)), [['Facebook', 'streaming', 'unknown'], ['YouTube', 'streaming', 'no']]);
    assert.equal(await page.getAttribute('[data-platform=youtube] td:nth-of-type(2)', 'class'), 'bad');

    // Readable in every theme, the details open.
    await page.addScriptTag({ content: axeSource });
    const problems = [];
    for (const theme of THEMES) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      const result = await page.evaluate(() => window.axe.run('[data-testid=live-check]', { resultTypes: ['violations'] }));
      for (const v of result.violations.filter((v) => ['serious', 'critical'].includes(v.impact)))
        problems.push(`${theme}: ${v.id} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`);
    }
    assert.deepEqual(problems, []);
    await page.evaluate(() => { document.documentElement.dataset.theme = 'dark'; });
    mkdirSync(screenshotDir, { recursive: true });
    await page.locator('header.top').screenshot({ path: path.join(screenshotDir, 'header-live-check.png') });
    await context.close();
  });

  test('"Check again" is busy while its round runs, sends one round for many presses, then shows the new sentence', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.waitForSelector('[data-testid=live-check]');
    const before = await page.textContent('[data-testid=live-check-message]');
    // vMix stops sending to YouTube's destination (1, index 0) meanwhile.
    await program.vmixFunction('StopStreaming', 0);

    const held = [];
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.route('**/live/check', async (route) => {
      held.push(route.request());
      await released;
      await route.continue();
    });
    const again = page.getByTestId('live-check-again');
    await again.click();
    await page.waitForFunction(() => document.querySelector('[data-testid=live-check-again]').getAttribute('aria-busy') === 'true');
    await again.click({ force: true }).catch(() => {});
    assert.equal(await again.textContent(), 'Checking…');
    assert.equal(await again.isDisabled(), true);
    assert.equal(await shownState(page), 'running');
    const answer = page.waitForResponse((r) => r.url().endsWith('/live/check'), { timeout: 60000 });
    release();
    const response = await answer;
    assert.equal(held.length, 1, 'a second press sent a second round');
    assert.equal(held[0].method(), 'POST');
    const body = await response.json();
    const fresh = body.live_check;
    assert.equal(fresh.ok, false);
    assert.ok(fresh.message.includes(YOUTUBE_NOT_SENT), fresh.message);
    assert.notEqual(fresh.message, before);
    await waitForSentence(page, fresh.message);
    await page.waitForFunction(() => document.querySelector('[data-testid=live-check-again]').textContent === 'Check again');
    assert.equal(await again.isEnabled(), true);
    await context.close();
  });

  test('STOP LIVE ends the check: its last sentence stays, shown as not ok', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.waitForSelector('[data-testid=live-check]');
    assert.equal((await api(program.base, 'POST', '/stop-live')).status, 200);
    await page.waitForFunction(() => document.querySelector('[data-testid=live-check]').dataset.state === 'fail');
    const check = (await api(program.base, 'GET', '/live/check')).body.live_check;
    assert.equal(check.running, false);
    await waitForSentence(page, check.message);
    assert.equal(await page.textContent('[data-testid=live-check-state]'), 'Problem');
    await context.close();
  });
});
