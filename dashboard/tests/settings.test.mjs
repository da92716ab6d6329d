// The settings view's line about the central server: a state the operator
// reads, where the log would otherwise repeat every retry.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, launchBrowser, openDashboard, startProgram } from './harness.mjs';

let program;
let browser;
before(async () => {
  // The harness points the program at a closed port as its central server.
  program = await startProgram();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await program?.close();
});

describe('central server', () => {
  test('an unreachable server shows since when and why', async () => {
    const { page, context } = await openDashboard(browser, program.base, { hash: '#settings' });
    const line = page.locator('[data-testid=central-server][data-state=unreachable]');
    await line.waitFor();
    const central = (await api(program.base, 'GET', '/ui/state')).body.central_server;
    assert.match(central.since, /^\d\d:\d\d$/);
    assert.equal(central.text, `Central server: not reachable since ${central.since}`);
    assert.ok(central.reason.length > 0);
    assert.equal(await line.textContent(), `${central.text} (${central.reason})`);
    await context.close();
  });
});
