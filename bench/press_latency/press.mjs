// Stream Deck presses as Companion's generic HTTP module sends them: through
// got with its default headers (it offers br, gzip, deflate and, on Node 22,
// zstd), one kept-alive connection, one press at a time.
//
//   node press.mjs --program PATH --fake-vmix PATH [--presses N] [--warmup N]
//
// Starts the fake vMix and the program (headless, a temporary data folder,
// any free port), presses GET /status, POST /title (the same title again,
// and a new one each press) and POST /vmix/start-stream, polls GET
// /badge/live.png, and prints the median and 99th percentile of each.
import {spawn} from 'node:child_process';
import {mkdtempSync, mkdirSync, rmSync, writeFileSync} from 'node:fs';
import http from 'node:http';
import {tmpdir} from 'node:os';
import path from 'node:path';
import got from 'got';

function parseArgs(argv) {
  const args = {presses: 2000, warmup: 200};
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].replace(/^--/, '');
    const value = argv[++i];
    if (value === undefined)
      throw new Error(`--${name} needs a value`);
    args[name.replace(/-(.)/g, (_, c) => c.toUpperCase())] =
        ['presses', 'warmup'].includes(name) ? Number(value) : value;
  }
  if (!args.program || !args.fakeVmix)
    throw new Error('usage: node press.mjs --program PATH --fake-vmix PATH [--presses N] [--warmup N]');
  return args;
}

// Starts a program and resolves with the first match of `pattern` in its
// output; rejects when it ends or stays silent for 20 s.
function startAndWaitFor(command, args, options, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {...options, stdio: ['ignore', 'pipe', 'pipe']});
    let output = '';
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`${command} did not start:\n${output}`));
    }, 20000);
    const onData = (data) => {
      output += data;
      const match = output.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve({child, match});
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}) before it was ready:\n${output}`));
    });
  });
}

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null)
      return resolve();
    child.removeAllListeners('exit');
    child.on('exit', () => resolve());
    child.kill('SIGINT');
  });
}

function percentile(sorted, p) {
  const index = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
  return sorted[Math.max(0, index)];
}

async function measure(name, press, presses, warmup) {
  let encoding = '';
  for (let i = 0; i < warmup; ++i)
    await press();
  const times = [];
  for (let i = 0; i < presses; ++i) {
    const started = process.hrtime.bigint();
    const answer = await press();
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    // got takes the header away when it inflates the body; the raw list keeps it.
    const raw = answer.rawHeaders;
    const at = raw.findIndex((header, index) => index % 2 === 0 && header.toLowerCase() === 'content-encoding');
    encoding = at >= 0 ? raw[at + 1] : 'none';
  }
  times.sort((a, b) => a - b);
  return {
    name,
    median: percentile(times, 50),
    p99: percentile(times, 99),
    encoding,
  };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const work = mkdtempSync(path.join(tmpdir(), 'press-latency-'));
  const children = [];
  try {
    const vmix = await startAndWaitFor(args.fakeVmix, ['--port', '0'], {},
                                       /listening on (http:\/\/127\.0\.0\.1:\d+\/api)/);
    children.push(vmix.child);
    const data = path.join(work, 'data');
    mkdirSync(data);
    // One profile whose vMix is the fake one; every other field takes its default.
    writeFileSync(path.join(data, 'profiles.json'), JSON.stringify({
      active_profile: 'Bench',
      profiles: {Bench: {vmix_api_url: vmix.match[1]}},
    }));
    const program = await startAndWaitFor(
        args.program, ['--data-dir', data],
        {cwd: work, env: {...process.env, ORVANE_API_PORT: '0', ORVANE_OPEN_URL_COMMAND: '/bin/true'}},
        /web UI running at (http:\/\/127\.0\.0\.1:\d+)/);
    children.push(program.child);
    const base = program.match[1];

    // One kept-alive connection, as a module polling one host holds.
    const agent = new http.Agent({keepAlive: true, maxSockets: 1});
    const client = got.extend({agent: {http: agent}, retry: {limit: 0}});
    const freshConnections = new http.Agent({keepAlive: false});
    let changes = 0;
    const presses = [
      ['GET /status', () => client.get(`${base}/status`)],
      // A title button pressed again: nothing changes, nothing is written.
      ['POST /title', () => client.post(`${base}/title`, {json: {title: 'Sunday Service {num_date}'}})],
      // A different title each press: each one is saved durably before the answer.
      ['POST /title (changed)', () => client.post(`${base}/title`, {json: {title: `Sunday Service ${++changes}`}})],
      ['POST /vmix/start-stream', () => client.post(`${base}/vmix/start-stream`, {json: {}})],
      // The fake vMix alone, on a new connection as the program calls it: the
      // part of a start-stream press that is vMix's, not ours.
      ['fake vMix StartStreaming', () => got.get(`${vmix.match[1]}/?Function=StartStreaming&Value=0`, {
        agent: {http: freshConnections},
        retry: {limit: 0},
        decompress: false,  // the program asks for no compression either
      })],
      // "Image from URL" feedback polling a badge: served from memory.
      ['GET /badge/live.png', () => client.get(`${base}/badge/live.png`, {responseType: 'buffer'})],
    ];
    console.log(`node ${process.version}, got, ${args.presses} presses each after ${args.warmup} warm-up`);
    console.log('press                        median ms   p99 ms   Content-Encoding');
    for (const [name, press] of presses) {
      // An older build may not serve every route: say so and go on.
      const probe = await press().catch((error) => error);
      if (probe instanceof Error) {
        console.log(`${name.padEnd(27)} not measured: ${probe.message}`);
        continue;
      }
      const r = await measure(name, press, args.presses, args.warmup);
      console.log(`${r.name.padEnd(27)} ${r.median.toFixed(3).padStart(9)} ${r.p99.toFixed(3).padStart(8)}   ${r.encoding}`);
    }
    agent.destroy();
    freshConnections.destroy();
  } finally {
    for (const child of children.reverse())
      await stopChild(child);
    rmSync(work, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
