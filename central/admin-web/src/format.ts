import type { Station } from './types';

// Times come as UTC "YYYY-MM-DDTHH:MM:SSZ"; shown in the admin's own zone.
export function when(utc: string): string {
  if (!utc) return '—';
  const date = new Date(utc);
  if (Number.isNaN(date.getTime())) return utc;
  return date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
}

export function stationName(station: Station | undefined, machineId: string): string {
  if (!station) return machineId;
  return station.owner || station.hostname || machineId;
}

export function bytes(size: number): string {
  if (size < 1024) return `${size} bytes`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KiB`;
  return `${(size / 1024 / 1024).toFixed(1)} MiB`;
}
