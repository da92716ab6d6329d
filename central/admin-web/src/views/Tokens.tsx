import { useEffect, useState } from 'preact/hooks';
import { useLatest } from '../latest';
import { get, part, post } from '../api';
import { stationName, when } from '../format';
import type { Station, Token } from '../types';

export function Tokens({ stations }: { stations: Map<string, Station> }) {
  const [tokens, setTokens] = useState<Token[] | null>(null);
  const [error, setError] = useState('');
  const [label, setLabel] = useState('');
  const [machineId, setMachineId] = useState('');
  const [created, setCreated] = useState<{ token: Token; secret: string } | null>(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const [message, setMessage] = useState('');

  const latest = useLatest();
  async function load() {
    const current = latest();
    const answer = await get('tokens');
    if (!current()) return;
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setTokens(answer.tokens as Token[]);
  }
  useEffect(() => void load(), []);

  async function create(event: Event) {
    event.preventDefault();
    if (!label.trim()) {
      setError('Enter a label saying who the token is for.');
      return;
    }
    const answer = await post('tokens', { label: label.trim(), ...(machineId.trim() ? { machineId: machineId.trim() } : {}) });
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setMessage('');
    setCreated({ token: answer.token as Token, secret: String(answer.secret) });
    setLabel('');
    setMachineId('');
    await load();
  }

  async function revoke(id: number) {
    setConfirming(null);
    const answer = await post(`tokens/${part(id)}/revoke`);
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setMessage(`Token ${id} is revoked; the stations using it were disconnected.`);
    if (created?.token.id === id) setCreated(null);
    await load();
  }

  return (
    <>
      <section aria-labelledby="new-token-heading">
        <h2 id="new-token-heading">New client token</h2>
        <form onSubmit={create} class="stack">
          <label for="token-label">Label (who it is for)</label>
          <input id="token-label" value={label} onInput={(e) => setLabel(e.currentTarget.value)} placeholder="St Luke" />
          <label for="token-machine">Machine ID (empty: any station of the deployment may use it)</label>
          <input id="token-machine" list="known-machines" value={machineId} onInput={(e) => setMachineId(e.currentTarget.value)} />
          <datalist id="known-machines">
            {[...stations.values()].map((s) => (
              <option value={s.machineId} key={s.machineId}>
                {stationName(s, s.machineId)}
              </option>
            ))}
          </datalist>
          <button type="submit">Create token</button>
        </form>
        {created && (
          <div class="secret" role="status" data-testid="token-secret">
            <p>
              The token for <span class="strong">{created.token.label || `token ${created.token.id}`}</span>, shown this once; copy it into the
              station's settings now:
            </p>
            <code data-field="secret">{created.secret}</code>
            <button type="button" class="quiet" onClick={() => setCreated(null)}>
              I have copied it
            </button>
          </div>
        )}
      </section>
      <section aria-labelledby="tokens-heading">
        <h2 id="tokens-heading">Client tokens</h2>
        {error && (
          <p class="error" role="alert" data-testid="tokens-error">
            {error}
          </p>
        )}
        {message && (
          <p class="ok" role="status">
            {message}
          </p>
        )}
        {tokens && tokens.length === 0 && <p>No token yet: create one for each station or one for the whole deployment.</p>}
        {tokens && tokens.length > 0 && (
          <div class="table-wrap">
            <table data-testid="tokens">
              <thead>
                <tr>
                  <th scope="col">Label</th>
                  <th scope="col">For</th>
                  <th scope="col">Created</th>
                  <th scope="col">Status</th>
                </tr>
              </thead>
              <tbody>
                {tokens.map((t) => (
                  <tr key={t.id} data-token={t.id}>
                    <td class="strong">{t.label || `token ${t.id}`}</td>
                    <td>{t.machineId ? stationName(stations.get(t.machineId), t.machineId) : 'any station'}</td>
                    <td>{when(t.createdAt)}</td>
                    <td data-field="status">
                      {t.revoked ? (
                        'Revoked'
                      ) : confirming === t.id ? (
                        <span class="row">
                          <button type="button" class="danger" onClick={() => revoke(t.id)}>
                            Revoke now
                          </button>
                          <button type="button" class="quiet" onClick={() => setConfirming(null)}>
                            Keep
                          </button>
                        </span>
                      ) : (
                        <button type="button" class="quiet" onClick={() => setConfirming(t.id)} aria-label={`Revoke ${t.label || `token ${t.id}`}`}>
                          Revoke…
                        </button>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>
    </>
  );
}
