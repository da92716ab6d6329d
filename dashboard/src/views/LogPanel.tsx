// The recent log, newest at the bottom, kept scrolled to the end unless the
// operator scrolled up to read.
import { useEffect, useRef } from 'preact/hooks';
import { useStore } from '../lib/store';

export function LogPanel() {
  const { logs } = useStore();
  const box = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  useEffect(() => {
    const el = box.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [logs]);
  return (
    <section class="panel log-panel" aria-labelledby="h-log">
      <h2 id="h-log">Log</h2>
      <div
        class="log"
        ref={box}
        tabIndex={0}
        role="log"
        aria-label="Recent log"
        data-testid="log"
        onScroll={(event) => {
          const el = event.currentTarget as HTMLDivElement;
          pinned.current = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
        }}
      >
        {logs.map((entry) => (
          <div class="log-line">
            <span class="log-time">{entry.time}</span> {entry.text}
          </div>
        ))}
      </div>
    </section>
  );
}
