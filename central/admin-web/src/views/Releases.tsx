import { useEffect, useRef, useState } from 'preact/hooks';
import { useLatest } from '../latest';
import { get, part, post, upload } from '../api';
import { bytes, stationName, when } from '../format';
import type { Release, Station } from '../types';

const PLAIN_FILE = /^[A-Za-z0-9_+\-][A-Za-z0-9._+\-]{0,199}$/;

/**
 * What the signature box holds: the Base64 signature alone, or the whole
 * line scripts/sign-release prints (which also names the version and file).
 */
export function readSignature(text: string): { signature: string; version?: string; file?: string } {
  const trimmed = text.trim();
  if (trimmed.startsWith('{')) {
    try {
      const parsed = JSON.parse(trimmed) as Record<string, unknown>;
      return {
        signature: typeof parsed.signature === 'string' ? parsed.signature : '',
        version: typeof parsed.version === 'string' ? parsed.version : undefined,
        file: typeof parsed.file === 'string' ? parsed.file : undefined,
      };
    } catch {
      return { signature: '' };
    }
  }
  return { signature: trimmed.replace(/\s+/g, '') };
}

// "orvane-beaconry_0.2.91_amd64.deb" → "0.2.91"
const versionOf = (file: string) => /_(\d[^_]*)_/.exec(file)?.[1] ?? '';

export function Releases({ stations }: { stations: Map<string, Station> }) {
  const [releases, setReleases] = useState<Release[] | null>(null);
  const [error, setError] = useState('');
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [version, setVersion] = useState('');
  const [signature, setSignature] = useState('');
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const latest = useLatest();
  async function load() {
    const current = latest();
    const answer = await get('releases');
    if (!current()) return;
    if (!answer.ok) {
      setError(answer.error ?? '');
      return;
    }
    setError('');
    setReleases(answer.releases as Release[]);
  }
  // Who runs which version changes with hellos, not with heartbeats.
  const versions = [...stations.values()].map((s) => `${s.machineId}=${s.appVersion}`).join('\n');
  useEffect(() => void load(), [versions]);

  async function send(event: Event) {
    event.preventDefault();
    const signed = readSignature(signature);
    const name = signed.file ?? file?.name ?? '';
    const chosenVersion = version.trim() || signed.version || '';
    let problem = '';
    if (!file) problem = 'Choose the .deb package to upload.';
    else if (file.size === 0) problem = 'The chosen file is empty; choose the built package.';
    else if (!signed.signature) problem = 'Paste the signature scripts/sign-release printed for this package.';
    else if (!chosenVersion) problem = 'Enter the release version, such as 0.2.91.';
    else if (!PLAIN_FILE.test(name)) problem = 'Rename the package to a plain file name (letters, digits, . _ - +).';
    else if (signed.version && signed.version !== chosenVersion)
      problem = `The signature is for version ${signed.version}; correct the version or paste this version's signature.`;
    if (problem) {
      setMessage({ ok: false, text: problem });
      return;
    }
    setBusy(true);
    setMessage({ ok: true, text: `Uploading ${name} (${bytes(file!.size)})…` });
    const answer = await upload(`releases?version=${part(chosenVersion)}&file=${part(name)}`, file!, {
      'X-Release-Signature': signed.signature,
    });
    setBusy(false);
    if (!answer.ok) {
      setMessage({ ok: false, text: answer.error ?? '' });
      return;
    }
    setMessage({ ok: true, text: `Published ${chosenVersion}; stations offered updates now get ${name}.` });
    setFile(null);
    setVersion('');
    setSignature('');
    if (fileInput.current) fileInput.current.value = '';
    await load();
  }

  async function publish(release: Release) {
    const answer = await post(`releases/${part(release.version)}/publish`);
    setMessage(answer.ok ? { ok: true, text: `The feed now serves ${release.version}.` } : { ok: false, text: answer.error ?? '' });
    await load();
  }

  const all = [...stations.values()];
  return (
    <>
      <section aria-labelledby="upload-heading">
        <h2 id="upload-heading">Publish a release</h2>
        <form onSubmit={send} class="stack">
          <label for="release-file">Package (.deb)</label>
          <input
            id="release-file"
            ref={fileInput}
            type="file"
            accept=".deb,application/vnd.debian.binary-package"
            onChange={(e) => {
              const chosen = e.currentTarget.files?.[0] ?? null;
              setFile(chosen);
              if (chosen && !version) setVersion(versionOf(chosen.name));
            }}
          />
          <label for="release-version">Version</label>
          <input id="release-version" value={version} placeholder="0.2.91" onInput={(e) => setVersion(e.currentTarget.value)} />
          <label for="release-signature">Signature (the line scripts/sign-release printed, or its Base64 signature)</label>
          <textarea id="release-signature" rows={3} value={signature} onInput={(e) => setSignature(e.currentTarget.value)} />
          <button type="submit" disabled={busy}>
            Upload and publish
          </button>
          {message && (
            <p class={message.ok ? 'ok' : 'error'} role={message.ok ? 'status' : 'alert'} data-testid="release-message">
              {message.text}
            </p>
          )}
        </form>
      </section>
      <section aria-labelledby="releases-heading">
        <h2 id="releases-heading">Releases</h2>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {releases && releases.length === 0 && <p>No release is published yet.</p>}
        {releases && releases.length > 0 && (
          <div class="table-wrap">
            <table data-testid="releases">
              <thead>
                <tr>
                  <th scope="col">Version</th>
                  <th scope="col">Package</th>
                  <th scope="col">Uploaded</th>
                  <th scope="col">Updated stations</th>
                  <th scope="col">Feed</th>
                </tr>
              </thead>
              <tbody>
                {releases.map((r) => (
                  <tr key={r.version} data-version={r.version}>
                    <td class="strong">{r.version}</td>
                    <td>
                      {r.file}
                      <br />
                      <span class="muted">
                        {bytes(r.size)} · SHA-256 <code data-field="sha256">{r.sha256}</code>
                      </span>
                    </td>
                    <td>{when(r.uploadedAt)}</td>
                    <td data-field="stations">
                      {r.stations.length} of {all.length}
                      {r.stations.length > 0 && <>: {r.stations.map((id) => stationName(stations.get(id), id)).join(', ')}</>}
                    </td>
                    <td data-field="published">
                      {r.published ? (
                        <span class="ok">Served now</span>
                      ) : (
                        <button type="button" class="quiet" onClick={() => publish(r)} aria-label={`Serve ${r.version}`}>
                          Serve this one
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
