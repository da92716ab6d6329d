import { useRef } from 'preact/hooks';

/**
 * For lists that reload on events: each call hands out a ticket that stays
 * valid only until the next call, so an older answer arriving last is dropped.
 */
export function useLatest(): () => () => boolean {
  const counter = useRef(0);
  return () => {
    const mine = ++counter.current;
    return () => counter.current === mine;
  };
}
