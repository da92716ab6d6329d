// The live check in the header: the program's one sentence on whether each
// platform really receives the stream, what each platform said, and one more
// round on demand. Nothing shows until a check has run.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { PLATFORM_LABELS, type LiveCheck as LiveCheckResult, type Platform } from '../api/types';
import { patchUi, refreshSoon, useStore } from '../lib/store';

const STATE_WORDS = { ok: 'OK', fail: 'Problem', running: 'Checking…' } as const;

function platformLabel(id: string): string {
  return PLATFORM_LABELS[id as Platform] ?? id;
}

function checkedAt(stamp: string | undefined): string {
  if (!stamp) return '';
  const when = new Date(stamp);
  return Number.isNaN(when.getTime()) ? '' : when.toLocaleTimeString();
}

function isResult(value: unknown): value is LiveCheckResult {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as LiveCheckResult).message === 'string'
  );
}

export function LiveCheck() {
  const { ui } = useStore();
  const [checking, setChecking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const check = isResult(ui?.live_check) ? ui!.live_check : null;
  if (!check) return null;

  // Busy only for this page's own round: a round the program runs by itself
  // after START LIVE leaves the control free.
  const running = checking || check.running === true;
  const state = running ? 'running' : check.ok ? 'ok' : 'fail';
  const platforms = Array.isArray(check.platforms) ? check.platforms : [];

  const again = async () => {
    if (checking) return;
    setChecking(true);
    setFailure(null);
    const result = await api.runLiveCheck();
    setChecking(false);
    // A round that ran answers with its result, also when it is not ok.
    if (isResult(result.live_check)) patchUi({ live_check: result.live_check });
    else setFailure(result.message || 'The live check did not run.');
    refreshSoon();
  };

  const time = checkedAt(check.checked_at);
  return (
    <section
      class={`live-check ${state}`}
      aria-label="Live check"
      data-testid="live-check"
      data-state={state}
    >
      <span class="live-check-state" data-testid="live-check-state">
        {STATE_WORDS[state]}
      </span>
      <p
        class="live-check-message"
        role="status"
        aria-live="polite"
        data-testid="live-check-message"
      >
        {check.message}
      </p>
      {time ? <span class="muted small">checked {time}</span> : null}
      <button
        type="button"
        class="btn"
        disabled={checking}
        aria-busy={checking ? 'true' : 'false'}
        data-testid="live-check-again"
        onClick={() => void again()}
      >
        {checking ? 'Checking…' : 'Check again'}
      </button>
      {failure ? (
        <p class="error-text live-check-failure" role="alert">
          {failure}
        </p>
      ) : null}
      {platforms.length > 0 ? (
        <details class="live-check-details">
          <summary>Each platform</summary>
          <table class="live-check-table" data-testid="live-check-platforms">
            <thead>
              <tr>
                <th scope="col">Platform</th>
                <th scope="col">Encoder</th>
                <th scope="col">Receiving</th>
                <th scope="col">Health</th>
                <th scope="col">Detail</th>
              </tr>
            </thead>
            <tbody>
              {platforms.map((entry) => (
                <tr data-platform={entry.platform}>
                  <th scope="row">{platformLabel(entry.platform)}</th>
                  <td class={entry.encoder === 'not streaming' ? 'bad' : ''}>{entry.encoder}</td>
                  <td
                    class={entry.receiving === 'no' ? 'bad' : entry.receiving === 'yes' ? 'good' : ''}
                  >
                    {entry.receiving}
                  </td>
                  <td>{entry.health || '—'}</td>
                  <td>{entry.detail}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      ) : null}
    </section>
  );
}
