// The server's event stream for this session. EventSource reconnects by
// itself after a network drop; a refusal (the session ended) closes it for
// good, and the caller is told so it can check the session.
export type LiveHandler = (event: string, data: unknown) => void;

const EVENTS = ['station', 'heartbeat', 'result', 'report'];

export function openLive(onEvent: LiveHandler, onOpen: () => void, onClosed: () => void): () => void {
  const source = new EventSource('api/events');
  for (const name of EVENTS) {
    source.addEventListener(name, (message) => {
      let data: unknown;
      try {
        data = JSON.parse((message as MessageEvent<string>).data);
      } catch {
        return;
      }
      if (data && typeof data === 'object') onEvent(name, data);
    });
  }
  source.onopen = () => onOpen();
  source.onerror = () => {
    if (source.readyState === EventSource.CLOSED) onClosed();
  };
  return () => source.close();
}
