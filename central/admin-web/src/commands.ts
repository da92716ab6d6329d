// The stations' remote-control commands and the arguments each takes.
export type Field =
  | {
      key: string;
      label: string;
      kind: 'text';
      required?: boolean;
      /** Sent only when this box is ticked. */
      toggle?: string;
      secret?: boolean;
    }
  | { key: string; label: string; kind: 'choice'; choices: string[] }
  | { key: string; label: string; kind: 'flag' };

export interface CommandShape {
  name: string;
  label: string;
  fields: Field[];
}

export const COMMANDS: CommandShape[] = [
  { name: 'getState', label: 'Read state (profile and title)', fields: [] },
  { name: 'setTitle', label: 'Set title', fields: [{ key: 'value', label: 'Title template', kind: 'text', required: true }] },
  { name: 'setDescription', label: 'Set description', fields: [{ key: 'value', label: 'Description', kind: 'text' }] },
  {
    name: 'setSpeaker',
    label: 'Set speaker',
    fields: [
      { key: 'prefix', label: 'Speaker prefix', kind: 'text' },
      { key: 'name', label: 'Speaker name', kind: 'text' },
    ],
  },
  {
    name: 'setLicenseNumbers',
    label: 'Set licence numbers',
    fields: [
      { key: 'ccli', label: 'CCLI licence number', kind: 'text' },
      { key: 'streaming', label: 'Streaming licence number', kind: 'text' },
    ],
  },
  { name: 'setClientName', label: 'Set owner name', fields: [{ key: 'value', label: 'Owner name', kind: 'text' }] },
  { name: 'selectProfile', label: 'Select profile', fields: [{ key: 'name', label: 'Profile name', kind: 'text', required: true }] },
  {
    name: 'setDestination',
    label: 'Set stream destination',
    fields: [
      { key: 'platform', label: 'Platform', kind: 'choice', choices: ['youtube', 'youtube2', 'facebook', 'tiktok', 'instagram'] },
      { key: 'url', label: 'Server URL', kind: 'text', toggle: 'Change the server URL (empty clears it)' },
      { key: 'key', label: 'Stream key (leave empty to keep)', kind: 'text', secret: true },
    ],
  },
  {
    name: 'setThumbnail',
    label: 'Set thumbnail',
    fields: [
      { key: 'url', label: 'Thumbnail URL', kind: 'text', required: true },
      { key: 'push', label: 'Push it to YouTube at once', kind: 'flag' },
    ],
  },
  { name: 'pushTitles', label: 'Push titles to the platforms', fields: [] },
  { name: 'pushThumbnail', label: 'Push thumbnail to YouTube', fields: [] },
];

export type Values = Record<string, string | boolean>;

/**
 * The `args` a command is sent with, or the sentence saying what to fill in.
 * An optional field goes out only when its box is ticked: a station treats
 * an absent `url` (keep) differently from an empty one (clear).
 */
export function buildArgs(command: CommandShape, values: Values): { args?: Record<string, unknown>; error?: string } {
  if (command.fields.length === 0) return {};
  const args: Record<string, unknown> = {};
  for (const field of command.fields) {
    const value = values[field.key];
    if (field.kind === 'flag') {
      if (value === true) args[field.key] = true;
      continue;
    }
    if (field.kind === 'choice') {
      args[field.key] = typeof value === 'string' && value ? value : field.choices[0];
      continue;
    }
    const text = typeof value === 'string' ? value : '';
    if (field.toggle && values[`${field.key}?`] !== true) continue;
    if (field.secret && !text) continue;
    if (field.required && !text.trim()) return { error: `Enter the ${field.label.toLowerCase()}.` };
    args[field.key] = text;
  }
  return { args };
}
