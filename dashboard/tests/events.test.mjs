// The dashboard is told about changes over /events instead of polling, and
// polls only while that stream is down.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { api, heartbeats, launchBrowser, openDashboard, startProgram } from './harness.mjs';

// Short, so that a few heartbeats span more than one of the old 1 s polls.
const HEARTBEAT_MS = 400;

let browser;
let program;
before(async () => {
  browser = await launchBrowser();
  program = await startProgram({ env: { ORVANE_EVENTS_HEARTBEAT_MS: String(HEARTBEAT_MS) } });
});
after(async () => {
  await browser?.close();
  await program?.close();
});

// Every request the page makes from now on.
function recordRequests(page) {
  const requests = [];
  page.on('request', (request) => requests.push(new URL(request.url()).pathname));
  return requests;
}

// The page has shown its first state and read the log once.
async function settled(page) {
  await page.waitForFunction(() => document.querySelector('#f-title_template')?.value.length > 0);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=log] .log-line').length > 0);
}

describe('the event stream', () => {
  test('a change made elsewhere shows without the page asking, and an idle page asks nothing', async () => {
    const { page, context, events } = await openDashboard(browser, program.base);
    await settled(page);
    const requests = recordRequests(page);

    // A Stream Deck sets the title: the page is told.
    const title = 'Told by the stream';
    assert.equal((await api(program.base, 'POST', '/title', { title })).status, 200);
    await page.waitForFunction((t) => document.querySelector('#f-title_template').value === t, title);
    // The save's log line reaches the log panel the same way.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=log] .log-line')].some((l) => l.textContent.includes('Saved profile')));

    // Five heartbeats of the program's own stream: two seconds and more of
    // an idle page.
    assert.equal(await heartbeats(program.base, 5), 5);
    assert.deepEqual(requests, [], `the page asked: ${requests.join(', ')}`);
    assert.ok(events.events.some((e) => e.name === 'state' && e.json?.title_template === title));
    await context.close();
  });

  test('with no stream to be had the page polls, and goes back to the stream once it can', async () => {
    // Every stream the program allows, held by someone else. Streams of the
    // test before may still count until the program next writes to them.
    const holders = [];
    while (holders.length < 16) {
      const controller = new AbortController();
      const response = await fetch(`${program.base}/events`, { signal: controller.signal });
      if (response.status === 200) {
        holders.push(controller);
      } else {
        assert.equal(response.status, 503);
        await response.body?.cancel();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    const refused = await fetch(`${program.base}/events`);
    assert.equal(refused.status, 503);
    assert.equal((await refused.json()).message, 'Too many event streams are open (16); close a dashboard and try again.');

    const { page, context, events } = await openDashboard(browser, program.base);
    const polls = [];
    page.on('request', (request) => { if (request.url().endsWith('/ui/state')) polls.push(request); });
    // Polling: a change still shows, by asking.
    const title = 'Asked for, not told';
    assert.equal((await api(program.base, 'POST', '/title', { title })).status, 200);
    await page.waitForFunction((t) => document.querySelector('#f-title_template').value === t, title);
    assert.ok(polls.length >= 1);
    assert.equal(events.count('state'), 0);

    // Streams free again: the page opens its own and stops asking.
    const streamBack = events.next('state');
    for (const holder of holders) holder.abort();
    await streamBack;
    const again = 'Told again';
    assert.equal((await api(program.base, 'POST', '/title', { title: again })).status, 200);
    await page.waitForFunction((t) => document.querySelector('#f-title_template').value === t, again);
    const pollsThen = polls.length;
    assert.equal(await heartbeats(program.base, 5), 5);
    assert.equal(polls.length, pollsThen, 'the page still polls beside its stream');
    await context.close();
  });
});
