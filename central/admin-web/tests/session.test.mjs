// Signing in and out, the server's own refusals, and the CSRF token on
// every change the page makes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openAdmin, PASSWORD, startCentral } from './harness.mjs';

let central;
let browser;
before(async () => {
  central = await startCentral();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await central?.close();
});

describe('signing in', () => {
  test('a wrong password shows the server sentence; the right one opens the console and survives a reload', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base, { signIn: false });
    await page.getByRole('button', { name: 'Sign in' }).click();
    assert.equal(await page.getByRole('alert').textContent(), 'Enter the admin password.');

    await page.getByLabel('Admin password').fill('not it');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('alert').filter({ hasText: 'Wrong password.' }).waitFor();
    assert.equal(await page.getByLabel('Admin password').inputValue(), '', 'the wrong password is cleared');

    await page.getByLabel('Admin password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Stations' }).waitFor();
    const cookies = await context.cookies();
    const session = cookies.find((c) => c.name === 'orvane_admin');
    assert.ok(session?.httpOnly, 'the session cookie is out of the page scripts reach');
    assert.equal(await page.evaluate(() => document.cookie), '');

    await page.reload();
    await page.getByRole('heading', { name: 'Stations' }).waitFor();
    assert.equal(await page.getByLabel('Admin password').count(), 0);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByLabel('Admin password').waitFor();
    // The cookie the browser held no longer opens anything.
    const answer = await fetch(`${central.base}/admin/api/stations`, { headers: { Cookie: `orvane_admin=${session.value}` } });
    assert.equal(answer.status, 401);
    await page.reload();
    await page.getByLabel('Admin password').waitFor();
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('every change the page sends carries the session CSRF token', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base, { signIn: false });
    const changes = [];
    page.on('request', (request) => {
      if (request.method() !== 'GET' && request.url().includes('/admin/api/')) changes.push(request);
    });
    const login = page.waitForResponse((r) => r.url().endsWith('/admin/api/login'));
    await page.getByLabel('Admin password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    const { csrfToken } = await (await login).json();
    assert.match(csrfToken, /^\w{16,}$/);

    // A change of each kind: a token, a group, a report, a command.
    const token = await central.admin.token('CSRF check');
    const station = await central.station({ machineId: 'csrf-station', token, client: 'St Anne' });
    const reportId = await central.report({ machineId: 'csrf-station', token, description: 'The stream froze twice.' });
    await page.goto(`${central.base}/admin/#tokens`);
    await page.getByLabel('Label (who it is for)').fill('Another');
    await page.getByRole('button', { name: 'Create token' }).click();
    await page.getByTestId('token-secret').waitFor();

    await page.goto(`${central.base}/admin/#reports`);
    await page.getByRole('button', { name: `Mark done report ${reportId}` }).click();
    await page.locator(`[data-report="${reportId}"] [data-field=done]`).filter({ hasText: 'Done' }).waitFor();

    await page.goto(`${central.base}/admin/#stations`);
    await page.getByLabel('Select St Anne').check();
    await page.getByLabel('Group for the selected stations').fill('East');
    await page.getByRole('button', { name: 'Set group' }).click();
    await page.getByTestId('group-message').filter({ hasText: 'East' }).waitFor();
    await page.getByLabel('Command', { exact: true }).selectOption('getState');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await station.nthCommand(1);

    const paths = changes.map((r) => new URL(r.url()).pathname);
    for (const wanted of ['/admin/api/tokens', `/admin/api/reports/${reportId}`, '/admin/api/stations/csrf-station', '/admin/api/commands'])
      assert.ok(paths.includes(wanted), `${wanted} among ${paths}`);
    for (const request of changes) {
      if (request.url().endsWith('/login')) continue;
      assert.equal(request.headers()['x-csrf-token'], csrfToken, request.url());
    }
    assert.deepEqual(faults, []);
    await context.close();
  });
});

describe('refusals', () => {
  test('after five wrong passwords the rate-limit refusal is shown as the server words it', async () => {
    // A server of its own: the lock-out holds this address for minutes.
    const locked = await startCentral();
    try {
      const { page, context } = await openAdmin(browser, locked.base, { signIn: false });
      for (let attempt = 1; attempt <= 5; attempt++) {
        const answered = page.waitForResponse((r) => r.url().endsWith('/admin/api/login'));
        await page.getByLabel('Admin password').fill(`wrong ${attempt}`);
        await page.getByRole('button', { name: 'Sign in' }).click();
        assert.equal((await answered).status(), 401);
      }
      const answered = page.waitForResponse((r) => r.url().endsWith('/admin/api/login'));
      await page.getByLabel('Admin password').fill(PASSWORD);
      await page.getByRole('button', { name: 'Sign in' }).click();
      const refusal = await answered;
      assert.equal(refusal.status(), 429);
      const { error } = await refusal.json();
      await page.getByRole('alert').filter({ hasText: error }).waitFor();
      assert.equal(await page.getByRole('alert').textContent(), error);
      assert.match(await page.getByTestId('retry-at').textContent(), /^You can try again after .+\.$/);
      assert.equal(await page.getByRole('button', { name: 'Sign out' }).count(), 0);
      await context.close();
    } finally {
      await locked.close();
    }
  });

  test('a change without the CSRF token, and a server that is gone, each get a sentence saying what to do', async () => {
    const gone = await startCentral();
    let closed = false;
    try {
      const { page, context } = await openAdmin(browser, gone.base, { hash: '#tokens' });
      await page.route('**/admin/api/tokens', (route) => {
        const headers = { ...route.request().headers() };
        delete headers['x-csrf-token'];
        return route.continue({ headers });
      });
      const refused = page.waitForResponse((r) => r.url().endsWith('/admin/api/tokens') && r.request().method() === 'POST');
      await page.getByLabel('Label (who it is for)').fill('Forged');
      await page.getByRole('button', { name: 'Create token' }).click();
      assert.equal((await refused).status(), 403);
      await page.getByTestId('tokens-error').filter({ hasText: "The server refused this page's session token; reload the page and try again." }).waitFor();
      assert.equal((await gone.admin.ok('GET', 'tokens')).tokens.some((t) => t.label === 'Forged'), false);
      await page.unroute('**/admin/api/tokens');

      await gone.close();
      closed = true;
      await page.getByRole('button', { name: 'Create token' }).click();
      await page.getByTestId('tokens-error').filter({ hasText: 'The server did not answer; check that orvane-central is running, then try again.' }).waitFor();
      await context.close();
    } finally {
      if (!closed) await gone.close();
    }
  });

  test('a refusal of a request from an earlier session does not sign out the new one', async () => {
    const { page, context } = await openAdmin(browser, central.base);
    const first = (await context.cookies()).find((c) => c.name === 'orvane_admin').value;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    // Held, then answered as the server answers the cookie it left with.
    let heldOne = false;
    await page.route('**/admin/api/reports', async (route) => {
      if (heldOne) return route.continue();
      heldOne = true;
      await held;
      const answer = await fetch(route.request().url(), { headers: { Cookie: `orvane_admin=${first}` } });
      await route.fulfill({ status: answer.status, contentType: 'application/json', body: await answer.text() });
    });
    const late = page.waitForResponse((r) => r.url().endsWith('/admin/api/reports') && r.status() === 401);
    await page.getByRole('link', { name: 'Problem reports' }).click();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByLabel('Admin password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Problem reports', level: 2 }).waitFor();
    // The first session's request is answered only now, refused.
    release();
    await late;
    await page.getByRole('link', { name: 'Tokens' }).click();
    await page.getByRole('heading', { name: 'Client tokens' }).waitFor();
    assert.equal(await page.getByLabel('Admin password').count(), 0);
    await context.close();
  });

  test('a session that ends under the page sends it back to the sign-in form with one sentence', async () => {
    const { page, context } = await openAdmin(browser, central.base);
    await context.clearCookies();
    await page.goto(`${central.base}/admin/#tokens`);
    await page.getByLabel('Admin password').waitFor();
    // Signed in again, then the session is ended from the server side.
    await page.getByLabel('Admin password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Client tokens' }).waitFor();
    const cookie = (await context.cookies()).find((c) => c.name === 'orvane_admin');
    const csrf = (await (await fetch(`${central.base}/admin/api/session`, { headers: { Cookie: `orvane_admin=${cookie.value}` } })).json()).csrfToken;
    await fetch(`${central.base}/admin/api/logout`, {
      method: 'POST',
      headers: { Cookie: `orvane_admin=${cookie.value}`, 'X-CSRF-Token': csrf },
    });
    // The page may notice by itself (its list reload after the event stream
    // opened); otherwise the next request it makes finds out.
    await page.evaluate(() => { location.hash = '#reports'; });
    await page.getByRole('alert').filter({ hasText: 'Your session has ended; sign in again.' }).waitFor();
    await page.getByLabel('Admin password').waitFor();
    await context.close();
  });
});
