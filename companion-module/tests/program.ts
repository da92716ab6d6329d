// Starts the real program (headless, a private data folder, any free port),
// the fake vMix and the fake Google, as separate processes on 127.0.0.1.
import { spawn, type ChildProcess } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const moduleRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const buildDir = path.resolve(moduleRoot, '../build/dev')
export const PROGRAM = process.env.ORVANE_PROGRAM ?? path.join(buildDir, 'src/orvane-beaconry')
export const FAKE_VMIX = process.env.ORVANE_FAKE_VMIX ?? path.join(buildDir, 'tests/fake_vmix')
export const FAKE_GOOGLE = process.env.ORVANE_FAKE_GOOGLE ?? path.join(buildDir, 'tests/fake_google')

export interface Running {
	child: ChildProcess
	match: RegExpMatchArray
	output: () => string
	stop: () => Promise<void>
}

// Resolves at the first line matching `ready`; rejects when the process ends
// first or stays silent for 30 s.
export function startProcess(command: string, args: string[], env: NodeJS.ProcessEnv, ready: RegExp, cwd?: string) {
	return new Promise<Running>((resolve, reject) => {
		const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] })
		let output = ''
		const stop = () =>
			new Promise<void>((done) => {
				if (child.exitCode !== null || child.signalCode !== null) return done()
				child.once('exit', () => done())
				child.kill('SIGINT')
			})
		const timer = setTimeout(() => {
			child.kill('SIGKILL')
			reject(new Error(`${command} did not start:\n${output}`))
		}, 30000)
		const onData = (data: Buffer) => {
			output += data.toString()
			const match = output.match(ready)
			if (match) {
				clearTimeout(timer)
				child.off('exit', onEarlyExit)
				resolve({ child, match, output: () => output, stop })
			}
		}
		const onEarlyExit = (code: number | null) => {
			clearTimeout(timer)
			reject(new Error(`${command} ended (${code}) before it was ready:\n${output}`))
		}
		child.stdout.on('data', onData)
		child.stderr.on('data', onData)
		child.on('exit', onEarlyExit)
		child.on('error', (error) => {
			clearTimeout(timer)
			reject(error)
		})
	})
}

export async function startFakeVmix(): Promise<Running & { apiUrl: string }> {
	const running = await startProcess(
		FAKE_VMIX,
		['--port', '0'],
		process.env,
		/listening on (http:\/\/127\.0\.0\.1:\d+\/api)/,
	)
	return { ...running, apiUrl: running.match[1]! }
}

// The fake vMix's web API, called as vMix's own scripts do.
export async function vmixFunction(apiUrl: string, name: string, value?: number): Promise<void> {
	const query = new URLSearchParams({ Function: name, ...(value === undefined ? {} : { Value: String(value) }) })
	const response = await fetch(`${apiUrl}/?${query}`)
	if (!response.ok) throw new Error(`vMix ${name} answered ${response.status}`)
}

export interface FakeGoogle extends Running {
	env: Record<string, string>
	clientId: string
	clientSecret: string
}

// One channel whose broadcast is bound to a stream that never receives video.
export async function startFakeGoogle(): Promise<FakeGoogle> {
	const running = await startProcess(
		FAKE_GOOGLE,
		['--port', '0'],
		process.env,
		/(ORVANE_GOOGLE_AUTH_URL=[\s\S]*?)client ID (\S+), client secret (\S+) \(/,
	)
	const env: Record<string, string> = {}
	for (const [, name, value] of running.match[1]!.matchAll(/^(ORVANE_[A-Z_]+)=(\S+)$/gm)) env[name!] = value!
	return { ...running, env, clientId: running.match[2]!, clientSecret: running.match[3]! }
}

// Stands in for the operator's browser: the fake consent page approves at
// once and sends it back to the program. In the background, so the program
// never waits on it.
function writeUrlOpener(dir: string): string {
	const opener = path.join(dir, 'open-url')
	const fetchOnce = `fetch(process.argv[1]).then((r) => r.text()).catch(() => {})`
	writeFileSync(opener, `#!/bin/sh\n"${process.execPath}" -e '${fetchOnce}' "$1" >/dev/null 2>&1 &\n`)
	chmodSync(opener, 0o755)
	return opener
}

export interface Program extends Running {
	port: number
	base: string
	dataDir: string
}

// profiles: the profiles.json the program starts with; google: a fake Google
// the program signs in to before it is handed over.
export async function startProgram(
	profiles: object,
	google?: FakeGoogle,
	extraEnv: NodeJS.ProcessEnv = {},
): Promise<Program> {
	const work = mkdtempSync(path.join(tmpdir(), 'beaconry-module-'))
	const dataDir = path.join(work, 'data')
	mkdirSync(dataDir)
	writeFileSync(path.join(dataDir, 'profiles.json'), JSON.stringify(profiles, null, 2))
	const env: NodeJS.ProcessEnv = {
		...process.env,
		ORVANE_API_PORT: '0',
		ORVANE_OPEN_URL_COMMAND: google ? writeUrlOpener(work) : '/bin/true',
		...google?.env,
		...extraEnv,
	}
	delete env.DISPLAY
	delete env.WAYLAND_DISPLAY
	const running = await startProcess(
		PROGRAM,
		['--data-dir', dataDir],
		env,
		/web UI running at (http:\/\/127\.0\.0\.1:(\d+))/,
		work,
	)
	const program: Program = {
		...running,
		base: running.match[1]!,
		port: Number(running.match[2]),
		dataDir,
		stop: async () => {
			await running.stop()
			rmSync(work, { recursive: true, force: true })
		},
	}
	if (google) {
		const post = async (route: string, body: object) =>
			(await fetch(`${program.base}${route}`, {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify(body),
			}).then((response) => response.json())) as { ok?: boolean; message?: string }
		const setup = await post('/youtube/save-setup', {
			client_id: google.clientId,
			client_secret: google.clientSecret,
			youtube_broadcast_id: '',
			youtube_auto_select_broadcast: true,
		})
		const connected = await post('/youtube/connect', {})
		if (!setup.ok || !connected.ok) {
			await program.stop()
			throw new Error(`YouTube sign-in failed: ${setup.message} / ${connected.message}`)
		}
	}
	return program
}

// A listener that drops every connection at once: a port where no program
// answers, for as long as it lives.
export async function droppingListener(): Promise<{ port: number; close: () => Promise<void> }> {
	const server = net.createServer((socket) => socket.destroy())
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
	const port = (server.address() as net.AddressInfo).port
	return { port, close: () => new Promise((resolve) => server.close(() => resolve())) }
}
