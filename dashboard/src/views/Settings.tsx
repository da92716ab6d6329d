// Appearance (applied at once and kept), updates and the problem report.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import { SCALES, THEMES, type Appearance, type UpdateStatus } from '../api/types';
import { ActionButton, Panel } from '../lib/forms';
import { applyAppearance } from '../lib/theme';
import { patchUi, runAction, showResult, useStore } from '../lib/store';

const THEME_NAMES: Record<string, string> = {
  dark: 'Dark',
  plum: 'Plum',
  light: 'Light',
  ocean: 'Ocean',
  aurora: 'Aurora',
  forest: 'Forest',
  system: 'Follow the system',
  violet: 'Violet',
  daylight: 'Daylight',
  graphite: 'Graphite',
  midnight: 'Midnight',
};

async function saveAppearance(values: Partial<Appearance>) {
  const result = await api.setAppearance(values);
  showResult('appearance', result);
  if (result.ok !== false && result.appearance) {
    applyAppearance(result.appearance);
    patchUi({ appearance: result.appearance });
  }
}

function AppearancePanel() {
  const { ui } = useStore();
  const a = ui?.appearance;
  if (!a) return null;
  const flag = (key: 'compact' | 'show_log' | 'close_to_tray' | 'start_with_windows', label: string) => (
    <div class="check">
      <input
        id={`ap-${key}`}
        type="checkbox"
        checked={a[key] === true}
        onChange={(e) => void saveAppearance({ [key]: (e.currentTarget as HTMLInputElement).checked })}
      />
      <label for={`ap-${key}`}>{label}</label>
    </div>
  );
  return (
    <Panel title="Appearance" id="appearance">
      <div class="row">
        <div class="field">
          <label for="ap-theme">Theme</label>
          <select id="ap-theme" value={a.theme} onChange={(e) => void saveAppearance({ theme: (e.currentTarget as HTMLSelectElement).value })}>
            {THEMES.map((t) => (
              <option value={t}>{THEME_NAMES[t]}</option>
            ))}
          </select>
        </div>
        <div class="field">
          <label for="ap-scale">Text size</label>
          <select
            id="ap-scale"
            value={String(a.scale)}
            onChange={(e) => void saveAppearance({ scale: Number((e.currentTarget as HTMLSelectElement).value) })}
          >
            {SCALES.map((s) => (
              <option value={String(s)}>{`${Math.round(s * 100)} %`}</option>
            ))}
          </select>
        </div>
      </div>
      {flag('compact', 'Compact layout')}
      {flag('show_log', 'Show the log')}
      {flag('close_to_tray', 'Closing the window keeps the program in the tray')}
      {flag('start_with_windows', 'Start at log-on')}
    </Panel>
  );
}

function Updates() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => void api.updateStatus().then(setStatus), []);
  return (
    <Panel title="Updates" id="updates">
      <p data-testid="update-status">
        {status?.current_version ? `Version ${status.current_version}. ` : ''}
        {status?.available_version ? `Version ${status.available_version} is available. ` : ''}
        {status?.message ?? ''}
      </p>
      <div class="actions">
        <ActionButton action="update-check" label="Check for updates" call={api.checkUpdate} after={(r) => setStatus(r as UpdateStatus)} />
        <ActionButton
          action="update-install"
          label="Install the update"
          kind="primary"
          disabled={!status?.available_version}
          call={api.installUpdate}
          after={() => void api.updateStatus().then(setStatus)}
        />
      </div>
    </Panel>
  );
}

function ReportProblem() {
  const [description, setDescription] = useState('');
  const [contact, setContact] = useState('');
  const { busy } = useStore();
  return (
    <Panel title="Report a problem" id="report">
      <form
        onSubmit={async (e) => {
          e.preventDefault();
          const result = await runAction('report-bug', () => api.reportBug(description, contact));
          if (result && result.ok !== false) setDescription('');
        }}
      >
        <div class="field">
          <label for="bug-description">What went wrong?</label>
          <textarea id="bug-description" rows={4} value={description} onInput={(e) => setDescription((e.currentTarget as HTMLTextAreaElement).value)} />
        </div>
        <div class="field">
          <label for="bug-contact">How can we reach you? (optional)</label>
          <input id="bug-contact" type="text" value={contact} onInput={(e) => setContact((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <button type="submit" class="btn primary" disabled={busy !== null || !description.trim()}>
          Send report
        </button>
      </form>
    </Panel>
  );
}

// A state, not a log line per retry: "Central server: not reachable since 10:42".
function CentralServer() {
  const { ui } = useStore();
  const central = ui?.central_server;
  if (!central) return null;
  return (
    <p class="small" data-testid="central-server" data-state={central.state}>
      {central.text}
      {central.reason ? <span class="muted">{` (${central.reason})`}</span> : null}
    </p>
  );
}

export function Settings() {
  const { ui } = useStore();
  return (
    <div class="stack">
      <AppearancePanel />
      <Updates />
      <ReportProblem />
      <CentralServer />
      {ui ? (
        <p class="muted small">
          Machine ID {ui.machine_id}
        </p>
      ) : null}
      <ActionButton action="push-metadata" label="Push title and description to every platform" call={api.pushPlatformMetadata} />
    </div>
  );
}
