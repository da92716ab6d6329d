// The dashboard's one store: the last dashboard state, the recent log, the
// last action's sentence and which action is running. Views subscribe with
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
// may carry the old values and is dropped.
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

let pollTimer: ReturnType<typeof setTimeout> | undefined;
export function startPolling(intervalMs = 1000): void {
  const tick = async () => {
    await pollOnce();
    pollTimer = setTimeout(tick, intervalMs);
  };
  if (pollTimer === undefined) void tick();
}

export function refreshSoon(): void {
  markWrite();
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
