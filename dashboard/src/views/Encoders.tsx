// vMix and OBS Studio (with Aitum Multistream): state, commands and the OBS settings.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ObsSettings, ObsStatus } from '../api/types';
import { ActionButton, Panel, StatePill } from '../lib/forms';
import { useStore } from '../lib/store';

function VMix() {
  const { ui } = useStore();
  const live = ui?.live_status;
  const button = ui?.vmix_button;
  return (
    <Panel title="vMix" id="vmix">
      <p>
        <StatePill on={live?.vmix_connected === true} onText="connected" offText="not connected" bad />{' '}
        <StatePill on={live?.vmix_streaming === true} onText="streaming" offText="not streaming" />{' '}
        <StatePill on={live?.vmix_recording === true} onText="recording" offText="not recording" />
      </p>
      {live?.vmix_error ? <p class="error-text">{live.vmix_error}</p> : null}
      <div class="actions">
        <ActionButton
          action="vmix-run"
          label={button?.text ? String(button.text) : 'Run vMix'}
          kind="primary"
          call={() => api.vmix('run')}
        />
        <ActionButton action="vmix-push" label="Push destinations" call={() => api.vmix('push-destinations')} />
        <ActionButton action="vmix-start-stream" label="Start streaming" call={() => api.vmix('start-stream')} />
        <ActionButton action="vmix-stop-stream" label="Stop streaming" call={() => api.vmix('stop-stream')} />
        <ActionButton action="vmix-start-rec" label="Start recording" call={() => api.vmix('start-recording')} />
        <ActionButton action="vmix-stop-rec" label="Stop recording" call={() => api.vmix('stop-recording')} />
      </div>
      {button?.runs_here === false ? <VMixComputerPreset /> : null}
    </Panel>
  );
}

// vMix runs on another computer: the church preset is a path there, which
// only the operator can tell.
function VMixComputerPreset() {
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    void api.vmixSettings().then((settings) => setPath(String(settings.preset_path ?? '')));
  }, []);
  if (path === null) return null;
  return (
    <form class="row" autocomplete="off" onSubmit={(e) => e.preventDefault()}>
      <p class="hint">vMix runs on another computer: start it there. Run vMix loads this preset into it.</p>
      <div class="field">
        <label for="vmix-preset-path">Church preset on the vMix computer</label>
        <input
          id="vmix-preset-path"
          type="text"
          spellcheck={false}
          value={path}
          onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
        />
      </div>
      <ActionButton
        action="vmix-settings-save"
        label="Save vMix preset"
        kind="primary"
        call={async () => {
          const result = await api.setVmixSettings({ preset_path: path });
          if (result.ok && typeof result.vmix?.preset_path === 'string') setPath(result.vmix.preset_path);
          return result;
        }}
      />
    </form>
  );
}

function Obs() {
  const { busy } = useStore();
  const [status, setStatus] = useState<ObsStatus | null>(null);
  const [settings, setSettings] = useState<ObsSettings | null>(null);
  const [watch, setWatch] = useState<{ waiting_for_obs?: boolean; message?: string } | null>(null);
  const reload = async () => {
    const [s, o, w] = await Promise.all([api.obsStatus(), api.obsSettings(), api.aitumWatch()]);
    setStatus(s);
    setSettings(o);
    setWatch(w);
  };
  useEffect(() => {
    void reload();
    const timer = setInterval(() => {
      void api.obsStatus().then(setStatus);
      void api.aitumWatch().then(setWatch);
    }, 3000);
    return () => clearInterval(timer);
  }, []);
  const aitum = (status?.aitum ?? {}) as Record<string, unknown>;
  return (
    <Panel title="OBS Studio" id="obs">
      <p>
        <StatePill on={status?.connected === true} onText="connected" offText="not connected" bad />{' '}
        <StatePill on={status?.streaming === true} onText="streaming" offText="not streaming" />{' '}
        <StatePill on={status?.recording === true} onText="recording" offText="not recording" />
      </p>
      {typeof status?.message === 'string' ? <p class="muted">{status.message}</p> : null}
      {settings ? (
        <form
          class="row"
          autocomplete="off"
          onSubmit={(e) => e.preventDefault()}
        >
          <div class="check">
            <input
              id="obs-enabled"
              type="checkbox"
              checked={settings.enabled === true}
              disabled={busy !== null}
              onChange={(e) => setSettings({ ...settings, enabled: (e.currentTarget as HTMLInputElement).checked })}
            />
            <label for="obs-enabled">Use OBS Studio</label>
          </div>
          <div class="field">
            <label for="obs-host">OBS host</label>
            <input
              id="obs-host"
              type="text"
              value={String(settings.host ?? '')}
              onInput={(e) => setSettings({ ...settings, host: (e.currentTarget as HTMLInputElement).value })}
            />
          </div>
          <div class="field">
            <label for="obs-main">Platform in OBS's own stream</label>
            <select
              id="obs-main"
              value={String(settings.main_platform ?? 'youtube')}
              onChange={(e) => setSettings({ ...settings, main_platform: (e.currentTarget as HTMLSelectElement).value })}
            >
              <option value="youtube">YouTube</option>
              <option value="facebook">Facebook</option>
            </select>
          </div>
          <div class="check">
            <input
              id="obs-auto-push"
              type="checkbox"
              checked={settings.auto_push_destinations !== false}
              onChange={(e) =>
                setSettings({ ...settings, auto_push_destinations: (e.currentTarget as HTMLInputElement).checked })
              }
            />
            <label for="obs-auto-push">Write keys into OBS</label>
          </div>
          <ActionButton
            action="obs-save"
            label="Save OBS settings"
            kind="primary"
            call={async () => {
              const result = await api.setObsSettings({
                enabled: settings.enabled === true,
                host: settings.host,
                main_platform: settings.main_platform,
                auto_push_destinations: settings.auto_push_destinations !== false,
              });
              void reload();
              return result;
            }}
          />
        </form>
      ) : null}
      <div class="actions">
        <ActionButton action="obs-push" label="Push destinations" call={() => api.obs('push-destinations')} />
        <ActionButton action="obs-close-push" label="Close OBS, push and reopen" call={() => api.obsCloseAndPush(true)} />
        <ActionButton action="obs-start-stream" label="Start streaming" call={() => api.obs('start-stream')} />
        <ActionButton action="obs-stop-stream" label="Stop streaming" call={() => api.obs('stop-stream')} />
        <ActionButton action="obs-start-rec" label="Start recording" call={() => api.obs('start-recording')} />
        <ActionButton action="obs-stop-rec" label="Stop recording" call={() => api.obs('stop-recording')} />
      </div>
      <h3>Aitum Multistream</h3>
      <p>
        <StatePill on={aitum.installed === true} onText="installed" offText="not installed" />{' '}
        {watch?.waiting_for_obs === true ? <span class="pill rec">waiting for OBS to close</span> : null}{' '}
        <span class="muted" data-testid="aitum-watch">
          {typeof watch?.message === 'string' ? watch.message : ''}
        </span>
      </p>
      {watch?.waiting_for_obs === true ? (
        <ActionButton
          action="aitum-cancel"
          label="Stop waiting for OBS"
          call={api.cancelAitumWatch}
          after={() => void api.aitumWatch().then(setWatch)}
        />
      ) : null}
    </Panel>
  );
}

export function Encoders() {
  return (
    <div class="stack">
      <VMix />
      <Obs />
    </div>
  );
}
