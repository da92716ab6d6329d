// The readiness list: each check with its verdict and sentence.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { PreflightReport } from '../api/types';
import { Panel } from '../lib/forms';

const MARK = { ok: '✓', warn: '!', fail: '✗' } as const;

export function Preflight() {
  const [report, setReport] = useState<PreflightReport | null>(null);
  const [loading, setLoading] = useState(false);
  const run = async () => {
    setLoading(true);
    setReport(await api.preflight());
    setLoading(false);
  };
  useEffect(() => void run(), []);
  const verdict = !report
    ? ''
    : report.ok === false
      ? report.message ?? 'The checks could not run.'
      : !report.ready
        ? 'Not ready: fix the items marked ✗.'
        : report.warnings
          ? 'Ready, with warnings.'
          : 'Ready to go live.';
  return (
    <Panel title="Preflight" id="preflight">
      <p class={`verdict ${report?.ready ? (report.warnings ? 'warn' : 'ok') : 'fail'}`} data-testid="preflight-verdict">
        {loading && !report ? 'Checking…' : verdict}
      </p>
      <ul class="preflight" data-testid="preflight-items">
        {(report?.items ?? []).map((item) => (
          <li class={`item ${item.status}`} data-id={item.id}>
            <span class="mark" aria-label={item.status}>
              {MARK[item.status] ?? '?'}
            </span>
            <span class="label">{item.label}</span>
            <span class="detail">{item.detail}</span>
          </li>
        ))}
      </ul>
      <button type="button" class="btn primary" disabled={loading} onClick={() => void run()}>
        {loading ? 'Checking…' : 'Check again'}
      </button>
    </Panel>
  );
}
