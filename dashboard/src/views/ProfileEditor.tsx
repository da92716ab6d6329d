// The profile editor: today's title and text, speaker, licences, each
// platform's switch, server and destination, the preset, the thumbnail and
// Facebook's own title and description. Edits apply live; Save keeps them.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import { PLATFORM_LABELS, PLATFORMS, type Platform, type ProfileKey } from '../api/types';
import { fieldValue, flush, isDirty, saveProfile, setField, useDraft } from '../lib/draft';
import { ActionButton, FlagField, Panel, TextField } from '../lib/forms';
import { runAction, showResult, useStore } from '../lib/store';

const PLACEHOLDERS =
  '{date}, {short_date}, {num_date}, {time}, {name} (prefix and speaker), {prefix}, {ccli}, {streaming}';

export function ProfileEditor() {
  useDraft();
  const { ui } = useStore();
  if (!ui) return <p class="muted">Loading…</p>;
  return (
    <div class="stack">
      <Panel title="Today's stream" id="today">
        <TextField name="title_template" label="Title template" hint={`Placeholders: ${PLACEHOLDERS}`} />
        <p class="preview">
          <span class="muted">Preview: </span>
          <span data-testid="title-preview">{ui.live_status?.resolved_title ?? ''}</span>
          {isDirty('title_template') ? <span class="muted"> (updating…)</span> : null}
        </p>
        <TextField name="description" label="Description" multiline />
        <div class="row">
          <SpeakerPrefix options={ui.speaker_prefix_options ?? []} />
          <TextField name="speaker_name" label="Speaker name" />
        </div>
        <div class="row">
          <TextField name="ccli_license" label="CCLI licence number" />
          <TextField name="streaming_license" label="Streaming licence number" />
        </div>
        <SaveBar />
      </Panel>
      <Thumbnail />
      <Panel title="Platforms and destinations" id="destinations">
        <table class="platform-table">
          <thead>
            <tr>
              <th scope="col">Platform</th>
              <th scope="col">Stream server URL</th>
              {usesVmix() ? <th scope="col">vMix destination</th> : null}
            </tr>
          </thead>
          <tbody>
            {PLATFORMS.map((platform) => (
              <PlatformRow platform={platform} vmix={usesVmix()} />
            ))}
          </tbody>
        </table>
        <StreamPreset />
        <div class="row">
          <FlagField name="vmix_enabled" label="This profile produces in vMix (off: OBS Studio)" />
          <FlagField name="auto_push_vmix_destinations" label="Write destinations into vMix" />
        </div>
        <TextField name="vmix_api_url" label="vMix Web API address" />
        <div class="row">
          <TextField name="facebook_url" label="Facebook page to open" />
          <TextField name="youtube_url" label="YouTube page to open" />
        </div>
        <SaveBar />
      </Panel>
      <Panel title="Facebook title and description" id="facebook-text">
        <FlagField name="facebook_use_custom_metadata" label="Facebook gets its own title and description" />
        <TextField name="facebook_title_template" label="Facebook title template" />
        <TextField name="facebook_description" label="Facebook description" multiline />
        <FlagField name="facebook_auto_go_live" label="Press Facebook's Go Live during START LIVE" />
        <p class="preview">
          <span class="muted">Facebook title: </span>
          <span data-testid="facebook-preview-title">{ui.facebook_preview_title}</span>
        </p>
        <p class="preview pre">
          <span class="muted">Facebook description: </span>
          <span data-testid="facebook-preview-description">{ui.facebook_preview_description}</span>
        </p>
        <SaveBar />
      </Panel>
    </div>
  );
}

function SpeakerPrefix(props: { options: string[] }) {
  const value = String(fieldValue('speaker_prefix') ?? '');
  const options = props.options.includes(value) ? props.options : [...props.options, value];
  return (
    <div class="field">
      <label for="f-speaker_prefix">Speaker prefix</label>
      <select
        id="f-speaker_prefix"
        name="speaker_prefix"
        value={value}
        onChange={(event) => setField('speaker_prefix', (event.currentTarget as HTMLSelectElement).value)}
      >
        {options.map((option) => (
          <option value={option}>{option === '' ? '(none)' : option}</option>
        ))}
      </select>
    </div>
  );
}

function SaveBar() {
  return (
    <div class="actions">
      <ActionButton action="save-profile" label="Save profile" kind="primary" call={saveProfile} />
      {isDirty() ? <span class="muted">Changes are being applied…</span> : null}
    </div>
  );
}

// A profile that produces in OBS alone has no vMix destinations to choose.
function usesVmix(): boolean {
  return fieldValue('vmix_enabled') === true;
}

function PlatformRow(props: { platform: Platform; vmix: boolean }) {
  const p = props.platform;
  const label = PLATFORM_LABELS[p];
  const enabledKey = `${p}_enabled` as ProfileKey;
  const urlKey = `${p}_stream_server_url` as ProfileKey;
  return (
    <tr>
      <th scope="row">
        <label class="check">
          <input
            type="checkbox"
            name={enabledKey}
            checked={fieldValue(enabledKey) === true}
            onChange={(event) =>
              setField(enabledKey, (event.currentTarget as HTMLInputElement).checked as never)
            }
          />
          {label}
        </label>
      </th>
      <td>
        <input
          type="text"
          name={urlKey}
          aria-label={`${label} stream server URL`}
          value={String(fieldValue(urlKey) ?? '')}
          autocomplete="off"
          onInput={(event) => setField(urlKey, (event.currentTarget as HTMLInputElement).value as never)}
        />
      </td>
      {props.vmix ? <DestinationCell platform={p} /> : null}
    </tr>
  );
}

function DestinationCell(props: { platform: Platform }) {
  const p = props.platform;
  const label = PLATFORM_LABELS[p];
  const destKey = `${p}_vmix_destination` as ProfileKey;
  return (
    <td>
      <select
        name={destKey}
        aria-label={`${label} vMix destination`}
        value={String(fieldValue(destKey) ?? 1)}
        onChange={(event) =>
          setField(destKey, Number((event.currentTarget as HTMLSelectElement).value) as never)
        }
      >
        {[1, 2, 3, 4, 5].map((n) => (
          <option value={String(n)}>{n}</option>
        ))}
      </select>
    </td>
  );
}

function StreamPreset() {
  const { ui, busy } = useStore();
  if (!ui) return null;
  return (
    <div class="field">
      <label for="stream-preset">Stream preset</label>
      <select
        id="stream-preset"
        value={ui.stream_preset}
        disabled={busy !== null}
        onChange={async (event) => {
          const preset = (event.currentTarget as HTMLSelectElement).value;
          await flush();
          await runAction('stream-preset', () => api.setStreamPreset(preset));
        }}
      >
        {(ui.stream_preset_names ?? []).map((name) => (
          <option value={name}>{name}</option>
        ))}
      </select>
      <p class="hint">
        {ui.stream_encode_size} · video {ui.stream_video_bitrate_kbps} kbps · audio{' '}
        {ui.stream_audio_bitrate_kbps} kbps
      </p>
    </div>
  );
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function Thumbnail() {
  const { busy } = useStore();
  const [over, setOver] = useState(false);
  const [version, setVersion] = useState(0);
  const [broken, setBroken] = useState(false);
  const path = String(fieldValue('youtube_thumbnail_path') ?? '');

  const usePath = async (newPath: string) => {
    setField('youtube_thumbnail_path', newPath);
    await flush();
    setBroken(false);
    setVersion((v) => v + 1);
  };

  const onDrop = async (event: DragEvent) => {
    event.preventDefault();
    setOver(false);
    const file = event.dataTransfer?.files?.[0];
    if (!file) return;
    let data: string;
    try {
      data = await readAsDataUrl(file);
    } catch {
      showResult('thumbnail-drop', { ok: false, message: 'That file could not be read.' });
      return;
    }
    const result = await runAction('thumbnail-drop', () => api.dropThumbnail(file.name, data));
    if (result && result.ok !== false && typeof result.path === 'string') await usePath(result.path);
  };

  return (
    <Panel title="Thumbnail" id="thumbnail">
      <TextField name="youtube_thumbnail_path" label="Thumbnail file (JPEG or PNG, up to 2 MB)" />
      <div class="actions">
        <ActionButton
          action="browse-thumbnail"
          label="Browse…"
          call={api.browseThumbnail}
          after={(result) => {
            if (result.ok !== false && typeof result.path === 'string' && result.path)
              void usePath(result.path);
          }}
        />
        <ActionButton
          action="push-thumbnail"
          label="Push thumbnail to YouTube"
          call={async () => {
            await flush();
            return api.pushYoutubeThumbnail();
          }}
        />
      </div>
      <div
        class={`dropzone ${over ? 'over' : ''}`}
        data-testid="thumbnail-drop"
        aria-label="Drop a thumbnail image here"
        aria-disabled={busy !== null ? 'true' : 'false'}
        onDragOver={(event) => {
          event.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={onDrop}
      >
        {path && !broken ? (
          <img
            src={api.thumbnailPreviewUrl(version)}
            key={`${path}-${version}`}
            alt="Thumbnail preview"
            data-testid="thumbnail-preview"
            onError={() => setBroken(true)}
          />
        ) : (
          <span class="muted">{path ? 'The thumbnail cannot be shown.' : 'Drop a JPEG or PNG here'}</span>
        )}
      </div>
    </Panel>
  );
}

