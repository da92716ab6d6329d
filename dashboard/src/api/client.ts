// The one client of the program's HTTP API. Every call resolves with the
// action result, also for 4xx/5xx answers (they carry `ok` false and the
// sentence to show); a request that never got an answer resolves with a
// not-ok result of its own, so views never need try/catch.
import type {
  ActionResult,
  Appearance,
  LiveCheck,
  LogEntry,
  ObsSettings,
  ObsStatus,
  Platform,
  PreflightReport,
  ProfileFields,
  UiState,
  UpdateStatus,
  VMixSettings,
} from './types';

export interface Answer<T> {
  status: number;
  body: T & ActionResult;
}

const TIMEOUT_MS = 15000;
// START LIVE may wait 90 s for an encoder to start; sign-ins wait for the
// operator in the browser.
const LONG_TIMEOUT_MS = 300000;
// A live check round is bounded by its platforms' own time-outs.
const LIVE_CHECK_TIMEOUT_MS = 60000;

async function request<T = ActionResult>(
  method: 'GET' | 'POST',
  path: string,
  body?: unknown,
  timeoutMs = TIMEOUT_MS,
): Promise<Answer<T>> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const init: RequestInit = { method, signal: controller.signal, cache: 'no-store' };
    if (method === 'POST') {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body ?? {});
    }
    const response = await fetch(path, init);
    let parsed: unknown = null;
    try {
      parsed = await response.json();
    } catch {
      parsed = null;
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      const fallback: ActionResult = {
        ok: false,
        message: `The program answered ${response.status} without a result.`,
      };
      return { status: response.status, body: fallback as T & ActionResult };
    }
    const result = parsed as T & ActionResult;
    if (!response.ok && result.ok === undefined) result.ok = false;
    return { status: response.status, body: result };
  } catch (error) {
    const aborted = error instanceof DOMException && error.name === 'AbortError';
    const fallback: ActionResult = {
      ok: false,
      message: aborted
        ? 'The program did not answer in time.'
        : 'The program is not reachable. Is Orvane Beaconry running?',
    };
    return { status: 0, body: fallback as T & ActionResult };
  } finally {
    clearTimeout(timer);
  }
}

const get = <T = ActionResult>(path: string) => request<T>('GET', path).then((a) => a.body);
const post = <T = ActionResult>(path: string, body?: unknown, timeoutMs?: number) =>
  request<T>('POST', path, body, timeoutMs).then((a) => a.body);

export const api = {
  // dashboard state
  uiState: () => request<UiState>('GET', '/ui/state'),
  appearance: () => get<{ appearance: Appearance }>('/ui/appearance'),
  setAppearance: (values: Partial<Appearance>) =>
    post<{ appearance: Appearance }>('/ui/appearance', values),
  logs: () => get<{ logs: LogEntry[] }>('/ui/logs'),
  preflight: () => get<PreflightReport>('/ui/preflight'),
  status: () => get('/status'),

  // profiles and the working copy
  profiles: () => get('/profiles'),
  selectProfile: (name: string) => post('/profile/select', { name }),
  createProfile: (name: string) => post('/profile/new', { name }),
  applyValues: (values: Partial<ProfileFields>) => post('/ui/apply-values', values),
  saveProfile: (values: Partial<ProfileFields>) => post('/ui/save-profile', values),
  setStreamPreset: (preset: string) => post('/stream/preset', { preset }),
  setTitle: (title: string) => post('/title', { title }),

  // thumbnails
  browseThumbnail: () => post<{ path: string }>('/ui/browse-thumbnail', {}, LONG_TIMEOUT_MS),
  dropThumbnail: (name: string, data: string) =>
    post<{ path: string }>('/ui/thumbnail-drop', { name, data }),
  thumbnailPreviewUrl: (version: number) => `/ui/thumbnail-preview?v=${version}`,
  openUrl: (url: string) => post('/ui/open-url', { url }),

  // workflows
  prepare: () => post('/prepare', {}, LONG_TIMEOUT_MS),
  startLive: () => post('/start-live', {}, LONG_TIMEOUT_MS),
  stopLive: () => post('/stop-live', {}, LONG_TIMEOUT_MS),
  openFacebook: () => post('/open-facebook'),
  openYoutube: () => post('/open-youtube'),
  pushPlatformMetadata: () => post('/platform/push-metadata', {}, LONG_TIMEOUT_MS),
  // One round now: the program answers when its slowest platform did.
  runLiveCheck: () =>
    post<{ live_check?: LiveCheck | null }>('/live/check', {}, LIVE_CHECK_TIMEOUT_MS),

  // stream keys: the key goes in, never comes back
  setStreamKey: (platform: Platform, key: string) => post('/stream-key/set', { platform, key }),
  clearStreamKey: (platform: Platform) => post('/stream-key/clear', { platform }),
  pullYoutubeStreamKey: () => post('/youtube/stream-key/pull', {}, LONG_TIMEOUT_MS),

  // YouTube
  saveYoutubeSetup: (values: {
    client_id: string;
    client_secret: string;
    youtube_broadcast_id: string;
    youtube_auto_select_broadcast: boolean;
  }) => post('/youtube/save-setup', values),
  connectYoutube: (guest: boolean) =>
    post(guest ? '/youtube2/connect' : '/youtube/connect', {}, LONG_TIMEOUT_MS),
  disconnectYoutube: (guest: boolean) => post(guest ? '/youtube2/disconnect' : '/youtube/disconnect'),
  pushYoutubeThumbnail: () => post('/youtube/thumbnail/push', {}, LONG_TIMEOUT_MS),

  // Facebook
  saveFacebookSetup: (values: {
    app_id: string;
    app_secret: string;
    page_id: string;
    redirect_uri: string;
    config_id: string;
  }) => post('/facebook/save-setup', values),
  connectFacebook: () => post('/facebook/connect', {}, LONG_TIMEOUT_MS),
  disconnectFacebook: () => post('/facebook/disconnect'),
  facebookPageToken: (token: string, pageId: string) =>
    post('/facebook/page-token', { token, page_id: pageId }, LONG_TIMEOUT_MS),
  lookupFacebookPageId: () => post('/facebook/lookup-page-id', {}, LONG_TIMEOUT_MS),
  testFacebookConnection: () => post('/facebook/test-connection', {}, LONG_TIMEOUT_MS),
  clearFacebookLiveVideo: () => post('/facebook/clear-live-video'),
  clearFacebookLoginConfig: () => post('/facebook/clear-login-config'),
  createFacebookLive: () => post('/facebook/create-live', {}, LONG_TIMEOUT_MS),
  facebookMetadata: () => get('/facebook/metadata'),
  setFacebookMetadata: (values: { title?: string; description?: string; use_custom?: boolean }) =>
    post('/facebook/metadata', values),
  pushFacebookMetadata: () => post('/facebook/push-metadata', {}, LONG_TIMEOUT_MS),
  facebookBrowser: (
    action: 'connect' | 'push-metadata' | 'open-metadata' | 'go-live' | 'diagnostics',
  ) => post(`/facebook/browser/${action}`, {}, LONG_TIMEOUT_MS),
  saveTikTokSetup: (values: { client_key: string; client_secret: string }) =>
    post('/tiktok/save-setup', values),
  saveInstagramSetup: (values: { app_id: string; app_secret: string; account_id: string }) =>
    post('/instagram/save-setup', values),

  // encoders
  vmix: (
    command:
      | 'run'
      | 'start-stream'
      | 'stop-stream'
      | 'start-recording'
      | 'stop-recording'
      | 'push-destinations',
  ) => post(`/vmix/${command}`, {}, LONG_TIMEOUT_MS),
  obs: (
    command:
      | 'start-stream'
      | 'stop-stream'
      | 'start-recording'
      | 'stop-recording'
      | 'push-destinations',
  ) => post(`/obs/${command}`, {}, LONG_TIMEOUT_MS),
  vmixSettings: () => get<VMixSettings>('/vmix/settings'),
  setVmixSettings: (values: { preset_path: string }) =>
    post<{ vmix: VMixSettings }>('/vmix/settings', values),
  obsStatus: () => get<ObsStatus>('/obs/status'),
  obsSettings: () => get<ObsSettings>('/obs/settings'),
  setObsSettings: (values: ObsSettings) => post<{ obs: ObsSettings }>('/obs/settings', values),
  aitumWatch: () => get<{ waiting_for_obs: boolean; pending_outputs: string[] }>('/obs/aitum-watch'),
  cancelAitumWatch: () => post('/obs/aitum-watch/cancel'),
  obsCloseAndPush: (reopen: boolean) => post('/obs/close-and-push', { reopen }, LONG_TIMEOUT_MS),
  encoder: (command: 'push-destinations' | 'start-stream' | 'stop-stream') =>
    post(`/encoder/${command}`, {}, LONG_TIMEOUT_MS),

  // updates and problem reports
  updateStatus: () => get<UpdateStatus>('/ui/update/status'),
  checkUpdate: () => post<UpdateStatus>('/ui/update/check', {}, LONG_TIMEOUT_MS),
  installUpdate: () => post<UpdateStatus>('/ui/update/install', {}, LONG_TIMEOUT_MS),
  reportBug: (description: string, contact: string) =>
    post('/ui/report-bug', { description, contact }, LONG_TIMEOUT_MS),
};

export type Api = typeof api;
