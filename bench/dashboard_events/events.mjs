// Opens the dashboard against the program with the fake vMix and measures,
// once told by the event stream and once polling (the page's /events
// refused, as when the stream is down):
// - change to shown: the page posts a new title and waits for its title
//   preview to show it (a mutation observer notes the moment), one change
//   at a time with a pause between them (longer than the stream's 50 ms
//   coalescing, and random, so that polling is met at any point of its
//   second); beside it, when the POST itself was answered
//   (the title is saved to disk first);
// - idle: the requests the page makes and the bytes it receives in an idle
//   window, as a rate per minute.
import { startProgram, launchBrowser, openDashboard } from '../../dashboard/tests/harness.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const changes = option('changes', 40);
const idleSeconds = option('idle-seconds', 60);

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
}

async function measure(browser, base, { refuseStream }) {
  const { page, context } = await openDashboard(browser, base, {});
  if (refuseStream) {
    // The page already holds a stream; a new page with /events refused.
    await context.close();
    const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await fresh.newPage();
    await p.route('**/events', (route) => route.abort());
    await p.goto(`${base}/`);
    await p.waitForSelector('#profile-select option', { state: 'attached' });
    return run(p, fresh);
  }
  return run(page, context);
}

async function run(page, context) {
  await page.waitForSelector('[data-testid=title-preview]');
  const latencies = [];
  const answers = [];
  for (let i = 0; i < changes; ++i) {
    const title = `Bench title ${Date.now()} ${i}`;
    const ms = await page.evaluate(async (t) => {
      const preview = document.querySelector('[data-testid=title-preview]');
      const shown = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (preview.textContent === t) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(preview, { childList: true, characterData: true, subtree: true });
      });
      const started = performance.now();
      const answered = fetch('/title', { method: 'POST', body: t }).then(() => performance.now());
      const at = await shown;
      return { shown: at - started, answered: (await answered) - started };
    }, title);
    latencies.push(ms.shown);
    answers.push(ms.answered);
    // Past the coalescing window, and at a random point of a poll's second.
    await page.waitForTimeout(120 + Math.random() * 1000);
  }
  latencies.sort((a, b) => a - b);
  answers.sort((a, b) => a - b);

  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  let bytes = 0;
  cdp.on('Network.dataReceived', (e) => { bytes += e.encodedDataLength || e.dataLength || 0; });
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.waitForTimeout(idleSeconds * 1000);
  await context.close();
  const perMinute = 60 / idleSeconds;
  return {
    p50: percentile(latencies, 0.5),
    p95: percentile(latencies, 0.95),
    max: latencies[latencies.length - 1],
    answerP50: percentile(answers, 0.5),
    requestsPerMinute: requests.length * perMinute,
    kibPerMinute: (bytes / 1024) * perMinute,
    paths: [...new Set(requests)].join(' '),
  };
}

const program = await startProgram();
const browser = await launchBrowser();
try {
  const told = await measure(browser, program.base, { refuseStream: false });
  const polled = await measure(browser, program.base, { refuseStream: true });
  const row = (name, r) =>
    `${name.padEnd(8)} ${r.p50.toFixed(1).padStart(8)} ${r.p95.toFixed(1).padStart(8)} ${r.max.toFixed(1).padStart(8)}` +
    ` ${r.answerP50.toFixed(1).padStart(9)} ${r.requestsPerMinute.toFixed(0).padStart(10)} ${r.kibPerMinute.toFixed(1).padStart(10)}  ${r.paths}`;
  console.log(`${changes} changes, ${idleSeconds} s idle each`);
  console.log('mode     p50 ms   p95 ms   max ms  POST p50   req/min    KiB/min  idle requests');
  console.log(row('told', told));
  console.log(row('polled', polled));
  console.log(`change shown: told p95 ${told.p95.toFixed(1)} ms = ${(told.p95 / 50).toFixed(2)}x the 50 ms goal; ` +
    `p50 ${(polled.p50 / told.p50).toFixed(1)}x faster than polling`);
  console.log(`idle: ${told.requestsPerMinute.toFixed(0)} requests/min told vs ${polled.requestsPerMinute.toFixed(0)} polling`);
} finally {
  await browser.close();
  await program.close();
}
