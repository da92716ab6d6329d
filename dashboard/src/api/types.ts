// Shapes of the program's HTTP API as the dashboard reads them. Every answer
// is an action result: `ok` and `message` first, operation keys after them.

export interface ActionResult {
  ok?: boolean;
  message?: string;
  [key: string]: unknown;
}

export const PLATFORMS = ['facebook', 'youtube', 'youtube2', 'tiktok', 'instagram'] as const;
export type Platform = (typeof PLATFORMS)[number];

export const PLATFORM_LABELS: Record<Platform, string> = {
  facebook: 'Facebook',
  youtube: 'YouTube',
  youtube2: 'Guest YouTube',
  tiktok: 'TikTok',
  instagram: 'Instagram',
};

export const THEMES = [
  'dark',
  'plum',
  'light',
  'ocean',
  'aurora',
  'forest',
  'system',
  'violet',
  'daylight',
  'graphite',
  'midnight',
] as const;
export type Theme = (typeof THEMES)[number];
export const SCALES = [0.9, 1.0, 1.1, 1.25] as const;

export interface Appearance {
  theme: string;
  compact: boolean;
  show_log: boolean;
  scale: number;
  close_to_tray: boolean;
  start_with_windows: boolean;
}

/** The fields of a profile record the dashboard edits. */
export interface ProfileFields {
  title_template: string;
  description: string;
  speaker_prefix: string;
  speaker_name: string;
  ccli_license: string;
  streaming_license: string;
  youtube_thumbnail_path: string;
  facebook_enabled: boolean;
  youtube_enabled: boolean;
  facebook_url: string;
  youtube_url: string;
  vmix_enabled: boolean;
  vmix_api_url: string;
  auto_push_vmix_destinations: boolean;
  facebook_vmix_destination: number;
  youtube_vmix_destination: number;
  tiktok_enabled: boolean;
  instagram_enabled: boolean;
  tiktok_vmix_destination: number;
  instagram_vmix_destination: number;
  tiktok_stream_server_url: string;
  instagram_stream_server_url: string;
  youtube2_enabled: boolean;
  youtube2_vmix_destination: number;
  youtube2_stream_server_url: string;
  facebook_stream_server_url: string;
  youtube_stream_server_url: string;
  stream_preset: string;
  stream_encode_size: string;
  stream_video_bitrate_kbps: number;
  stream_audio_bitrate_kbps: number;
  youtube_broadcast_id: string;
  youtube_auto_select_broadcast: boolean;
  facebook_auto_go_live: boolean;
  facebook_use_custom_metadata: boolean;
  facebook_title_template: string;
  facebook_description: string;
}
export type ProfileKey = keyof ProfileFields;

export interface ClientStatus {
  connected?: boolean;
  configured?: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface LiveStatus {
  vmix_connected: boolean;
  vmix_streaming: boolean;
  vmix_recording: boolean;
  vmix_error: string | null;
  vmix_active: boolean;
  obs_active: boolean;
  encoder_connected: boolean;
  encoder_streaming: boolean;
  encoder_recording: boolean;
  encoder_error: string | null;
  companion_api_running: boolean;
  live_workflow_running?: boolean;
  resolved_title: string;
}

/** One platform in a live check round. */
export interface LiveCheckPlatform {
  platform: string;
  state: 'receiving' | 'sending' | 'not sent' | 'stalled' | 'not receiving' | 'unknown';
  encoder: 'streaming' | 'not streaming' | 'not sent' | 'unknown';
  receiving: 'yes' | 'no' | 'unknown';
  health: string;
  detail: string;
}

export type LiveOverall = 'Live' | 'Partly live' | 'Not live' | 'Checking' | 'Stopped';

/** The last live check round, from memory; null until one has run. */
export interface LiveCheck {
  ok: boolean;
  overall?: LiveOverall;
  message: string;
  platforms: LiveCheckPlatform[];
  checked_at: string | null;
  /** The time as the log writes it. */
  checked_at_local?: string | null;
  running: boolean;
  /** After STOP LIVE: the last round's sentence, and when it stopped. */
  last_message?: string;
  stopped_at_local?: string;
}

export interface LauncherState {
  state?: string;
  text?: string;
  disabled?: boolean;
  preset_path?: string;
  runs_here?: boolean; // false: vMix is another computer on the network
  [key: string]: unknown;
}

export interface VMixSettings {
  preset_path?: string; // the church preset as a path on the vMix computer
  runs_here?: boolean;
}

export interface UiState extends ProfileFields {
  ok: boolean;
  profile_names: string[];
  active_profile: string;
  speaker_prefix_options: string[];
  stream_preset_names: string[];
  facebook_effective_title: string;
  facebook_effective_description: string;
  facebook_preview_title: string;
  facebook_preview_description: string;
  youtube_oauth: ClientStatus;
  youtube2_oauth: ClientStatus;
  facebook_oauth: ClientStatus;
  appearance: Appearance;
  facebook_browser_assist: ClientStatus;
  instagram: ClientStatus;
  tiktok: ClientStatus;
  facebook_stream_credentials_saved: boolean;
  tiktok_stream_credentials_saved: boolean;
  instagram_stream_credentials_saved: boolean;
  youtube_stream_credentials_saved: boolean;
  youtube2_stream_credentials_saved: boolean;
  companion_api_running: boolean;
  machine_id: string;
  client_name: string;
  central_server?: CentralServerStatus;
  network: { available: boolean; upload_mbps: number; download_mbps: number };
  vmix_button: LauncherState;
  live_status: LiveStatus;
  encoder_label: string;
  live_check: LiveCheck | null;
  obs: {
    enabled: boolean;
    main_platform: string;
    installed: boolean;
    websocket_enabled: boolean;
    aitum_installed: boolean;
  };
}

/** The remote-control channel to the central server, as the program sums it up. */
export interface CentralServerStatus {
  state: 'off' | 'connecting' | 'connected' | 'unreachable';
  since: string;
  reason: string;
  server: string;
  text: string;
}

export interface LogEntry {
  time: string;
  text: string;
}

export interface PreflightItem {
  id: string;
  label: string;
  status: 'ok' | 'warn' | 'fail';
  detail: string;
}

export interface PreflightReport extends ActionResult {
  ready: boolean;
  warnings: boolean;
  items: PreflightItem[];
}

export interface UpdateStatus extends ActionResult {
  state: string;
  current_version: string;
  available_version: string | null;
}

export interface ObsSettings {
  enabled?: boolean;
  host?: string;
  port?: number;
  main_platform?: string;
  [key: string]: unknown;
}

export interface ObsStatus {
  [key: string]: unknown;
}
