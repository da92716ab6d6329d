import { useEffect, useRef, useState } from 'preact/hooks';
import { post } from '../api';

export function Login({ notice, onSignedIn }: { notice: string; onSignedIn: (csrf: string) => void }) {
  const [password, setPassword] = useState('');
  const [error, setError] = useState(notice);
  const [retryAt, setRetryAt] = useState('');
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => field.current?.focus(), []);

  async function submit(event: Event) {
    event.preventDefault();
    if (!password) {
      setError('Enter the admin password.');
      return;
    }
    setBusy(true);
    const answer = await post('login', { password });
    setBusy(false);
    if (answer.ok && typeof answer.csrfToken === 'string') {
      onSignedIn(answer.csrfToken);
      return;
    }
    setError(answer.error ?? 'Sign-in failed.');
    setRetryAt(
      typeof answer.retryAfter === 'number'
        ? new Date(Date.now() + answer.retryAfter * 1000).toLocaleTimeString(undefined, { timeStyle: 'short' })
        : '',
    );
    setPassword('');
    field.current?.focus();
  }

  return (
    <main class="login">
      <h1>Orvane Central</h1>
      <form onSubmit={submit} aria-describedby={error ? 'login-error' : undefined}>
        <label for="password">Admin password</label>
        <input
          id="password"
          ref={field}
          type="password"
          autocomplete="current-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <button type="submit" disabled={busy}>
          Sign in
        </button>
        {error && (
          <p id="login-error" class="error" role="alert" data-testid="login-error">
            {error}
          </p>
        )}
        {retryAt && <p class="hint" data-testid="retry-at">You can try again after {retryAt}.</p>}
      </form>
    </main>
  );
}
