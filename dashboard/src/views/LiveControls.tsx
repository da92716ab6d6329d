// The three workflow buttons, always in view, and the last action's sentence.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api/client';
import { flush } from '../lib/draft';
import { runAction, useStore } from '../lib/store';

const CONFIRM_WINDOW_MS = 6000;

export function LiveControls() {
  const { busy, last, ui } = useStore();
  const [confirmStop, setConfirmStop] = useState(false);
  const confirmTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(confirmTimer.current), []);

  // Unapplied edits go to the working copy before a workflow reads it.
  const workflow = (action: string, call: () => Promise<Record<string, unknown>>) => async () => {
    if (busy !== null) return;
    await flush();
    await runAction(action, call);
  };

  const stop = async () => {
    if (!confirmStop) {
      setConfirmStop(true);
      clearTimeout(confirmTimer.current);
      confirmTimer.current = setTimeout(() => setConfirmStop(false), CONFIRM_WINDOW_MS);
      return;
    }
    clearTimeout(confirmTimer.current);
    setConfirmStop(false);
    await workflow('stop-live', api.stopLive)();
  };

  const label = (action: string, idle: string, working: string) =>
    busy === action ? working : idle;

  return (
    <div class="workflow" role="group" aria-label="Workflow">
      <div class="workflow-buttons">
        <button
          type="button"
          class="btn big"
          disabled={busy !== null}
          aria-busy={busy === 'prepare' ? 'true' : 'false'}
          onClick={workflow('prepare', api.prepare)}
        >
          {label('prepare', 'Prepare', 'Preparing…')}
        </button>
        <button
          type="button"
          class="btn big go"
          disabled={busy !== null}
          aria-busy={busy === 'start-live' ? 'true' : 'false'}
          onClick={workflow('start-live', api.startLive)}
        >
          {label('start-live', 'START LIVE', 'Starting… (this can take up to 90 s)')}
        </button>
        <button
          type="button"
          class={`btn big stop ${confirmStop ? 'confirming' : ''}`}
          disabled={busy !== null}
          aria-busy={busy === 'stop-live' ? 'true' : 'false'}
          onClick={stop}
        >
          {busy === 'stop-live'
            ? 'Stopping…'
            : confirmStop
              ? 'Press again to STOP LIVE'
              : 'STOP LIVE'}
        </button>
      </div>
      <div class="workflow-info">
        <p class="title-preview">
          <span class="muted">Title: </span>
          <span data-testid="resolved-title">{ui?.live_status?.resolved_title ?? ''}</span>
        </p>
        <p
          class={`result ${last ? (last.ok ? 'ok' : 'fail') : ''}`}
          role="status"
          aria-live="polite"
          data-testid="last-result"
        >
          {last ? last.message : busy ? 'Working…' : ''}
        </p>
      </div>
    </div>
  );
}
