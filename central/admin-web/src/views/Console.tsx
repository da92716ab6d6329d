import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { get, post } from '../api';
import { openLive } from '../live';
import type { SentCommand, Station, Target } from '../types';
import { Releases } from './Releases';
import { Reports } from './Reports';
import { Stations } from './Stations';
import { Tokens } from './Tokens';

const VIEWS = [
  { id: 'stations', label: 'Stations' },
  { id: 'reports', label: 'Problem reports' },
  { id: 'releases', label: 'Releases' },
  { id: 'tokens', label: 'Tokens' },
] as const;
type ViewId = (typeof VIEWS)[number]['id'];

function viewFromHash(): ViewId {
  const id = location.hash.replace('#', '');
  return (VIEWS.find((v) => v.id === id)?.id ?? 'stations') as ViewId;
}

// Keeps the commands sent in this session; so many are plenty on one page.
const COMMANDS_KEPT = 50;
// Results held for commands whose answer has not come back yet.
const EARLY_KEPT = 20;

// A whole station (from a `station` event) is added; a heartbeat only
// updates one already listed.
function applyChanges(map: Map<string, Station>, changes: Map<string, Partial<Station>>) {
  for (const [machineId, change] of changes) {
    const known = map.get(machineId);
    if (known) map.set(machineId, { ...known, ...change });
    else if (typeof change.online === 'boolean') map.set(machineId, change as Station);
  }
  return map;
}

export interface Sent {
  commands: SentCommand[];
  add(command: SentCommand): void;
}

export function Console({ onSignedOut }: { onSignedOut: () => void }) {
  const [view, setView] = useState<ViewId>(viewFromHash());
  const [stations, setStations] = useState<Map<string, Station>>(new Map());
  const [stationsError, setStationsError] = useState('');
  const [commands, setCommands] = useState<SentCommand[]>([]);
  const [reportsChanged, setReportsChanged] = useState(0);
  const [liveDown, setLiveDown] = useState(false);
  // Results that arrive before the answer naming their command.
  const early = useRef(new Map<string, Target[]>());

  useEffect(() => {
    const onHash = () => setView(viewFromHash());
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);

  // A list answer can be older than the events that came while it was on
  // its way: those are laid over it, and an answer to an earlier request
  // than the latest is dropped.
  const loading = useRef<{ seq: number; overlay: Map<string, Partial<Station>> } | null>(null);
  const loads = useRef(0);
  const noteChange = (machineId: string, change: Partial<Station>) => {
    const overlay = loading.current?.overlay;
    if (overlay) overlay.set(machineId, { ...overlay.get(machineId), ...change });
  };

  // Thousands of stations send a heartbeat each every half minute: their
  // changes are applied to the list a few times a second, not one by one.
  const queued = useRef(new Map<string, Partial<Station>>());
  const flushTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const queueChange = (machineId: string, change: Partial<Station>) => {
    queued.current.set(machineId, { ...queued.current.get(machineId), ...change });
    if (flushTimer.current !== null) return;
    flushTimer.current = setTimeout(() => {
      flushTimer.current = null;
      const changes = queued.current;
      queued.current = new Map();
      setStations((map) => applyChanges(new Map(map), changes));
    }, 150);
  };
  useEffect(
    () => () => {
      if (flushTimer.current !== null) clearTimeout(flushTimer.current);
    },
    [],
  );

  const loadStations = useCallback(async () => {
    const seq = ++loads.current;
    loading.current = { seq, overlay: new Map() };
    const answer = await get('stations');
    if (loading.current?.seq !== seq) return;
    const overlay = loading.current.overlay;
    loading.current = null;
    if (!answer.ok) {
      setStationsError(answer.error ?? '');
      return;
    }
    setStationsError('');
    const map = new Map<string, Station>();
    for (const station of answer.stations as Station[]) map.set(station.machineId, station);
    setStations(applyChanges(map, overlay));
  }, []);

  const applyTarget = useCallback((commandId: string, target: Target) => {
    setCommands((list) => {
      if (!list.some((c) => c.commandId === commandId)) {
        // Most are another admin's commands: only the last few are kept.
        const waiting = early.current.get(commandId) ?? [];
        early.current.delete(commandId);
        early.current.set(commandId, [...waiting, target]);
        while (early.current.size > EARLY_KEPT) early.current.delete(early.current.keys().next().value!);
        return list;
      }
      return list.map((c) =>
        c.commandId !== commandId
          ? c
          : { ...c, targets: c.targets.map((t) => (t.machineId === target.machineId ? { ...t, ...target } : t)) },
      );
    });
  }, []);

  useEffect(() => {
    void loadStations();
    return openLive(
      (event, data) => {
        if (event === 'station') {
          const station = data as Station;
          noteChange(station.machineId, station);
          queueChange(station.machineId, station);
        } else if (event === 'heartbeat') {
          const beat = data as { machineId: string; lastHeartbeat: string };
          noteChange(beat.machineId, { lastHeartbeat: beat.lastHeartbeat });
          queueChange(beat.machineId, { lastHeartbeat: beat.lastHeartbeat });
        } else if (event === 'result') {
          const result = data as Target & { commandId: string };
          applyTarget(result.commandId, { machineId: result.machineId, state: result.state, result: result.result });
        } else if (event === 'report') {
          setReportsChanged((n) => n + 1);
        }
      },
      () => {
        setLiveDown(false);
        // Whatever changed while the stream was down.
        void loadStations();
      },
      () => {
        setLiveDown(true);
        // A closed stream is most often an ended session; the check signs out.
        void get('session');
      },
    );
  }, [loadStations, applyTarget]);

  const sent: Sent = {
    commands,
    add(command) {
      const waiting = early.current.get(command.commandId) ?? [];
      early.current.delete(command.commandId);
      const targets = command.targets.map((t) => ({ ...t, ...waiting.find((w) => w.machineId === t.machineId) }));
      setCommands((list) => [{ ...command, targets }, ...list].slice(0, COMMANDS_KEPT));
      // The stream may have dropped a result meanwhile: the server's record settles it.
      void get(`commands/${encodeURIComponent(command.commandId)}`).then((answer) => {
        if (!answer.ok) return;
        for (const target of (answer.command as SentCommand).targets)
          if (target.state !== 'sent') applyTarget(command.commandId, target);
      });
    },
  };

  // A follow-up goes once every target of its command has answered, to
  // those that answered ok: a title is pushed only where it was saved.
  const followed = useRef(new Set<string>());
  useEffect(() => {
    for (const command of commands) {
      if (!command.then || followed.current.has(command.commandId)) continue;
      if (command.targets.some((t) => t.state === 'sent')) continue;
      followed.current.add(command.commandId);
      const then = command.then;
      const ready = command.targets.filter((t) => t.state === 'done' && t.result?.ok).map((t) => t.machineId);
      const note = (text: string) =>
        setCommands((list) => list.map((c) => (c.commandId === command.commandId ? { ...c, thenNote: text } : c)));
      if (ready.length === 0) {
        note('Nothing pushed: no station saved the title.');
        continue;
      }
      void post('commands', { command: then, stations: ready }).then((answer) => {
        if (!answer.ok) {
          note(`Not pushed: ${answer.error}`);
          return;
        }
        note(`Pushing to the ${ready.length} station(s) that saved it; see the next result.`);
        sent.add({ commandId: String(answer.commandId), command: then, args: null, targets: answer.targets as Target[] });
      });
    }
  });

  async function signOut() {
    await post('logout');
    onSignedOut();
  }

  return (
    <div class="console">
      <header>
        <h1>Orvane Central</h1>
        <nav aria-label="Sections">
          {VIEWS.map((v) => (
            <a href={`#${v.id}`} aria-current={view === v.id ? 'page' : undefined} key={v.id}>
              {v.label}
            </a>
          ))}
        </nav>
        <button type="button" class="quiet" onClick={signOut}>
          Sign out
        </button>
      </header>
      {liveDown && (
        <p class="error" role="alert">
          Live updates stopped; reload the page to see new results.
        </p>
      )}
      <main>
        {view === 'stations' && (
          <Stations stations={stations} error={stationsError} sent={sent} reload={loadStations} />
        )}
        {view === 'reports' && <Reports stations={stations} changed={reportsChanged} />}
        {view === 'releases' && <Releases stations={stations} />}
        {view === 'tokens' && <Tokens stations={stations} />}
      </main>
    </div>
  );
}
