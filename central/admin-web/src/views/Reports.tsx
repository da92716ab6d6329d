import { useEffect, useState } from 'preact/hooks';
import { useLatest } from '../latest';
import { get, part, post } from '../api';
import { stationName, when } from '../format';
import type { Report, ReportSummary, Station } from '../types';

export function Reports({ stations, changed }: { stations: Map<string, Station>; changed: number }) {
  const [reports, setReports] = useState<ReportSummary[] | null>(null);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<Report | null>(null);

  const latest = useLatest();
  async function load() {
    const current = latest();
    const answer = await get('reports');
    if (!current()) return;
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setReports(answer.reports as ReportSummary[]);
  }
  useEffect(() => void load(), [changed]);

  async function read(id: number) {
    const answer = await get(`reports/${part(id)}`);
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setOpen(answer.report as Report);
  }

  async function mark(id: number, done: boolean) {
    const answer = await post(`reports/${part(id)}`, { done });
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    if (open?.id === id) setOpen({ ...open, done });
    await load();
  }

  const waiting = reports?.filter((r) => !r.done).length ?? 0;
  return (
    <section aria-labelledby="reports-heading">
      <h2 id="reports-heading">Problem reports</h2>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {reports && <p data-testid="reports-count">{reports.length === 0 ? 'No reports yet.' : `${waiting} of ${reports.length} not done`}</p>}
      {reports && reports.length > 0 && (
        <div class="table-wrap">
          <table data-testid="reports">
            <thead>
              <tr>
                <th scope="col">Received</th>
                <th scope="col">Station</th>
                <th scope="col">Version</th>
                <th scope="col">Description</th>
                <th scope="col">Status</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {reports.map((r) => (
                <tr key={r.id} data-report={r.id} class={r.done ? 'done' : undefined}>
                  <td>{when(r.receivedAt)}</td>
                  <td>{r.owner || stationName(stations.get(r.machineId), r.machineId)}</td>
                  <td>{r.appVersion || '—'}</td>
                  <td class="description">{r.description || '(no description)'}</td>
                  <td data-field="done">{r.done ? 'Done' : 'Open'}</td>
                  <td class="actions">
                    <button type="button" onClick={() => read(r.id)} aria-label={`Read report ${r.id}`}>
                      Read
                    </button>
                    <button type="button" class="quiet" onClick={() => mark(r.id, !r.done)} aria-label={`${r.done ? 'Reopen' : 'Mark done'} report ${r.id}`}>
                      {r.done ? 'Reopen' : 'Mark done'}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {open && <ReportView report={open} stations={stations} onMark={mark} onClose={() => setOpen(null)} />}
    </section>
  );
}

function ReportView({
  report,
  stations,
  onMark,
  onClose,
}: {
  report: Report;
  stations: Map<string, Station>;
  onMark: (id: number, done: boolean) => void;
  onClose: () => void;
}) {
  const body = report.body && typeof report.body === 'object' ? (report.body as Record<string, unknown>) : {};
  const description = typeof body.description === 'string' ? body.description : '';
  const rest = Object.fromEntries(Object.entries(body).filter(([k]) => k !== 'description'));
  return (
    <article class="report" aria-labelledby="report-heading" data-testid="report">
      <h3 id="report-heading" tabIndex={-1} ref={(el) => el?.focus()}>
        Report {report.id} from {stationName(stations.get(report.machineId), report.machineId)}
      </h3>
      <p class="muted">
        Received {when(report.receivedAt)} · {report.done ? 'Done' : 'Open'}
      </p>
      <h4>Description</h4>
      <p class="prewrap" data-field="description">
        {description || '(no description)'}
      </p>
      <h4>Everything the station sent</h4>
      <pre data-field="body">{JSON.stringify(rest, null, 2)}</pre>
      <div class="row">
        <button type="button" onClick={() => onMark(report.id, !report.done)}>
          {report.done ? 'Reopen' : 'Mark done'}
        </button>
        <button type="button" class="quiet" onClick={onClose}>
          Close
        </button>
      </div>
    </article>
  );
}
