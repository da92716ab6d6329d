import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { applyAppearance } from './lib/theme';
import { startUpdates, useStore } from './lib/store';
import { Encoders } from './views/Encoders';
import { Header } from './views/Header';
import { LiveControls } from './views/LiveControls';
import { LiveLine } from './views/LiveLine';
import { LogPanel } from './views/LogPanel';
import { Platforms } from './views/Platforms';
import { Preflight } from './views/Preflight';
import { ProfileEditor } from './views/ProfileEditor';
import { Settings } from './views/Settings';
import { StreamKeys } from './views/StreamKeys';
import './styles.css';

const TABS = [
  ['profile', 'Profile', ProfileEditor],
  ['keys', 'Stream keys', StreamKeys],
  ['platforms', 'Platforms', Platforms],
  ['encoders', 'Encoders', Encoders],
  ['preflight', 'Preflight', Preflight],
  ['settings', 'Settings', Settings],
] as const;
type TabId = (typeof TABS)[number][0];

function initialTab(): TabId {
  const hash = location.hash.slice(1);
  return (TABS.find(([id]) => id === hash)?.[0] ?? 'profile') as TabId;
}

function App() {
  const { ui } = useStore();
  const [tab, setTab] = useState<TabId>(initialTab);
  const appearance = ui?.appearance;
  useEffect(() => applyAppearance(appearance), [appearance?.theme, appearance?.scale, appearance?.compact]);
  const showLog = appearance?.show_log !== false;
  const View = TABS.find(([id]) => id === tab)![2];

  const onKey = (event: KeyboardEvent) => {
    const index = TABS.findIndex(([id]) => id === tab);
    const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    const next = TABS[(index + step + TABS.length) % TABS.length][0];
    setTab(next);
    history.replaceState(null, '', `#${next}`);
    document.getElementById(`tab-${next}`)?.focus();
  };

  return (
    <div class={`app ${showLog ? '' : 'no-log'}`}>
      <Header />
      <div class="sticky-top">
        <LiveLine />
        <LiveControls />
      </div>
      <div class="body">
        <main class="main">
          <div class="tabs" role="tablist" aria-label="Sections" onKeyDown={onKey}>
            {TABS.map(([id, label]) => (
              <button
                type="button"
                role="tab"
                id={`tab-${id}`}
                aria-selected={tab === id ? 'true' : 'false'}
                aria-controls="tab-panel"
                tabIndex={tab === id ? 0 : -1}
                class="tab"
                onClick={() => {
                  setTab(id);
                  history.replaceState(null, '', `#${id}`);
                }}
              >
                {label}
              </button>
            ))}
          </div>
          <div id="tab-panel" role="tabpanel" aria-labelledby={`tab-${tab}`}>
            <View />
          </div>
        </main>
        {showLog ? (
          <aside class="side" aria-label="Log">
            <LogPanel />
          </aside>
        ) : null}
      </div>
    </div>
  );
}

render(<App />, document.getElementById('app')!);
startUpdates();
