// Form pieces bound to the working copy, and the action button every panel
// uses. Each control carries a visible label.
import type { ComponentChildren } from 'preact';
import type { ActionResult, ProfileFields, ProfileKey } from '../api/types';
import { fieldValue, setField } from './draft';
import { runAction, useStore } from './store';

type TextKey = { [K in ProfileKey]: ProfileFields[K] extends string ? K : never }[ProfileKey];
type FlagKey = { [K in ProfileKey]: ProfileFields[K] extends boolean ? K : never }[ProfileKey];
type NumberKey = { [K in ProfileKey]: ProfileFields[K] extends number ? K : never }[ProfileKey];

export function TextField(props: {
  name: TextKey;
  label: string;
  multiline?: boolean;
  hint?: string;
  list?: string;
  placeholder?: string;
}) {
  const id = `f-${props.name}`;
  const value = fieldValue(props.name) ?? '';
  const onInput = (event: Event) =>
    setField(props.name, (event.currentTarget as HTMLInputElement).value);
  return (
    <div class="field">
      <label for={id}>{props.label}</label>
      {props.multiline ? (
        <textarea id={id} name={props.name} value={value} onInput={onInput} rows={4} />
      ) : (
        <input
          id={id}
          name={props.name}
          type="text"
          value={value}
          onInput={onInput}
          list={props.list}
          placeholder={props.placeholder}
          autocomplete="off"
        />
      )}
      {props.hint ? <p class="hint">{props.hint}</p> : null}
    </div>
  );
}

export function FlagField(props: { name: FlagKey; label: string }) {
  const id = `f-${props.name}`;
  return (
    <div class="check">
      <input
        id={id}
        name={props.name}
        type="checkbox"
        checked={fieldValue(props.name) === true}
        onChange={(event) => setField(props.name, (event.currentTarget as HTMLInputElement).checked)}
      />
      <label for={id}>{props.label}</label>
    </div>
  );
}

export function DestinationField(props: { name: NumberKey; label: string }) {
  const id = `f-${props.name}`;
  const value = fieldValue(props.name) ?? 1;
  return (
    <div class="field narrow">
      <label for={id}>{props.label}</label>
      <select
        id={id}
        name={props.name}
        value={String(value)}
        onChange={(event) =>
          setField(props.name, Number((event.currentTarget as HTMLSelectElement).value))
        }
      >
        {[1, 2, 3, 4, 5].map((n) => (
          <option value={String(n)}>{n}</option>
        ))}
      </select>
    </div>
  );
}

export function ActionButton(props: {
  action: string;
  label: string;
  call: () => Promise<ActionResult>;
  kind?: 'primary' | 'danger' | 'plain';
  title?: string;
  after?: (result: ActionResult) => void;
  disabled?: boolean;
}) {
  const { busy } = useStore();
  const mine = busy === props.action;
  return (
    <button
      type="button"
      class={`btn ${props.kind ?? 'plain'}`}
      disabled={busy !== null || props.disabled === true}
      aria-busy={mine ? 'true' : 'false'}
      title={props.title}
      onClick={async () => {
        const result = await runAction(props.action, props.call);
        if (result && props.after) props.after(result);
      }}
    >
      {mine ? `${props.label}…` : props.label}
    </button>
  );
}

export function Panel(props: { title: string; children: ComponentChildren; id?: string }) {
  const headingId = `h-${props.id ?? props.title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
  return (
    <section class="panel" aria-labelledby={headingId}>
      <h2 id={headingId}>{props.title}</h2>
      {props.children}
    </section>
  );
}

export function StatePill(props: { on: boolean; onText: string; offText: string; bad?: boolean }) {
  return (
    <span class={`pill ${props.on ? 'on' : props.bad ? 'bad' : 'off'}`}>
      {props.on ? props.onText : props.offText}
    </span>
  );
}
