// The shapes orvane-central's admin API answers with.
export interface Station {
  machineId: string;
  online: boolean;
  owner: string;
  hostname: string;
  appVersion: string;
  profile: string;
  title: string;
  group: string;
  tokenId: number;
  lastHeartbeat: string;
  firstSeen: string;
}

export type TargetState = 'sent' | 'offline' | 'queue-full' | 'done' | 'lost';

export interface CommandResult {
  ok?: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface Target {
  machineId: string;
  state: TargetState;
  result?: CommandResult | null;
}

export interface SentCommand {
  commandId: string;
  command: string;
  args?: Record<string, unknown> | null;
  createdAt?: string;
  targets: Target[];
  /** A command sent, by the page, to every target that answered ok. */
  then?: string;
  /** What became of `then`, once every target has answered. */
  thenNote?: string;
}

export interface ReportSummary {
  id: number;
  receivedAt: string;
  machineId: string;
  owner: string;
  appVersion: string;
  description: string;
  done: boolean;
}

export interface Report {
  id: number;
  receivedAt: string;
  machineId: string;
  done: boolean;
  body: unknown;
}

export interface Release {
  version: string;
  file: string;
  sha256: string;
  size: number;
  signature: string;
  uploadedAt: string;
  published: boolean;
  stations: string[];
}

export interface Token {
  id: number;
  label: string;
  machineId: string;
  createdAt: string;
  revoked: boolean;
}
