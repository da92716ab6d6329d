// Stations as they connect, say hello, answer and go; groups; commands to
// one station or a group, with every result shown as it arrives.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openAdmin, startCentral, waitUntil } from './harness.mjs';

let central;
let browser;
let token;
before(async () => {
  central = await startCentral();
  browser = await launchBrowser();
  token = await central.admin.token('deployment');
});
after(async () => {
  await browser?.close();
  await central?.close();
});

const row = (page, machineId) => page.locator(`[data-testid=stations] tr[data-machine="${machineId}"]`);
const cell = (page, machineId, field) => row(page, machineId).locator(`[data-field=${field}]`);
const result = (page, machineId) => page.locator(`article.command`).first().locator(`li[data-machine="${machineId}"]`);

async function send(page, command, fill = async () => {}) {
  await page.getByLabel('Command', { exact: true }).selectOption(command);
  await fill();
  const answered = page.waitForResponse((r) => r.url().endsWith('/admin/api/commands') && r.request().method() === 'POST');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  return (await answered).json();
}

describe('stations', () => {
  test('the list shows each station as it connects, answers and leaves, and groups them', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base);
    const luke = await central.station({ machineId: 'st-luke', token, client: 'St Luke', hostname: 'luke-booth', appVersion: '0.2.90',
      answer: (command) => command === 'getState'
        ? { ok: true, message: 'State read.', state: { active_profile: 'Sunday', resolved_title: 'Sunday Service || Rev. Jane' } }
        : null });
    const mark = await central.station({ machineId: 'st-mark', token, client: 'St Mark', appVersion: '0.2.91' });
    // What a station says about itself is shown as text, never as markup.
    const markup = '<img src=x onerror="window.hit=1">St Ninian';
    await central.station({ machineId: 'st-ninian', token, client: markup, hostname: '<b>pc</b>' });
    // Known only from a problem report: never connected.
    await central.report({ machineId: 'st-paul', token, description: 'Never got the remote control going.' });

    await cell(page, 'st-luke', 'owner').filter({ hasText: 'St Luke' }).waitFor();
    await cell(page, 'st-mark', 'status').filter({ hasText: 'Online' }).waitFor();
    assert.equal(await cell(page, 'st-luke', 'version').textContent(), '0.2.90');
    assert.equal(await cell(page, 'st-mark', 'version').textContent(), '0.2.91');
    assert.match(await row(page, 'st-luke').textContent(), /luke-booth · st-luke/);
    await page.reload();
    await cell(page, 'st-paul', 'status').filter({ hasText: 'Offline' }).waitFor();
    assert.equal(await cell(page, 'st-paul', 'heartbeat').textContent(), '—');
    assert.notEqual(await cell(page, 'st-luke', 'heartbeat').textContent(), '—');
    assert.equal(await page.getByTestId('stations-count').textContent(), '3 of 4 online');
    assert.equal(await cell(page, 'st-ninian', 'owner').textContent(), markup);
    assert.equal(await page.locator('[data-testid=stations] img, [data-testid=stations] b').count(), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);

    // Profile and title come from what the station answers.
    await page.getByLabel('Select St Luke').check();
    await send(page, 'getState');
    await cell(page, 'st-luke', 'title').filter({ hasText: 'Sunday Service || Rev. Jane' }).waitFor();
    assert.equal(await cell(page, 'st-luke', 'profile').textContent(), 'Sunday');
    assert.equal(luke.commands.length, 1);

    mark.close();
    await cell(page, 'st-mark', 'status').filter({ hasText: 'Offline' }).waitFor();
    assert.equal(await page.getByTestId('stations-count').textContent(), '2 of 4 online');

    await page.getByLabel('Select St Mark').check();
    await page.getByLabel('Group for the selected stations').fill('North deanery');
    await page.getByRole('button', { name: 'Set group' }).click();
    await page.getByTestId('group-message').filter({ hasText: 'Put 2 station(s) in the group North deanery.' }).waitFor();
    await cell(page, 'st-mark', 'group').filter({ hasText: 'North deanery' }).waitFor();
    await cell(page, 'st-luke', 'group').filter({ hasText: 'North deanery' }).waitFor();
    assert.equal(await page.getByTestId('groups').textContent(), 'North deanery: 1 of 2 online');
    const stored = await central.admin.ok('GET', 'stations/st-luke');
    assert.equal(stored.station.group, 'North deanery');

    await page.getByLabel('Show', { exact: true }).selectOption('North deanery');
    assert.equal(await page.locator('[data-testid=stations] tbody tr').count(), 2);
    await page.getByLabel('Show', { exact: true }).selectOption({ label: 'Stations without a group' });
    assert.equal(await page.locator('[data-testid=stations] tbody tr').count(), 2);
    assert.equal(await row(page, 'st-paul').count(), 1);
    assert.deepEqual(faults, []);
    await context.close();
  });
});

describe('commands', () => {
  test('a title pushed to a group reaches each of its online stations, and each result shows as it arrives', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base);
    let releaseSlow;
    const slowAnswer = new Promise((resolve) => (releaseSlow = resolve));
    const titled = (command, args) => command === 'setTitle' ? { ok: true, message: 'Title saved.', title: args.value } : { ok: true, message: 'Done.' };
    const west = [
      await central.station({ machineId: 'w-1', token, client: 'St Agnes', answer: titled }),
      await central.station({
        machineId: 'w-2', token, client: 'St Bede',
        answer(command, args) {
          void slowAnswer.then(() => this.send({ type: 'live-command-result', requestId: this.commands.at(-1).requestId, ...titled(command, args) }));
          return null;
        },
      }),
    ];
    const away = await central.station({ machineId: 'w-3', token, client: 'St Chad' });
    const outsider = await central.station({ machineId: 'e-1', token, client: 'St Dunstan' });
    for (const machineId of ['w-1', 'w-2', 'w-3']) await central.admin.ok('POST', `stations/${machineId}`, { group: 'West' });
    away.close();
    await waitUntil(async () => !(await central.admin.ok('GET', 'stations/w-3')).station.online, 'w-3 offline');

    await page.reload();
    await page.getByLabel('every station of a group').check();
    await page.getByLabel('Group', { exact: true }).selectOption('West');
    const answer = await send(page, 'setTitle', () => page.getByLabel('Title template').fill('Evensong 18:00'));
    assert.deepEqual(answer.targets.map((t) => [t.machineId, t.state]), [['w-1', 'sent'], ['w-2', 'sent'], ['w-3', 'offline']]);

    for (const station of west) {
      const command = await station.nthCommand(1);
      assert.equal(command.command, 'setTitle');
      assert.deepEqual(command.args, { value: 'Evensong 18:00' });
    }
    await result(page, 'w-1').filter({ hasText: 'St Agnes: Title saved.' }).waitFor();
    assert.equal(await result(page, 'w-2').textContent(), 'St Bede: Waiting for the answer…');
    assert.equal(await result(page, 'w-3').textContent(), 'St Chad: Offline: not delivered.');
    assert.equal(await result(page, 'w-3').getAttribute('class'), 'fail');
    releaseSlow();
    await result(page, 'w-2').filter({ hasText: 'St Bede: Title saved.' }).waitFor();
    assert.equal(await result(page, 'w-2').getAttribute('class'), 'ok');
    await cell(page, 'w-1', 'title').filter({ hasText: 'Evensong 18:00' }).waitFor();
    assert.equal(outsider.commands.length, 0, 'a station outside the group gets nothing');
    assert.match(await page.getByTestId('command-message').textContent(), /to 2 of 3 station\(s\)/);
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('a title set on a group is then pushed where it was saved, and only there', async () => {
    const { page, context, faults } = await openAdmin(browser, central.base);
    const saves = (command, args) => command === 'setTitle' ? { ok: true, message: 'Title saved.', title: args.value } : { ok: true, message: 'Titles pushed.' };
    const good = [
      await central.station({ machineId: 'p-1', token, client: 'St Ives', answer: saves }),
      await central.station({ machineId: 'p-2', token, client: 'St Jude', answer: saves }),
    ];
    const refusing = await central.station({ machineId: 'p-3', token, client: 'St Kevin', answer: () => ({ ok: false, message: 'Title cannot be empty.' }) });
    for (const machineId of ['p-1', 'p-2', 'p-3']) await central.admin.ok('POST', `stations/${machineId}`, { group: 'Pentecost' });
    await page.reload();
    await page.getByLabel('every station of a group').check();
    await page.getByLabel('Group', { exact: true }).selectOption('Pentecost');
    await send(page, 'setTitle', async () => {
      await page.getByLabel('Title template').fill('Pentecost Vigil');
      await page.getByLabel('Then push the titles to the platforms, where the title was saved').check();
    });
    for (const station of good) {
      assert.equal((await station.nthCommand(1)).command, 'setTitle');
      const push = await station.nthCommand(2);
      assert.equal(push.command, 'pushTitles');
      assert.equal(push.args, undefined);
    }
    await page.locator('article.command').first().locator('h3').filter({ hasText: 'Push titles to the platforms' }).waitFor();
    await result(page, 'p-2').filter({ hasText: 'St Jude: Titles pushed.' }).waitFor();
    assert.equal(await page.locator('article.command').first().locator('li').count(), 2);
    assert.equal(await page.locator('article.command').nth(1).locator('[data-field=then]').textContent(),
      'Pushing to the 2 station(s) that saved it; see the next result.');
    assert.deepEqual(refusing.commands.map((c) => c.command), ['setTitle']);
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('a refused command, and a station that leaves before it answers, each show one sentence', async () => {
    const { page, context } = await openAdmin(browser, central.base);
    await central.station({ machineId: 'refuser', token, client: 'St Ebba', answer: () => ({ ok: false, message: 'Title cannot be empty.' }) });
    const leaver = await central.station({ machineId: 'leaver', token, client: 'St Felix', answer: () => null });
    await page.reload();
    await page.getByLabel('Select St Ebba').check();
    await page.getByLabel('Select St Felix').check();
    await send(page, 'setTitle', () => page.getByLabel('Title template').fill(' x '));
    await result(page, 'refuser').filter({ hasText: 'St Ebba: Title cannot be empty.' }).waitFor();
    assert.equal(await result(page, 'refuser').getAttribute('class'), 'fail');
    await leaver.nthCommand(1);
    leaver.close();
    await result(page, 'leaver').filter({ hasText: 'The connection ended before the answer' }).waitFor();
    assert.equal(await result(page, 'leaver').getAttribute('data-state'), 'lost');
    await context.close();
  });

  test('a result that reaches the page before the answer naming its command is still shown', async () => {
    await central.station({ machineId: 'quick', token, client: 'St Kilda', answer: () => ({ ok: true, message: 'Quick answer.' }) });
    const { page, context } = await openAdmin(browser, central.base);
    // The page's own copy of the event stream, read through the browser's protocol.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    const streamed = [];
    cdp.on('Network.eventSourceMessageReceived', (m) => m.eventName === 'result' && streamed.push(JSON.parse(m.data)));
    // The answer to the send is held until its result has been streamed, and
    // the page's later check of the command is refused: only the stream tells.
    await page.route('**/admin/api/commands', async (route) => {
      const answer = await route.fetch();
      const body = await answer.json();
      await waitUntil(() => streamed.some((r) => r.commandId === body.commandId), 'the result on the stream');
      await route.fulfill({ response: answer, json: body });
    });
    await page.route('**/admin/api/commands/*', (route) => route.abort());
    await page.getByLabel('Select St Kilda').check();
    await send(page, 'getState');
    await result(page, 'quick').filter({ hasText: 'St Kilda: Quick answer.' }).waitFor();
    await context.close();
  });

  test('each command goes out with the arguments its form holds', async () => {
    const station = await central.station({ machineId: 'args', token, client: 'St Giles' });
    const { page, context, faults } = await openAdmin(browser, central.base);
    await page.getByLabel('Select St Giles').check();
    const fill = (label, value) => () => page.getByLabel(label, { exact: true }).fill(value);
    const cases = [
      ['getState', async () => {}, undefined],
      ['setTitle', fill('Title template', 'Sunday {date}'), { value: 'Sunday {date}' }],
      ['setDescription', fill('Description', ''), { value: '' }],
      ['setSpeaker', async () => {
        await page.getByLabel('Speaker prefix').fill('Rev.');
        await page.getByLabel('Speaker name').fill('Jane Doe');
      }, { prefix: 'Rev.', name: 'Jane Doe' }],
      ['setSpeaker', async () => {
        await page.getByLabel('Speaker prefix').fill('');
      }, { prefix: '', name: 'Jane Doe' }],
      ['setLicenseNumbers', async () => {
        await page.getByLabel('CCLI licence number').fill('1234567');
        await page.getByLabel('Streaming licence number').fill('CSPL7654');
      }, { ccli: '1234567', streaming: 'CSPL7654' }],
      ['setClientName', fill('Owner name', 'St Giles Cripplegate'), { value: 'St Giles Cripplegate' }],
      ['selectProfile', fill('Profile name', 'Evening'), { name: 'Evening' }],
      // No server URL ticked and no key: only the platform, so the station keeps both.
      ['setDestination', () => page.getByLabel('Platform').selectOption('facebook'), { platform: 'facebook' }],
      ['setDestination', async () => {
        await page.getByLabel('Platform').selectOption('youtube');
        await page.getByLabel('Change the server URL (empty clears it)').check();
      }, { platform: 'youtube', url: '' }],
      ['setDestination', async () => {
        await page.getByLabel('Platform').selectOption('tiktok');
        await page.getByLabel('Server URL', { exact: true }).fill('rtmp://push.example.net/live');
        await page.getByLabel('Stream key (leave empty to keep)').fill('sk-123');
      }, { platform: 'tiktok', url: 'rtmp://push.example.net/live', key: 'sk-123' }],
      ['setThumbnail', fill('Thumbnail URL', 'https://example.org/t.PNG?v=2'), { url: 'https://example.org/t.PNG?v=2' }],
      ['setThumbnail', () => page.getByLabel('Push it to YouTube at once').check(), { url: 'https://example.org/t.PNG?v=2', push: true }],
      ['pushTitles', async () => {}, undefined],
      ['pushThumbnail', async () => {}, undefined],
    ];
    for (const [index, [command, prepare, args]] of cases.entries()) {
      await send(page, command, prepare);
      const received = await station.nthCommand(index + 1);
      assert.equal(received.command, command);
      assert.deepEqual(received.args, args, `${command} #${index + 1}`);
    }
    // The stream key is not echoed on the page.
    assert.equal(await page.getByText('sk-123').count(), 0);
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('a form that cannot be sent says what to fix and sends nothing', async () => {
    const station = await central.station({ machineId: 'nothing', token, client: 'St Hilda' });
    const { page, context } = await openAdmin(browser, central.base);
    const posted = [];
    page.on('request', (r) => r.url().endsWith('/admin/api/commands') && posted.push(r));
    await page.getByLabel('Command', { exact: true }).selectOption('getState');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    assert.equal(await page.getByTestId('command-message').textContent(), 'Select at least one station in the list, or send to a group.');
    await page.getByLabel('Select St Hilda').check();
    await page.getByLabel('Command', { exact: true }).selectOption('setTitle');
    await page.getByLabel('Title template').fill('   ');
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    assert.equal(await page.getByTestId('command-message').textContent(), 'Enter the title template.');
    assert.equal(posted.length, 0);
    assert.equal(station.commands.length, 0);
    await context.close();
  });
});
