import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { get, setCsrfToken, whenSignedOut } from './api';
import { Console } from './views/Console';
import { Login } from './views/Login';
import './styles.css';

type Phase = 'checking' | 'signed-out' | 'signed-in';

function App() {
  const [phase, setPhase] = useState<Phase>('checking');
  const [notice, setNotice] = useState('');

  useEffect(() => {
    whenSignedOut(() => {
      setCsrfToken('');
      setNotice('Your session has ended; sign in again.');
      setPhase('signed-out');
    });
    void get('session', { signOutOn401: false }).then((answer) => {
      if (answer.ok && typeof answer.csrfToken === 'string') {
        setCsrfToken(answer.csrfToken);
        setPhase('signed-in');
      } else {
        if (answer.status !== 401 && answer.error) setNotice(answer.error);
        setPhase('signed-out');
      }
    });
  }, []);

  if (phase === 'checking') return <p class="checking">Loading…</p>;
  if (phase === 'signed-out')
    return (
      <Login
        notice={notice}
        onSignedIn={(token) => {
          setCsrfToken(token);
          setNotice('');
          setPhase('signed-in');
        }}
      />
    );
  return (
    <Console
      onSignedOut={() => {
        setCsrfToken('');
        setNotice('');
        setPhase('signed-out');
      }}
    />
  );
}

render(<App />, document.getElementById('app')!);
