// Edits of the working copy. A changed field stays the operator's until the
// program has taken it: the poll never writes over a dirty field, and an
// apply that succeeded puts the values into the shown state straight away.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ProfileFields, ProfileKey } from '../api/types';
import { getStore, markWrite, patchUi, showResult } from './store';

type Values = Partial<ProfileFields>;
const dirty = new Map<ProfileKey, unknown>();
const listeners = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | undefined;
let applying: Promise<void> | null = null;
export const APPLY_DELAY_MS = 400;

function notify(): void {
  for (const listener of listeners) listener();
}

export function useDraft(): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const listener = () => setTick((tick) => tick + 1);
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  }, []);
}

export function fieldValue<K extends ProfileKey>(key: K): ProfileFields[K] | undefined {
  if (dirty.has(key)) return dirty.get(key) as ProfileFields[K];
  return getStore().ui?.[key];
}

export function isDirty(key?: ProfileKey): boolean {
  return key === undefined ? dirty.size > 0 : dirty.has(key);
}

export function setField<K extends ProfileKey>(key: K, value: ProfileFields[K]): void {
  dirty.set(key, value);
  markWrite();
  notify();
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(() => void flush(), APPLY_DELAY_MS);
}

/** Sends every dirty field to the working copy now. */
export async function flush(): Promise<void> {
  if (timer !== undefined) {
    clearTimeout(timer);
    timer = undefined;
  }
  if (applying) await applying;
  if (dirty.size === 0) return;
  const sent: Values = Object.fromEntries(dirty) as Values;
  markWrite();
  applying = (async () => {
    const result = await api.applyValues(sent);
    if (result.ok === false) {
      showResult('apply', result);
      return;
    }
    markWrite();
    patchUi(sent);
    for (const [key, value] of Object.entries(sent) as [ProfileKey, unknown][]) {
      if (dirty.get(key) === value) dirty.delete(key);
    }
    notify();
  })();
  try {
    await applying;
  } finally {
    applying = null;
  }
}

/** Saves the working copy (with any field not yet applied) to the profile. */
export async function saveProfile() {
  if (timer !== undefined) {
    clearTimeout(timer);
    timer = undefined;
  }
  if (applying) await applying;
  const sent: Values = Object.fromEntries(dirty) as Values;
  markWrite();
  const result = await api.saveProfile(sent);
  if (result.ok !== false) {
    markWrite();
    patchUi(sent);
    for (const [key, value] of Object.entries(sent) as [ProfileKey, unknown][]) {
      if (dirty.get(key) === value) dirty.delete(key);
    }
    notify();
  }
  return result;
}

/** Forgets edits that belonged to the profile being left. */
export function discardDrafts(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  dirty.clear();
  notify();
}
