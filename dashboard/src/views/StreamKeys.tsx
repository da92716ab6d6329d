// Stream keys: a key goes in through a password field and is never shown
// back; the page only learns whether one is saved.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { PLATFORM_LABELS, PLATFORMS, type Platform, type UiState } from '../api/types';
import { ActionButton, Panel } from '../lib/forms';
import { runAction, useStore } from '../lib/store';

function savedFlag(ui: UiState, platform: Platform): boolean {
  return ui[`${platform}_stream_credentials_saved` as keyof UiState] === true;
}

function KeyRow(props: { platform: Platform }) {
  const { ui, busy } = useStore();
  const [key, setKey] = useState('');
  const p = props.platform;
  const label = PLATFORM_LABELS[p];
  const saved = ui ? savedFlag(ui, p) : false;
  const id = `key-${p}`;
  const submit = async (event: Event) => {
    event.preventDefault();
    const value = key.trim();
    if (!value) return;
    // The field is emptied before the answer comes, so the key never stays in the page.
    setKey('');
    await runAction(`key-set-${p}`, () => api.setStreamKey(p, value));
  };
  return (
    <form class="key-row" onSubmit={submit} autocomplete="off">
      <label for={id}>{label} stream key</label>
      <input
        id={id}
        type="password"
        autocomplete="new-password"
        spellcheck={false}
        value={key}
        placeholder={saved ? 'Enter a new key to replace it' : 'Paste the stream key'}
        onInput={(event) => setKey((event.currentTarget as HTMLInputElement).value)}
      />
      <span class={`pill ${saved ? 'on' : 'off'}`} data-testid={`key-state-${p}`}>
        {saved ? 'saved' : 'not saved'}
      </span>
      <button type="submit" class="btn primary" disabled={busy !== null || !key.trim()}>
        Save key
      </button>
      <button
        type="button"
        class="btn plain"
        disabled={busy !== null || !saved}
        onClick={() => void runAction(`key-clear-${p}`, () => api.clearStreamKey(p))}
      >
        Clear
      </button>
    </form>
  );
}

export function StreamKeys() {
  return (
    <Panel title="Stream keys" id="stream-keys">
      <p class="hint">
        Keys are kept in the system's credential store for the active profile and are never shown
        again.
      </p>
      {PLATFORMS.map((platform) => (
        <KeyRow platform={platform} />
      ))}
      <div class="actions">
        <ActionButton
          action="pull-youtube-key"
          label="Fetch the YouTube key from the signed-in channel"
          call={api.pullYoutubeStreamKey}
        />
        <ActionButton action="push-encoder" label="Push destinations to the encoder" call={() => api.encoder('push-destinations')} />
      </div>
    </Panel>
  );
}
