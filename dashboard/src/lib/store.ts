// The dashboard's one store: the last dashboard state, the recent log, the
// last action's sentence and which action is running, kept current by the
// program's event stream. Views subscribe with
// useStore(); everything else goes through the functions below.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ActionResult, LogEntry, ProfileFields, UiState } from '../api/types';

export interface LastResult {
  ok: boolean;
  message: string;
  action: string;
}

export interface StoreState {
  ui: UiState | null;
  reachable: boolean;
  logs: LogEntry[];
  last: LastResult | null;
  busy: string | null;
}

let current: StoreState = { ui: null, reachable: true, logs: [], last: null, busy: null };
const listeners = new Set<() => void>();
// Bumped by every write: a poll that was under way when something changed
// may carry the old values and is dropped. (The stream's states come in
// order; the last one is the program's.)
let generation = 0;

export function getStore(): StoreState {
  return current;
}

function update(patch: Partial<StoreState>): void {
  current = { ...current, ...patch };
  for (const listener of listeners) listener();
}

export function useStore(): StoreState {
  const [, setTick] = useState(0);
  useEffect(() => {
    const listener = () => setTick((tick) => tick + 1);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
  return current;
}

export function markWrite(): void {
  generation += 1;
}

/** Puts values the program has just accepted into the shown state at once. */
export function patchUi(values: Partial<UiState>): void {
  if (current.ui) update({ ui: { ...current.ui, ...values } });
}

let pollInFlight = false;
export async function pollOnce(): Promise<void> {
  if (pollInFlight) return;
  pollInFlight = true;
  const started = generation;
  try {
    const [state, logs] = await Promise.all([api.uiState(), api.logs()]);
    if (started !== generation) return;
    if (state.status === 200 && state.body.ok !== false) {
      update({ ui: state.body as UiState, reachable: true });
    } else {
      update({ reachable: state.status !== 0 });
    }
    if (Array.isArray(logs.logs)) update({ logs: logs.logs.slice(-200) });
  } finally {
    pollInFlight = false;
  }
}

// The program tells the page about every change over /events; the page
// polls only while that stream is down, and stops once it is back.
const POLL_MS = 1000;
// A stream the browser gave up on (an answer that was not a stream, such as
// 503 when too many are open) is opened again after this.
const REOPEN_MS = 5000;
const LOG_LINES = 200;

let pollTimer: ReturnType<typeof setTimeout> | undefined;
let polling = false;
function startPolling(): void {
  if (polling) return;
  polling = true;
  const tick = async () => {
    if (!polling) return;
    await pollOnce();
    if (polling) pollTimer = setTimeout(tick, POLL_MS);
  };
  void tick();
}

function stopPolling(): void {
  polling = false;
  if (pollTimer !== undefined) clearTimeout(pollTimer);
  pollTimer = undefined;
}

let stream: EventSource | null = null;
let streamLive = false;
// Lines told while the log is being read once after (re)connecting: the
// read may already hold some of them.
let pendingLines: LogEntry[] | null = null;

function sameLine(a: LogEntry, b: LogEntry): boolean {
  return a.time === b.time && a.text === b.text;
}

function appendLines(logs: LogEntry[], lines: LogEntry[]): LogEntry[] {
  // The longest run at the end of `logs` that `lines` begins with is there already.
  let overlap = Math.min(logs.length, lines.length);
  for (; overlap > 0; --overlap) {
    const tail = logs.slice(logs.length - overlap);
    if (tail.every((line, i) => sameLine(line, lines[i]))) break;
  }
  return [...logs, ...lines.slice(overlap)].slice(-LOG_LINES);
}

async function readLogOnce(): Promise<void> {
  pendingLines = [];
  const logs = await api.logs();
  const told = pendingLines ?? [];
  pendingLines = null;
  const base = Array.isArray(logs.logs) ? logs.logs.slice(-LOG_LINES) : current.logs;
  update({ logs: appendLines(base, told) });
}

function parse(data: string): unknown {
  try {
    return JSON.parse(data);
  } catch {
    return null;
  }
}

function openStream(): void {
  const source = new EventSource('/events');
  stream = source;
  source.addEventListener('state', (event) => {
    const state = parse((event as MessageEvent<string>).data) as UiState | null;
    if (!state || typeof state !== 'object' || state.ok === false) return;
    const first = !streamLive;
    streamLive = true;
    stopPolling();
    // A poll still under way carries an older state.
    generation += 1;
    update({ ui: state, reachable: true });
    // The stream tells only lines logged from now on.
    if (first) void readLogOnce();
  });
  source.addEventListener('network', (event) => {
    const network = parse((event as MessageEvent<string>).data);
    if (network && typeof network === 'object' && current.ui)
      update({ ui: { ...current.ui, network: network as UiState['network'] } });
  });
  source.addEventListener('log', (event) => {
    const line = parse((event as MessageEvent<string>).data) as LogEntry | null;
    if (!line || typeof line.text !== 'string') return;
    if (pendingLines) pendingLines.push(line);
    else update({ logs: appendLines(current.logs, [line]) });
  });
  source.onerror = () => {
    streamLive = false;
    startPolling();
    // The browser reconnects by itself unless it gave up on this stream.
    if (source.readyState === EventSource.CLOSED && stream === source) {
      stream = null;
      setTimeout(openStream, REOPEN_MS);
    }
  };
}

/** Keeps the shown state current: told by the program, polling only while it cannot tell. */
export function startUpdates(): void {
  if (stream || polling) return;
  if (typeof EventSource === 'undefined') {
    startPolling();
    return;
  }
  openStream();
}

export function refreshSoon(): void {
  markWrite();
  // The stream brings the change by itself.
  if (streamLive) return;
  // A new poll right away; the one under way (if any) is dropped.
  pollInFlight = false;
  void pollOnce();
}

let running: string | null = null;
/**
 * Runs one operator action: only one at a time (a second press while the
 * first is still answering sends nothing), its sentence shown when it ends.
 */
export async function runAction(
  action: string,
  call: () => Promise<ActionResult>,
): Promise<ActionResult | null> {
  if (running !== null) return null;
  running = action;
  update({ busy: action });
  let result: ActionResult;
  try {
    result = await call();
  } finally {
    running = null;
  }
  const message = typeof result.message === 'string' && result.message ? result.message : 'Done.';
  update({ busy: null, last: { ok: result.ok !== false, message, action } });
  refreshSoon();
  return result;
}

export function isBusy(): boolean {
  return running !== null;
}

export function showResult(action: string, result: ActionResult): void {
  const message = typeof result.message === 'string' && result.message ? result.message : 'Done.';
  update({ last: { ok: result.ok !== false, message, action } });
}

export type { ProfileFields };
