// Platform setup: YouTube (main and guest), Facebook with its browser
// assistant, TikTok and Instagram.
import { useState } from 'preact/hooks';
import { api } from '../api/client';
import type { ActionResult, ClientStatus } from '../api/types';
import { fieldValue, flush, setField, useDraft } from '../lib/draft';
import { ActionButton, Panel, StatePill } from '../lib/forms';
import { useStore } from '../lib/store';

function Input(props: {
  id: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  secret?: boolean;
  multiline?: boolean;
}) {
  return (
    <div class="field">
      <label for={props.id}>{props.label}</label>
      {props.multiline ? (
        <textarea id={props.id} value={props.value} rows={2} onInput={(e) => props.onInput((e.currentTarget as HTMLTextAreaElement).value)} />
      ) : (
        <input
          id={props.id}
          type={props.secret ? 'password' : 'text'}
          autocomplete={props.secret ? 'new-password' : 'off'}
          value={props.value}
          onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
        />
      )}
    </div>
  );
}

const FACTS: [string, string, string][] = [
  ['configured', 'app set up', 'app not set up'],
  ['needs_reconnect', 'needs a new sign-in', ''],
  ['page_id_saved', 'Page ID saved', 'no Page ID'],
  ['config_id_saved', 'login configuration saved', ''],
  ['dependencies_available', '', 'browser not available'],
  ['account_id_saved', 'account ID saved', ''],
];

function Facts(props: { status: ClientStatus | undefined; skip?: string }) {
  const s = props.status;
  if (!s) return null;
  const shown = FACTS.filter(([key]) => key !== props.skip && typeof s[key] === 'boolean')
    .map(([key, on, off]) => (s[key] ? on : off))
    .filter((text) => text !== '');
  const live = typeof s.last_live_video_id === 'string' && s.last_live_video_id ? `live video ${s.last_live_video_id}` : '';
  const all = live ? [...shown, live] : shown;
  return all.length ? <p class="hint">{all.join(' · ')}</p> : null;
}

function describe(status: ClientStatus | undefined): string {
  if (!status) return '';
  for (const key of ['channel_title', 'page_name', 'account', 'message']) {
    const value = status[key];
    if (typeof value === 'string' && value) return value;
  }
  return '';
}

function YouTube(props: { guest: boolean }) {
  useDraft();
  const { ui } = useStore();
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const status = props.guest ? ui?.youtube2_oauth : ui?.youtube_oauth;
  const name = props.guest ? 'Guest YouTube' : 'YouTube';
  const prefix = props.guest ? 'yt2' : 'yt';
  return (
    <Panel title={name} id={prefix}>
      <p>
        <StatePill on={status?.connected === true} onText="connected" offText="not connected" />{' '}
        <span class="muted">{describe(status)}</span>
      </p>
      <Facts status={status} />
      <div class="actions">
        <ActionButton action={`${prefix}-connect`} label={`Connect ${name}`} kind="primary" call={() => api.connectYoutube(props.guest)} />
        <ActionButton action={`${prefix}-disconnect`} label="Disconnect" call={() => api.disconnectYoutube(props.guest)} />
      </div>
      {props.guest ? null : (
        <form
          onSubmit={(e) => e.preventDefault()}
          autocomplete="off"
        >
          <div class="row">
            <Input id="yt-client-id" label="Google client ID" value={clientId} onInput={setClientId} />
            <Input id="yt-client-secret" label="Google client secret" value={clientSecret} onInput={setClientSecret} secret />
          </div>
          <p class="hint">Leave the client ID and secret empty to keep the saved ones.</p>
          <div class="check">
            <input
              id="yt-auto-select"
              type="checkbox"
              checked={fieldValue('youtube_auto_select_broadcast') !== false}
              onChange={(e) => setField('youtube_auto_select_broadcast', (e.currentTarget as HTMLInputElement).checked)}
            />
            <label for="yt-auto-select">Choose the broadcast automatically</label>
          </div>
          <Input
            id="yt-broadcast"
            label="Broadcast ID (used when automatic choice is off)"
            value={String(fieldValue('youtube_broadcast_id') ?? '')}
            onInput={(v) => setField('youtube_broadcast_id', v)}
          />
          <div class="actions">
            <ActionButton
              action="yt-save"
              label="Save YouTube setup"
              kind="primary"
              call={async () => {
                await flush();
                const result = await api.saveYoutubeSetup({
                  client_id: clientId,
                  client_secret: clientSecret,
                  youtube_broadcast_id: String(fieldValue('youtube_broadcast_id') ?? ''),
                  youtube_auto_select_broadcast: fieldValue('youtube_auto_select_broadcast') !== false,
                });
                if (result.ok !== false) {
                  setClientId('');
                  setClientSecret('');
                }
                return result;
              }}
            />
            <ActionButton action="yt-open" label="Open YouTube" call={api.openYoutube} />
          </div>
        </form>
      )}
    </Panel>
  );
}

function Facebook() {
  const { ui } = useStore();
  const [setup, setSetup] = useState({ app_id: '', app_secret: '', page_id: '', redirect_uri: '', config_id: '' });
  const [token, setToken] = useState('');
  const [tokenPage, setTokenPage] = useState('');
  const [report, setReport] = useState<{ ok: boolean; text: string } | null>(null);
  const oauth = ui?.facebook_oauth;
  const assist = ui?.facebook_browser_assist;
  const field = (key: keyof typeof setup) => (value: string) => setSetup({ ...setup, [key]: value });
  return (
    <Panel title="Facebook" id="facebook">
      <p>
        <StatePill on={oauth?.connected === true} onText="connected" offText="not connected" />{' '}
        <span class="muted">{describe(oauth)}</span>
      </p>
      <Facts status={oauth} />
      <div class="actions">
        <ActionButton action="fb-connect" label="Sign in with Facebook" kind="primary" call={api.connectFacebook} />
        <ActionButton action="fb-disconnect" label="Disconnect" call={api.disconnectFacebook} />
        <ActionButton action="fb-lookup" label="Look up Page ID" call={api.lookupFacebookPageId} />
        <ActionButton
          action="fb-test"
          label="Test connection"
          call={api.testFacebookConnection}
          after={(result) => setReport({ ok: result.ok !== false, text: String(result.message ?? '') })}
        />
        <ActionButton action="fb-open" label="Open Facebook" call={api.openFacebook} />
      </div>
      {report ? (
        <pre class={`report ${report.ok ? 'ok' : 'fail'}`} data-testid="facebook-test-report" tabIndex={0}>
          {report.text}
        </pre>
      ) : null}
      <details>
        <summary>App identity</summary>
        <form onSubmit={(e) => e.preventDefault()} autocomplete="off">
          <div class="row">
            <Input id="fb-app-id" label="App ID" value={setup.app_id} onInput={field('app_id')} />
            <Input id="fb-app-secret" label="App secret" value={setup.app_secret} onInput={field('app_secret')} secret />
          </div>
          <div class="row">
            <Input id="fb-page-id" label="Page ID" value={setup.page_id} onInput={field('page_id')} />
            <Input id="fb-config-id" label="Login configuration ID" value={setup.config_id} onInput={field('config_id')} />
          </div>
          <Input id="fb-redirect" label="Redirect URI" value={setup.redirect_uri} onInput={field('redirect_uri')} />
          <div class="actions">
            <ActionButton
              action="fb-save"
              label="Save Facebook setup"
              kind="primary"
              call={async () => {
                const result = await api.saveFacebookSetup(setup);
                if (result.ok !== false) setSetup({ ...setup, app_secret: '' });
                return result;
              }}
            />
            <ActionButton action="fb-clear-login" label="Clear login configuration" call={api.clearFacebookLoginConfig} />
          </div>
        </form>
      </details>
      <details>
        <summary>Page token</summary>
        <form onSubmit={(e) => e.preventDefault()} autocomplete="off">
          <div class="row">
            <Input id="fb-token" label="Page access token" value={token} onInput={setToken} secret />
            <Input id="fb-token-page" label="Page ID (optional)" value={tokenPage} onInput={setTokenPage} />
          </div>
          <ActionButton
            action="fb-token"
            label="Connect with this token"
            call={async () => {
              const value = token.trim();
              setToken('');
              return api.facebookPageToken(value, tokenPage.trim());
            }}
          />
        </form>
      </details>
      <h3>Live video</h3>
      <div class="actions">
        <ActionButton action="fb-create-live" label="Create live video" call={api.createFacebookLive} />
        <ActionButton action="fb-push" label="Push title and description" call={async () => { await flush(); return api.pushFacebookMetadata(); }} />
        <ActionButton action="fb-clear-live" label="Clear live video" call={api.clearFacebookLiveVideo} />
      </div>
      <h3>Browser assistant</h3>
      <p>
        <StatePill on={assist?.running === true} onText="running" offText="not running" />{' '}
        <span class="muted">{describe(assist)}</span>
      </p>
      <Facts status={assist} />
      <div class="actions">
        <ActionButton action="fb-browser-connect" label="Open the assistant" call={() => api.facebookBrowser('connect')} />
        <ActionButton action="fb-browser-details" label="Open details" call={() => api.facebookBrowser('open-metadata')} />
        <ActionButton action="fb-browser-push" label="Fill in title and description" call={() => api.facebookBrowser('push-metadata')} />
        <ActionButton action="fb-browser-go-live" label="Go Live on Facebook" kind="danger" call={() => api.facebookBrowser('go-live')} />
        <ActionButton action="fb-browser-diagnostics" label="Capture diagnostics" call={() => api.facebookBrowser('diagnostics')} />
      </div>
    </Panel>
  );
}

// One app-setup field of a simple platform: its key in the request, its
// label, and whether it is a secret (never shown back).
type SetupField = { key: string; label: string; secret?: boolean };

function SimplePlatform(props: {
  title: string;
  status: ClientStatus | undefined;
  url: string;
  fields: SetupField[];
  save: (values: Record<string, string>) => Promise<ActionResult>;
}) {
  const s = props.status;
  const id = props.title.toLowerCase();
  const empty = Object.fromEntries(props.fields.map((f) => [f.key, '']));
  const [values, setValues] = useState<Record<string, string>>(empty);
  return (
    <Panel title={props.title}>
      <p>
        <StatePill on={s?.configured === true} onText="app set up" offText="app not set up" />{' '}
        <span class="muted">{describe(s)}</span>
      </p>
      <Facts status={s} skip="configured" />
      <details>
        <summary>App setup</summary>
        <form onSubmit={(e) => e.preventDefault()} autocomplete="off">
          {props.fields.map((f) => (
            <Input
              key={f.key}
              id={`${id}-${f.key}`}
              label={f.label}
              value={values[f.key] ?? ''}
              onInput={(v) => setValues({ ...values, [f.key]: v })}
              secret={f.secret}
            />
          ))}
          <div class="actions">
            <ActionButton
              action={`${id}-save`}
              label={`Save ${props.title} setup`}
              kind="primary"
              call={async () => {
                const result = await props.save(values);
                // Secrets leave the page once they are saved.
                if (result.ok !== false)
                  setValues(Object.fromEntries(props.fields.map((f) => [f.key, f.secret ? '' : values[f.key] ?? ''])));
                return result;
              }}
            />
          </div>
        </form>
      </details>
      <p class="hint">
        Streams to {props.title} use the stream key and server URL set under Stream keys and
        Profile.
      </p>
      <ActionButton action={`open-${props.title}`} label={`Open ${props.title}`} call={() => api.openUrl(props.url)} />
    </Panel>
  );
}

export function Platforms() {
  const { ui } = useStore();
  return (
    <div class="stack">
      <YouTube guest={false} />
      <YouTube guest />
      <Facebook />
      <div class="row">
        <SimplePlatform
          title="TikTok"
          status={ui?.tiktok}
          url="https://www.tiktok.com/live"
          fields={[
            { key: 'client_key', label: 'Client key' },
            { key: 'client_secret', label: 'Client secret', secret: true },
          ]}
          save={(v) => api.saveTikTokSetup({ client_key: v.client_key ?? '', client_secret: v.client_secret ?? '' })}
        />
        <SimplePlatform
          title="Instagram"
          status={ui?.instagram}
          url="https://www.instagram.com/"
          fields={[
            { key: 'app_id', label: 'App ID' },
            { key: 'app_secret', label: 'App secret', secret: true },
            { key: 'account_id', label: 'Account ID' },
          ]}
          save={(v) =>
            api.saveInstagramSetup({ app_id: v.app_id ?? '', app_secret: v.app_secret ?? '', account_id: v.account_id ?? '' })
          }
        />
      </div>
    </div>
  );
}
