// Opens the dashboard against the program with the fake vMix, lets it poll
// for a while and samples the page's JavaScript heap (after a full garbage
// collection), its DOM node count and its event listeners.
import { startProgram, launchBrowser, openDashboard } from '../../dashboard/tests/harness.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const minutes = option('minutes', 10);
const every = option('every', 30);

const program = await startProgram();
const browser = await launchBrowser();
try {
  const { page } = await openDashboard(browser, program.base);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  let polls = 0;
  page.on('response', (r) => { if (r.url().endsWith('/ui/state')) polls += 1; });
  const sample = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return { heap: m.JSHeapUsedSize / 1024 / 1024, nodes: m.Nodes, listeners: m.JSEventListeners };
  };
  // One minute of warm-up before the first figure.
  await page.waitForTimeout(Math.min(60, minutes * 60 / 4) * 1000);
  const first = await sample();
  console.log('minute  heap MiB  DOM nodes  listeners  polls');
  const started = Date.now();
  let last = first;
  while (Date.now() - started < minutes * 60000) {
    await page.waitForTimeout(every * 1000);
    last = await sample();
    const at = ((Date.now() - started) / 60000).toFixed(1);
    console.log(`${at.padStart(6)} ${last.heap.toFixed(2).padStart(9)} ${String(last.nodes).padStart(10)} ${String(last.listeners).padStart(10)} ${String(polls).padStart(6)}`);
  }
  console.log(`heap ${first.heap.toFixed(2)} -> ${last.heap.toFixed(2)} MiB, DOM nodes ${first.nodes} -> ${last.nodes}, over ${minutes} min and ${polls} polls`);
} finally {
  await browser.close();
  await program.close();
}
