// Appearance, preflight, the Facebook report, accessibility in every theme and
// screenshots of the main views.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { api, launchBrowser, openDashboard, root, screenshotDir, startProgram } from './harness.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['dark', 'plum', 'light', 'ocean', 'aurora', 'forest', 'system', 'violet', 'daylight', 'graphite', 'midnight'];
const VIEWS = ['profile', 'keys', 'platforms', 'encoders', 'preflight', 'settings'];

let program;
let browser;
before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.close();
});

describe('appearance', () => {
  test('theme, scale and compact mode apply at once and survive a reload', async () => {
    const { page, context } = await openDashboard(browser, program.base, { hash: '#settings' });
    await page.selectOption('#ap-theme', 'ocean');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'ocean');
    await page.selectOption('#ap-scale', '1.25');
    await page.waitForFunction(() => document.documentElement.style.fontSize === '125%');
    await page.check('#ap-compact');
    await page.waitForFunction(() => document.documentElement.classList.contains('compact'));
    await page.uncheck('#ap-show_log');
    await page.waitForFunction(() => !document.querySelector('[data-testid=log]'));
    const stored = (await api(program.base, 'GET', '/ui/appearance')).body.appearance;
    assert.equal(stored.theme, 'ocean');
    assert.equal(stored.scale, 1.25);
    assert.equal(stored.compact, true);

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'ocean');
    assert.equal(await page.evaluate(() => document.documentElement.style.fontSize), '125%');
    assert.equal(await page.isChecked('#ap-compact'), true);
    assert.equal(await page.locator('[data-testid=log]').count(), 0);
    await api(program.base, 'POST', '/ui/appearance', { theme: 'dark', scale: 1.0, compact: false, show_log: true });
    await context.close();
  });
});

describe('reports', () => {
  test('preflight lists every item with its verdict and sentence', async () => {
    const { page, context } = await openDashboard(browser, program.base, { hash: '#preflight' });
    await page.waitForSelector('[data-testid=preflight-items] li');
    const report = (await api(program.base, 'GET', '/ui/preflight')).body;
    const shown = await page.$$eval('[data-testid=preflight-items] li', (items) =>
      items.map((li) => ({ id: li.dataset.id, status: li.className.replace('item ', ''), detail: li.querySelector('.detail').textContent })));
    assert.deepEqual(shown.map((i) => i.id), report.items.map((i) => i.id));
    assert.ok(shown.some((i) => i.id === 'internet'));
    for (const [index, item] of report.items.entries()) {
      assert.equal(shown[index].status, item.status);
      assert.equal(shown[index].detail, item.detail);
    }
    // The internet probe points at a closed port, so the verdict cannot be a clean "ready".
    const verdict = await page.textContent('[data-testid=preflight-verdict]');
    assert.equal(verdict, report.ready ? 'Ready, with warnings.' : 'Not ready: fix the items marked ✗.');
    await context.close();
  });

  test('the Facebook connection test shows its whole multi-line report', async () => {
    const { page, context } = await openDashboard(browser, program.base, { hash: '#platforms' });
    const answer = page.waitForResponse((r) => r.url().endsWith('/facebook/test-connection'));
    await page.getByRole('button', { name: 'Test connection' }).click();
    const body = await (await answer).json();
    assert.ok(body.message.includes('\n'), 'the report has more than one line');
    await page.waitForSelector('[data-testid=facebook-test-report]');
    assert.equal(await page.textContent('[data-testid=facebook-test-report]'), body.message);
    assert.equal(await page.getAttribute('[data-testid=facebook-test-report]', 'class'), body.ok ? 'report ok' : 'report fail');
    await context.close();
  });

  test('the TikTok app setup is saved and its secret leaves the page', async () => {
    const { page, context } = await openDashboard(browser, program.base, { hash: '#platforms' });
    await page.getByText('App setup').first().click();
    await page.fill('#tiktok-client_key', 'tiktok-key-dashboard');
    await page.fill('#tiktok-client_secret', 'tiktok-secret-dashboard');
    const answer = page.waitForResponse((r) => r.url().endsWith('/tiktok/save-setup'));
    await page.getByRole('button', { name: 'Save TikTok setup' }).click();
    const body = await (await answer).json();
    assert.equal(body.message, 'Saved TikTok app setup locally.');
    assert.equal(await page.inputValue('#tiktok-client_secret'), '');
    const state = (await api(program.base, 'GET', '/ui/state')).body;
    assert.equal(state.tiktok.configured, true);
    assert.ok(!JSON.stringify(state).includes('tiktok-secret-dashboard'));
    assert.ok(!(await page.content()).includes('tiktok-secret-dashboard'));
    await context.close();
  });
});

describe('quality bars', () => {
  test('no serious or critical accessibility violation in any view and theme', async () => {
    const { page, context, foreign } = await openDashboard(browser, program.base);
    await page.addScriptTag({ content: axeSource });
    const problems = [];
    for (const theme of THEMES) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      for (const view of VIEWS) {
        await page.click(`#tab-${view}`);
        await page.waitForSelector(`#tab-${view}[aria-selected=true]`);
        const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
        for (const v of result.violations.filter((v) => ['serious', 'critical'].includes(v.impact)))
          problems.push(`${theme}/${view}: ${v.id} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`);
      }
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(foreign, []);
    await context.close();
  });

  test('the built JavaScript stays under 150 KB gzipped', () => {
    const assets = path.join(root, 'web/assets');
    const scripts = readdirSync(assets).filter((name) => name.endsWith('.js'));
    assert.ok(scripts.length > 0, 'web/ holds no built script');
    const total = scripts.reduce((sum, name) => sum + gzipSync(readFileSync(path.join(assets, name))).length, 0);
    assert.ok(total < 150 * 1024, `${total} bytes gzipped`);
  });

  test('every control is reachable by keyboard with a visible focus ring', async () => {
    const { page, context } = await openDashboard(browser, program.base);
    await page.focus('#tab-profile');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-keys');
    assert.equal(await page.getAttribute('#tab-keys', 'aria-selected'), 'true');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(outline, 'solid');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'key-facebook');
    await context.close();
  });

  test('screenshots of each main view in three themes and three sizes', async () => {
    mkdirSync(screenshotDir, { recursive: true });
    const sizes = [[1024, 700, 1.0], [1920, 1080, 1.0], [1280, 800, 1.25]];
    for (const theme of ['dark', 'light', 'ocean']) {
      for (const [width, height, scale] of sizes) {
        await api(program.base, 'POST', '/ui/appearance', { theme, scale });
        const { page, context } = await openDashboard(browser, program.base, { width, height });
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        for (const view of VIEWS) {
          await page.click(`#tab-${view}`);
          await page.waitForSelector(`#tab-${view}[aria-selected=true]`);
          // Nothing may stick out sideways at any of these sizes.
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${theme} ${width}x${height}@${scale} ${view} is ${overflow}px too wide`);
          await page.screenshot({ path: path.join(screenshotDir, `${view}-${theme}-${width}x${height}-${scale}.png`) });
        }
        await context.close();
      }
    }
    await api(program.base, 'POST', '/ui/appearance', { theme: 'dark', scale: 1.0 });
  });
});
