// Accessibility, the two screen sizes the page is made for, keyboard use,
// and nothing the server's Content-Security-Policy refuses.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openAdmin, screenshotDir, startCentral } from './harness.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const VIEWS = [
  ['stations', 'Stations', 'Send a command'],
  ['reports', 'Problem reports', 'Problem reports'],
  ['releases', 'Releases', 'Publish a release'],
  ['tokens', 'Tokens', 'New client token'],
];
const SIZES = [
  [1366, 768],
  [800, 600],
];

let central;
let browser;
before(async () => {
  central = await startCentral();
  browser = await launchBrowser();
  // Enough on every view for its tables and lists to show.
  const token = await central.admin.token('Whole deanery');
  await central.station({
    machineId: 'a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6', token, client: 'St Bartholomew the Great, West Smithfield', hostname: 'AV-DESK-01',
    answer: () => ({ ok: true, message: 'State read.', state: { active_profile: 'Sunday Morning', resolved_title: 'Sunday Eucharist — The Third Sunday before Lent || The Revd Canon Dr Jane Doe' } }),
  });
  const away = await central.station({ machineId: 'booth-2', token, client: 'St Mark' });
  await central.admin.ok('POST', 'stations/booth-2', { group: 'North deanery' });
  away.close();
  await central.report({ machineId: 'booth-2', token, client: 'St Mark', description: 'The encoder would not start before the service. '.repeat(8) });
});
after(async () => {
  await browser?.close();
  await central?.close();
});

async function violations(page) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => ['serious', 'critical'].includes(v.impact))
    .map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`);
}

const overflow = (page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

describe('quality bars', () => {
  test('every view at 1366×768 and 800×600: no serious accessibility fault, no sideways scrolling', async () => {
    mkdirSync(screenshotDir, { recursive: true });
    const problems = [];
    for (const [width, height] of SIZES) {
      const signIn = await openAdmin(browser, central.base, { width, height, signIn: false });
      await signIn.page.getByLabel('Admin password').waitFor();
      for (const v of await violations(signIn.page)) problems.push(`${width}/login: ${v}`);
      if ((await overflow(signIn.page)) > 0) problems.push(`${width}/login: scrolls sideways`);
      const button = await signIn.page.getByRole('button', { name: 'Sign in' }).boundingBox();
      assert.ok(button.y + button.height <= height, 'the sign-in button is on the first screen');
      await signIn.context.close();

      const { page, context, faults } = await openAdmin(browser, central.base, { width, height });
      // A command with its results, so the results list is checked too.
      await page.getByLabel('Select St Bartholomew the Great, West Smithfield').check();
      await page.getByLabel('Command', { exact: true }).selectOption('getState');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await page.locator('li[data-state=done]').waitFor();
      for (const [view, link, heading] of VIEWS) {
        await page.getByRole('link', { name: link, exact: true }).click();
        await page.getByRole('heading', { name: heading }).waitFor();
        for (const v of await violations(page)) problems.push(`${width}/${view}: ${v}`);
        const wide = await overflow(page);
        if (wide > 0) problems.push(`${width}/${view}: scrolls ${wide}px sideways`);
        await page.screenshot({ path: path.join(screenshotDir, `${view}-${width}x${height}.png`), fullPage: true });
      }
      assert.deepEqual(faults, [], 'no refused script, style or request');
      await context.close();
    }
    assert.deepEqual(problems, []);
  });

  test('the console works from the keyboard with a visible focus ring', async () => {
    const { page, context } = await openAdmin(browser, central.base);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Stations');
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Problem reports', level: 2 }).waitFor();
    assert.equal(await page.locator('nav a[aria-current=page]').textContent(), 'Problem reports');
    await context.close();
  });
});
