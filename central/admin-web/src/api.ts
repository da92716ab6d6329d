// The one client of the admin API. Every call resolves, never throws: a
// refusal carries the server's sentence in `error`, and a request that got
// no usable answer gets a sentence of its own.
export interface Answer {
  ok: boolean;
  error?: string;
  status: number;
  [key: string]: unknown;
}

const TIMEOUT_MS = 15000;
// A release may be hundreds of megabytes on a slow line.
const UPLOAD_TIMEOUT_MS = 30 * 60 * 1000;

let csrfToken = '';
// Bumped with every sign-in and sign-out: a refusal of a request sent in an
// earlier session says nothing about this one.
let generation = 0;
let onSignedOut: (() => void) | null = null;

export function setCsrfToken(token: string) {
  csrfToken = token;
  generation++;
}

/** Called whenever the server says the session is gone. */
export function whenSignedOut(handler: () => void) {
  onSignedOut = handler;
}

export const UNREACHABLE = 'The server did not answer; check that orvane-central is running, then try again.';

interface Options {
  body?: BodyInit;
  json?: unknown;
  headers?: Record<string, string>;
  timeoutMs?: number;
  /** false: a 401 is the caller's to handle (the first session check). */
  signOutOn401?: boolean;
}

export async function call(method: 'GET' | 'POST', path: string, options: Options = {}): Promise<Answer> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? TIMEOUT_MS);
  const sentIn = generation;
  const headers: Record<string, string> = { ...options.headers };
  let body = options.body;
  if (options.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.json);
  }
  if (method !== 'GET' && csrfToken) headers['X-CSRF-Token'] = csrfToken;
  try {
    const response = await fetch(`api/${path}`, {
      method,
      headers,
      body,
      cache: 'no-store',
      credentials: 'same-origin',
      signal: controller.signal,
    });
    let parsed: unknown = null;
    try {
      parsed = await response.json();
    } catch {
      parsed = null;
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      return { ok: false, status: response.status, error: `The server answered ${response.status} without a result; check its log.` };
    }
    const answer = { ...(parsed as Record<string, unknown>), status: response.status } as Answer;
    if (!response.ok || typeof answer.ok !== 'boolean') answer.ok = response.ok && answer.ok !== false;
    if (!answer.ok && typeof answer.error !== 'string') answer.error = `The server refused (${response.status}) without saying why; check its log.`;
    // The two refusals whose fix is not in the server's own words.
    if (response.status === 403) answer.error = 'The server refused this page\'s session token; reload the page and try again.';
    else if (response.status >= 500 && answer.error)
      answer.error = `${answer.error.replace(/[.\s]+$/, '')}; check the server's log, then try again.`;
    if (response.status === 401 && path !== 'login' && options.signOutOn401 !== false && sentIn === generation) onSignedOut?.();
    if (response.status === 429) {
      const wait = Number(response.headers.get('Retry-After'));
      if (Number.isFinite(wait) && wait > 0) answer.retryAfter = wait;
    }
    return answer;
  } catch (error) {
    const aborted = error instanceof DOMException && error.name === 'AbortError';
    return {
      ok: false,
      status: 0,
      error: aborted ? 'The server took too long to answer; try again.' : UNREACHABLE,
    };
  } finally {
    clearTimeout(timer);
  }
}

export const get = (path: string, options?: Options) => call('GET', path, options);
export const post = (path: string, json: unknown = {}) => call('POST', path, { json });

export function upload(path: string, file: Blob, headers: Record<string, string>) {
  return call('POST', path, {
    body: file,
    headers: { 'Content-Type': 'application/octet-stream', ...headers },
    timeoutMs: UPLOAD_TIMEOUT_MS,
  });
}

/** Station IDs and other texts go into paths as one component. */
export const part = (text: string | number) => encodeURIComponent(String(text));
