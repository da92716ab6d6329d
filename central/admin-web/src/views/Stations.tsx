import { Component } from 'preact';
import { useMemo, useState } from 'preact/hooks';
import { part, post } from '../api';
import { buildArgs, COMMANDS, type Values } from '../commands';
import { stationName, when } from '../format';
import type { SentCommand, Station, Target } from '../types';
import type { Sent } from './Console';

const NO_GROUP = '\u0000none';

function groupsOf(stations: Station[]): string[] {
  return [...new Set(stations.map((s) => s.group).filter(Boolean))].sort((a, b) => a.localeCompare(b));
}

export function Stations({
  stations,
  error,
  sent,
  reload,
}: {
  stations: Map<string, Station>;
  error: string;
  sent: Sent;
  reload: () => Promise<void>;
}) {
  const all = useMemo(
    () =>
      [...stations.values()].sort(
        (a, b) => Number(b.online) - Number(a.online) || stationName(a, a.machineId).localeCompare(stationName(b, b.machineId)),
      ),
    [stations],
  );
  const groups = groupsOf(all);
  const [filter, setFilter] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const shown = all.filter((s) => !filter || (filter === NO_GROUP ? !s.group : s.group === filter));
  const online = all.filter((s) => s.online).length;

  // From the current selection, not this render's: rows that did not
  // re-render still hold an older copy of this function.
  function toggle(machineId: string, on: boolean) {
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(machineId);
      else next.delete(machineId);
      return next;
    });
  }
  const chosen = [...selected].filter((id) => stations.has(id));
  const allShownChosen = shown.length > 0 && shown.every((s) => selected.has(s.machineId));

  return (
    <>
      <section aria-labelledby="stations-heading">
        <h2 id="stations-heading">Stations</h2>
        <p data-testid="stations-count">
          {online} of {all.length} online
        </p>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {groups.length > 0 && (
          <ul class="groups" aria-label="Groups" data-testid="groups">
            {groups.map((g) => {
              const members = all.filter((s) => s.group === g);
              return (
                <li key={g}>
                  <span class="strong">{g}</span>: {members.filter((s) => s.online).length} of {members.length} online
                </li>
              );
            })}
          </ul>
        )}
        <div class="row">
          <label for="group-filter">Show</label>
          <select id="group-filter" value={filter} onChange={(e) => setFilter(e.currentTarget.value)}>
            <option value="">All stations</option>
            {groups.map((g) => (
              <option value={g} key={g}>
                Group: {g}
              </option>
            ))}
            <option value={NO_GROUP}>Stations without a group</option>
          </select>
        </div>
        {all.length === 0 ? (
          <p>No station has connected yet. Give a station a client token (Tokens) and the server's address.</p>
        ) : (
          <div class="table-wrap">
            <table data-testid="stations">
              <thead>
                <tr>
                  <th scope="col">
                    <input
                      type="checkbox"
                      aria-label="Select every station shown"
                      checked={allShownChosen}
                      onChange={(e) => {
                        const next = new Set(selected);
                        for (const s of shown) {
                          if (e.currentTarget.checked) next.add(s.machineId);
                          else next.delete(s.machineId);
                        }
                        setSelected(next);
                      }}
                    />
                  </th>
                  <th scope="col">Station</th>
                  <th scope="col">Status</th>
                  <th scope="col">Version</th>
                  <th scope="col">Profile</th>
                  <th scope="col">Current title</th>
                  <th scope="col">Last heartbeat</th>
                  <th scope="col">Group</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((s) => (
                  <StationRow key={s.machineId} station={s} checked={selected.has(s.machineId)} onToggle={toggle} />
                ))}
              </tbody>
            </table>
          </div>
        )}
        <GroupEditor chosen={chosen} groups={groups} reload={reload} />
      </section>
      <CommandForm chosen={chosen} groups={groups} stations={stations} sent={sent} />
      <Results stations={stations} commands={sent.commands} />
    </>
  );
}

// With thousands of stations, a heartbeat re-renders only its own row.
class StationRow extends Component<{ station: Station; checked: boolean; onToggle: (machineId: string, on: boolean) => void }> {
  shouldComponentUpdate(next: { station: Station; checked: boolean }) {
    return next.station !== this.props.station || next.checked !== this.props.checked;
  }
  render() {
    const { station: s, checked, onToggle } = this.props;
    return (
      <tr data-machine={s.machineId}>
        <td>
          <input
            type="checkbox"
            aria-label={`Select ${stationName(s, s.machineId)}`}
            checked={checked}
            onChange={(e) => onToggle(s.machineId, e.currentTarget.checked)}
          />
        </td>
        <td>
          <span class="strong" data-field="owner">
            {s.owner || '(no owner name)'}
          </span>
          <br />
          <span class="muted">
            {s.hostname || 'unknown device'} · {s.machineId}
          </span>
        </td>
        <td data-field="status" class={s.online ? 'online' : 'offline'}>
          {s.online ? 'Online' : 'Offline'}
        </td>
        <td data-field="version">{s.appVersion || '—'}</td>
        <td data-field="profile">{s.profile || '—'}</td>
        <td data-field="title">{s.title || '—'}</td>
        <td data-field="heartbeat">{when(s.lastHeartbeat)}</td>
        <td data-field="group">{s.group || '—'}</td>
      </tr>
    );
  }
}

function GroupEditor({ chosen, groups, reload }: { chosen: string[]; groups: string[]; reload: () => Promise<void> }) {
  const [group, setGroup] = useState('');
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  async function save(event: Event) {
    event.preventDefault();
    if (chosen.length === 0) {
      setMessage({ ok: false, text: 'Select the stations to put in the group first.' });
      return;
    }
    const label = group.trim();
    for (const machineId of chosen) {
      const answer = await post(`stations/${part(machineId)}`, { group: label });
      if (!answer.ok) {
        setMessage({ ok: false, text: answer.error ?? '' });
        await reload();
        return;
      }
    }
    setMessage({
      ok: true,
      text: label ? `Put ${chosen.length} station(s) in the group ${label}.` : `Took ${chosen.length} station(s) out of their group.`,
    });
  }
  return (
    <form class="row" onSubmit={save} aria-label="Group of the selected stations">
      <label for="group-name">Group for the selected stations</label>
      <input
        id="group-name"
        list="known-groups"
        value={group}
        placeholder="empty: no group"
        onInput={(e) => setGroup(e.currentTarget.value)}
      />
      <datalist id="known-groups">
        {groups.map((g) => (
          <option value={g} key={g} />
        ))}
      </datalist>
      <button type="submit">Set group</button>
      {message && (
        <span class={message.ok ? 'ok' : 'error'} role={message.ok ? 'status' : 'alert'} data-testid="group-message">
          {message.text}
        </span>
      )}
    </form>
  );
}

function CommandForm({
  chosen,
  groups,
  stations,
  sent,
}: {
  chosen: string[];
  groups: string[];
  stations: Map<string, Station>;
  sent: Sent;
}) {
  const [name, setName] = useState('setTitle');
  const [values, setValues] = useState<Values>({});
  const [to, setTo] = useState<'selected' | 'group'>('selected');
  const [group, setGroup] = useState('');
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [thenPush, setThenPush] = useState(false);
  const shape = COMMANDS.find((c) => c.name === name)!;
  const pushAfter = shape.name === 'setTitle' && thenPush;
  const targetGroup = group || groups[0] || '';

  async function send(event: Event) {
    event.preventDefault();
    const built = buildArgs(shape, values);
    if (built.error) {
      setMessage({ ok: false, text: built.error });
      return;
    }
    const body: Record<string, unknown> = { command: shape.name };
    if (built.args) body.args = built.args;
    if (to === 'selected') {
      if (chosen.length === 0) {
        setMessage({ ok: false, text: 'Select at least one station in the list, or send to a group.' });
        return;
      }
      body.stations = chosen;
    } else {
      if (!targetGroup) {
        setMessage({ ok: false, text: 'No group exists yet; put stations in a group first.' });
        return;
      }
      body.group = targetGroup;
    }
    setBusy(true);
    const answer = await post('commands', body);
    setBusy(false);
    if (!answer.ok) {
      setMessage({ ok: false, text: answer.error ?? '' });
      return;
    }
    const targets = answer.targets as Target[];
    sent.add({
      commandId: String(answer.commandId),
      command: shape.name,
      args: built.args ?? null,
      targets,
      ...(pushAfter ? { then: 'pushTitles' } : {}),
    });
    const reached = targets.filter((t) => t.state === 'sent').length;
    setMessage({
      ok: true,
      text: `Sent “${shape.label}” to ${reached} of ${targets.length} station(s); the results appear below.`,
    });
  }

  const set = (key: string, value: string | boolean) => setValues({ ...values, [key]: value });

  return (
    <section aria-labelledby="command-heading">
      <h2 id="command-heading">Send a command</h2>
      <form onSubmit={send} class="command-form">
        <fieldset>
          <legend>Send to</legend>
          <label class="inline">
            <input type="radio" name="to" checked={to === 'selected'} onChange={() => setTo('selected')} />
            the selected stations ({chosen.length})
          </label>
          <label class="inline">
            <input type="radio" name="to" checked={to === 'group'} onChange={() => setTo('group')} disabled={groups.length === 0} />
            every station of a group
          </label>
          {to === 'group' && (
            <>
              <label for="command-group">Group</label>
              <select id="command-group" value={targetGroup} onChange={(e) => setGroup(e.currentTarget.value)}>
                {groups.map((g) => (
                  <option value={g} key={g}>
                    {g} ({[...stations.values()].filter((s) => s.group === g).length})
                  </option>
                ))}
              </select>
            </>
          )}
        </fieldset>
        <label for="command-name">Command</label>
        <select
          id="command-name"
          value={name}
          onChange={(e) => {
            setName(e.currentTarget.value);
            setMessage(null);
          }}
        >
          {COMMANDS.map((c) => (
            <option value={c.name} key={c.name}>
              {c.label}
            </option>
          ))}
        </select>
        {shape.fields.map((field) => {
          const id = `arg-${shape.name}-${field.key}`;
          if (field.kind === 'flag')
            return (
              <label class="inline" key={id}>
                <input id={id} type="checkbox" checked={values[field.key] === true} onChange={(e) => set(field.key, e.currentTarget.checked)} />
                {field.label}
              </label>
            );
          if (field.kind === 'choice')
            return (
              <div key={id}>
                <label for={id}>{field.label}</label>
                <select id={id} value={String(values[field.key] || field.choices[0])} onChange={(e) => set(field.key, e.currentTarget.value)}>
                  {field.choices.map((c) => (
                    <option value={c} key={c}>
                      {c}
                    </option>
                  ))}
                </select>
              </div>
            );
          const enabled = !field.toggle || values[`${field.key}?`] === true;
          return (
            <div key={id}>
              {field.toggle && (
                <label class="inline">
                  <input type="checkbox" checked={enabled} onChange={(e) => set(`${field.key}?`, e.currentTarget.checked)} />
                  {field.toggle}
                </label>
              )}
              <label for={id}>{field.label}</label>
              <input
                id={id}
                type={field.secret ? 'password' : 'text'}
                autocomplete="off"
                disabled={!enabled}
                value={String(values[field.key] ?? '')}
                onInput={(e) => set(field.key, e.currentTarget.value)}
              />
            </div>
          );
        })}
        {shape.name === 'setTitle' && (
          <label class="inline">
            <input type="checkbox" checked={thenPush} onChange={(e) => setThenPush(e.currentTarget.checked)} />
            Then push the titles to the platforms, where the title was saved
          </label>
        )}
        <button type="submit" disabled={busy}>
          Send
        </button>
        {message && (
          <p class={message.ok ? 'ok' : 'error'} role={message.ok ? 'status' : 'alert'} data-testid="command-message">
            {message.text}
          </p>
        )}
      </form>
    </section>
  );
}

const STATE_TEXT: Record<string, string> = {
  sent: 'Waiting for the answer…',
  offline: 'Offline: not delivered.',
  'queue-full': 'Not delivered: the station is not keeping up; try again shortly.',
  lost: 'The connection ended before the answer; check the station, then send again.',
};

function resultText(target: Target): string {
  if (target.state !== 'done') return STATE_TEXT[target.state] ?? target.state;
  const result = target.result ?? {};
  if (typeof result.message === 'string' && result.message) return result.message;
  return result.ok ? 'Done.' : 'Failed without a message.';
}

function Results({ stations, commands }: { stations: Map<string, Station>; commands: SentCommand[] }) {
  if (commands.length === 0) return null;
  return (
    <section aria-labelledby="results-heading">
      <h2 id="results-heading">Results</h2>
      <div aria-live="polite">
        {commands.map((command) => (
          <article class="command" key={command.commandId} data-command={command.commandId}>
            <h3>
              {COMMANDS.find((c) => c.name === command.command)?.label ?? command.command}
              {command.args && Object.keys(command.args).length > 0 && (
                <span class="muted"> · {Object.entries(command.args).map(([k, v]) => (k === 'key' ? `${k}: ••••` : `${k}: ${String(v)}`)).join(', ')}</span>
              )}
            </h3>
            <ul>
              {command.targets.map((t) => {
                const failed = t.state !== 'done' && t.state !== 'sent';
                const state = t.state === 'done' ? (t.result?.ok ? 'ok' : 'fail') : failed ? 'fail' : 'waiting';
                return (
                  <li key={t.machineId} data-machine={t.machineId} data-state={t.state} class={state}>
                    <span class="strong">{stationName(stations.get(t.machineId), t.machineId)}</span>:{' '}
                    <span data-field="result">{resultText(t)}</span>
                  </li>
                );
              })}
            </ul>
            {command.then && (
              <p class="muted" data-field="then">
                {command.thenNote ?? 'The titles are pushed once every station has answered.'}
              </p>
            )}
          </article>
        ))}
      </div>
    </section>
  );
}
