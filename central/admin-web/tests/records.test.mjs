// Problem reports, releases and client tokens through the page.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openAdmin, releaseKey, startCentral, waitUntil } from './harness.mjs';

let central;
let browser;
let token;
const key = releaseKey();
before(async () => {
  central = await startCentral({ releaseKeys: [key.publicKey] });
  browser = await launchBrowser();
  token = await central.admin.token('deployment');
});
after(async () => {
  await browser?.close();
  await central?.close();
});

describe('problem reports', () => {
  test('a report arrives live, reads whole without its token, and is marked done and reopened', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base, { hash: '#reports' });
    await page.getByTestId('reports-count').filter({ hasText: 'No reports yet.' }).waitFor();
    const description = `The stream stopped during the sermon. ${'It came back after a minute. '.repeat(12)}`.trim();
    const id = await central.report({ machineId: 'st-luke', token, description, client: 'St Luke', appVersion: '0.2.90' });
    const listed = page.locator(`[data-report="${id}"]`);
    await listed.waitFor();
    assert.match(await listed.textContent(), /St Luke/);
    assert.match(await listed.textContent(), /0\.2\.90/);
    // The list holds the server's first 200 characters; the report holds all.
    assert.equal(await listed.locator('.description').textContent(), description.slice(0, 200));
    assert.equal(await page.getByTestId('reports-count').textContent(), '1 of 1 not done');

    await page.getByRole('button', { name: `Read report ${id}` }).click();
    const report = page.getByTestId('report');
    assert.equal(await report.locator('[data-field=description]').textContent(), description);
    const body = JSON.parse(await report.locator('[data-field=body]').textContent());
    assert.equal(body.contact, 'sexton@example.org');
    assert.deepEqual(body.log, ['first line', 'second line']);
    assert.equal(body.context.client, 'St Luke');
    assert.equal(body.token, undefined);
    assert.ok(!(await report.textContent()).includes(token));

    await report.getByRole('button', { name: 'Mark done' }).click();
    await listed.locator('[data-field=done]').filter({ hasText: 'Done' }).waitFor();
    assert.equal(await page.getByTestId('reports-count').textContent(), '0 of 1 not done');
    await page.reload();
    await listed.locator('[data-field=done]').filter({ hasText: 'Done' }).waitFor();
    assert.equal((await central.admin.ok('GET', `reports/${id}`)).report.done, true);
    await page.getByRole('button', { name: `Reopen report ${id}` }).click();
    await listed.locator('[data-field=done]').filter({ hasText: 'Open' }).waitFor();
    assert.equal((await central.admin.ok('GET', `reports/${id}`)).report.done, false);
    assert.deepEqual(faults, []);
    await context.close();
  });
});

function deb(text) {
  const bytes = Buffer.from(`!<arch>\n${text}\n`.repeat(50));
  return { bytes, sha256: createHash('sha256').update(bytes).digest('hex') };
}

async function upload(page, { file, bytes, version, signature }) {
  await page.setInputFiles('#release-file', { name: file, mimeType: 'application/vnd.debian.binary-package', buffer: bytes });
  if (version !== undefined) await page.getByLabel('Version').fill(version);
  await page.getByLabel(/^Signature/).fill(signature);
  await page.getByRole('button', { name: 'Upload and publish' }).click();
}

describe('releases', () => {
  test('a signed package uploaded through the page is what the feed serves, with the stations that run it', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base, { hash: '#releases' });
    const file = 'orvane-beaconry_0.2.91_amd64.deb';
    const first = deb('first');
    const signature = key.signRelease('0.2.91', file, first.sha256);
    // The whole line the signing script prints; the version comes from the file name.
    const line = JSON.stringify({ version: '0.2.91', file, sha256: first.sha256, size: first.bytes.length, signature });
    await upload(page, { file, bytes: first.bytes, signature: line });
    await page.getByTestId('release-message').filter({ hasText: 'Published 0.2.91' }).waitFor();
    const listed = page.locator('[data-testid=releases] tr[data-version="0.2.91"]');
    assert.equal(await listed.locator('[data-field=sha256]').textContent(), first.sha256);
    assert.equal(await listed.locator('[data-field=published]').textContent(), 'Served now');

    const feed = await (await fetch(`${central.base}/updates/live/orvane-live-latest.json`)).json();
    assert.deepEqual([feed.version, feed.file, feed.sha256, feed.size, feed.signature],
      ['0.2.91', file, first.sha256, first.bytes.length, signature]);
    const served = Buffer.from(await (await fetch(`${central.base}/updates/live/${file}`)).arrayBuffer());
    assert.ok(served.equals(first.bytes));

    // A station that updated says so in its hello.
    await central.station({ machineId: 'updated', token, client: 'St Luke', appVersion: '0.2.91' });
    await central.station({ machineId: 'behind', token, client: 'St Mark', appVersion: '0.2.90' });
    await listed.locator('[data-field=stations]').filter({ hasText: /^1 of \d+: St Luke$/ }).waitFor();

    // A signature for another version is refused in the server's words, and nothing changes.
    const second = deb('second');
    const secondFile = 'orvane-beaconry_0.2.92_amd64.deb';
    await upload(page, { file: secondFile, bytes: second.bytes, version: '0.2.92', signature: key.signRelease('0.2.91', secondFile, second.sha256) });
    await page.getByTestId('release-message').filter({ hasText: 'The signature does not match this package, version and file name.' }).waitFor();
    assert.equal(await page.getByTestId('release-message').getAttribute('role'), 'alert');
    assert.equal((await (await fetch(`${central.base}/updates/live/orvane-live-latest.json`)).json()).version, '0.2.91');

    await upload(page, { file: secondFile, bytes: second.bytes, version: '0.2.92', signature: key.signRelease('0.2.92', secondFile, second.sha256) });
    await page.getByTestId('release-message').filter({ hasText: 'Published 0.2.92' }).waitFor();
    await page.locator('[data-testid=releases] tr[data-version="0.2.92"] [data-field=published]').filter({ hasText: 'Served now' }).waitFor();
    assert.equal(await listed.locator('[data-field=published]').textContent(), 'Serve this one');

    // Back to the earlier release.
    await page.getByRole('button', { name: 'Serve 0.2.91' }).click();
    await listed.locator('[data-field=published]').filter({ hasText: 'Served now' }).waitFor();
    assert.equal((await (await fetch(`${central.base}/updates/live/orvane-live-latest.json`)).json()).version, '0.2.91');
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('an upload the page can tell is wrong says what to fix before sending anything', async () => {
    const { page, context } = await openAdmin(browser, central.base, { hash: '#releases' });
    const uploads = [];
    page.on('request', (r) => r.method() === 'POST' && r.url().includes('/admin/api/releases') && uploads.push(r.url()));
    const pkg = deb('third');
    const message = page.getByTestId('release-message');
    await page.getByRole('button', { name: 'Upload and publish' }).click();
    assert.equal(await message.textContent(), 'Choose the .deb package to upload.');
    const cases = [
      [{ file: 'orvane-beaconry_0.2.93_amd64.deb', signature: '' }, 'Paste the signature scripts/sign-release printed for this package.'],
      [{ file: 'package.deb', version: '', signature: 'c2ln' }, 'Enter the release version, such as 0.2.91.'],
      [{ file: 'my package.deb', version: '0.2.93', signature: 'c2ln' }, 'Rename the package to a plain file name (letters, digits, . _ - +).'],
      [{ file: 'orvane-beaconry_0.2.93_amd64.deb', version: '0.2.94', signature: JSON.stringify({ version: '0.2.93', signature: 'c2ln' }) },
        'The signature is for version 0.2.93; correct the version or paste this version\'s signature.'],
    ];
    for (const [input, sentence] of cases) {
      await upload(page, { ...input, bytes: pkg.bytes });
      assert.equal(await message.textContent(), sentence);
    }
    assert.deepEqual(uploads, []);
    await context.close();
  });
});

describe('client tokens', () => {
  test('a new token is shown once, admits a station, and revoking it ends that station at once', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base, { hash: '#tokens' });
    await page.getByRole('button', { name: 'Create token' }).click();
    assert.equal(await page.getByTestId('tokens-error').textContent(), 'Enter a label saying who the token is for.');

    await page.getByLabel('Label (who it is for)').fill('St Oswald');
    await page.getByRole('button', { name: 'Create token' }).click();
    const secret = await page.getByTestId('token-secret').locator('[data-field=secret]').textContent();
    assert.match(secret, /^oct_\w+$/);
    const listed = (await central.admin.ok('GET', 'tokens')).tokens.find((t) => t.label === 'St Oswald');
    assert.equal(listed.machineId, '');
    const row = page.locator(`[data-testid=tokens] tr[data-token="${listed.id}"]`);
    await row.waitFor();
    assert.match(await row.textContent(), /any station/);

    // Shown this once: neither the list nor a reload has it again.
    await page.reload();
    await row.waitFor();
    assert.equal(await page.getByTestId('token-secret').count(), 0);
    assert.ok(!(await page.content()).includes(secret));

    const station = await central.station({ machineId: 'oswald', token: secret, client: 'St Oswald' });
    await waitUntil(async () => (await central.admin.ok('GET', 'stations/oswald')).station.online, 'the station online');

    await page.getByRole('button', { name: 'Revoke St Oswald' }).click();
    await page.getByRole('button', { name: 'Revoke now' }).click();
    await row.locator('[data-field=status]').filter({ hasText: 'Revoked' }).waitFor();
    await waitUntil(() => station.closed, 'the revoked station disconnected');
    const refused = await fetch(`${central.base}/api/live/bug`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ machineId: 'oswald', token: secret, description: 'After the revoke.' }),
    });
    assert.equal(refused.status, 401);

    // A token for one machine names it.
    await page.getByLabel('Label (who it is for)').fill('Booth only');
    await page.getByLabel(/^Machine ID/).fill('oswald');
    await page.getByRole('button', { name: 'Create token' }).click();
    await page.getByTestId('token-secret').waitFor();
    const bound = (await central.admin.ok('GET', 'tokens')).tokens.find((t) => t.label === 'Booth only');
    assert.equal(bound.machineId, 'oswald');
    // Named as the station calls itself, once the page has heard of it.
    await page.locator(`[data-testid=tokens] tr[data-token="${bound.id}"]`).filter({ hasText: 'St Oswald' }).waitFor();
    assert.deepEqual(faults, []);
    await context.close();
  });
});
