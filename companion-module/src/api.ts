// The program's local HTTP API as the module speaks it: JSON in, JSON out,
// every answer bounded in size and time.
import http from 'node:http'

export type JsonObject = { [key: string]: unknown }

export interface ApiAnswer {
	// 0 when no HTTP answer came back at all.
	status: number
	body: JsonObject | null
	// One sentence for the operator: the program's own message when it gave one.
	message: string
	ok: boolean
}

export interface ConnectionConfig {
	host?: unknown
	port?: unknown
}

export const DEFAULT_HOST = '127.0.0.1'
export const DEFAULT_PORT = 38788
// The program's answers are small; /ui/state, the largest, is a few KiB.
const MAX_ANSWER_BYTES = 4 * 1024 * 1024

// "http://127.0.0.1:38788/" pasted into the host field still means the host.
export function normaliseHost(value: unknown): string {
	let host = typeof value === 'string' ? value.trim() : ''
	host = host.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
	host = host.split(/[/?#]/)[0] ?? ''
	// A port typed into the host field: the port field holds the port.
	const colon = host.lastIndexOf(':')
	if (colon > 0 && !host.startsWith('[')) host = host.slice(0, colon)
	return host.trim()
}

export function normalisePort(value: unknown): number | null {
	const port = typeof value === 'number' ? value : Number(String(value ?? '').trim())
	return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null
}

export function baseUrl(config: ConnectionConfig): string | null {
	const host = normaliseHost(config.host)
	const port = normalisePort(config.port)
	if (!host || port === null) return null
	return `http://${host}:${port}`
}

function isObject(value: unknown): value is JsonObject {
	return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export class ApiClient {
	readonly base: string
	readonly #agent: http.Agent

	constructor(base: string, agent: http.Agent) {
		this.base = base
		this.#agent = agent
	}

	async request(
		method: 'GET' | 'POST',
		path: string,
		body: JsonObject | undefined,
		timeoutMs: number,
	): Promise<ApiAnswer> {
		const first = await this.#exchange(method, path, body, timeoutMs)
		// A kept-alive connection the program closed just as a poll went out:
		// a GET changes nothing, so it may go again on a fresh one.
		if (method === 'GET' && first.retry) return (await this.#exchange(method, path, body, timeoutMs)).answer
		return first.answer
	}

	#exchange(
		method: 'GET' | 'POST',
		path: string,
		body: JsonObject | undefined,
		timeoutMs: number,
	): Promise<{ answer: ApiAnswer; retry: boolean }> {
		const payload = method === 'POST' ? Buffer.from(JSON.stringify(body ?? {})) : undefined
		return new Promise((resolve) => {
			let settled = false
			const finish = (answer: ApiAnswer, retry = false) => {
				if (settled) return
				settled = true
				clearTimeout(timer)
				resolve({ answer, retry })
			}
			const unreachable = (why: string, retry = false) =>
				finish(
					{ status: 0, body: null, ok: false, message: `Orvane Beaconry did not answer at ${this.base}: ${why}` },
					retry,
				)

			const request = http.request(
				`${this.base}${path}`,
				{
					method,
					agent: this.#agent,
					headers: {
						Accept: 'application/json',
						...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
					},
				},
				(response) => {
					const chunks: Buffer[] = []
					let size = 0
					response.on('data', (chunk: Buffer) => {
						size += chunk.length
						if (size > MAX_ANSWER_BYTES) {
							request.destroy()
							unreachable('the answer was too large')
							return
						}
						chunks.push(chunk)
					})
					response.on('error', (error) => unreachable(error.message))
					response.on('end', () => finish(this.#answer(method, path, response.statusCode ?? 0, chunks)))
				},
			)
			// The whole exchange, not only the connect: a wedged program must not
			// hold a button for ever.
			const timer = setTimeout(() => {
				request.destroy()
				unreachable(`no answer within ${Math.round(timeoutMs / 1000)} s`)
			}, timeoutMs)
			request.on('error', (error: NodeJS.ErrnoException) =>
				unreachable(error.code ?? error.message, request.reusedSocket && error.code === 'ECONNRESET'),
			)
			request.end(payload)
		})
	}

	#answer(method: string, path: string, status: number, chunks: Buffer[]): ApiAnswer {
		let body: JsonObject | null = null
		try {
			const parsed: unknown = JSON.parse(Buffer.concat(chunks).toString('utf8'))
			if (isObject(parsed)) body = parsed
		} catch {
			body = null
		}
		const message = body && typeof body.message === 'string' ? body.message : ''
		if (status === 404 || status === 405) {
			return {
				status,
				body,
				ok: false,
				message: `Orvane Beaconry has no ${method} ${path} (HTTP ${status}); it may need an update.`,
			}
		}
		if (!body) {
			return {
				status,
				body,
				ok: false,
				message: `Orvane Beaconry answered ${method} ${path} with HTTP ${status} and no JSON.`,
			}
		}
		// A result without ok counts as success, as the program itself says.
		const ok = status >= 200 && status < 300 && body.ok !== false
		return { status, body, ok, message: message || (ok ? 'Done.' : `HTTP ${status}`) }
	}
}

export interface StreamEvent {
	name: string
	data: string
}

export interface EventStreamHandlers {
	// A 200 answer with a stream: events follow.
	opened: () => void
	event: (event: StreamEvent) => void
	// Once per stream, whatever ended it; the stream is not opened again here.
	closed: (why: string) => void
}

// One event no larger than this; the program's largest, the whole state, is a few KiB.
const MAX_EVENT_BYTES = 4 * 1024 * 1024
// The program sends a heartbeat every 15 s; a stream silent for this long is gone.
export const EVENT_STREAM_SILENCE_MS = 45000

// The program's GET /events, read as server-sent events.
export class EventStream {
	readonly #base: string
	readonly #handlers: EventStreamHandlers
	readonly #silenceMs: number
	#request: http.ClientRequest | null = null
	#silence: NodeJS.Timeout | undefined
	#ended = false

	constructor(base: string, handlers: EventStreamHandlers, silenceMs = EVENT_STREAM_SILENCE_MS) {
		this.#base = base
		this.#handlers = handlers
		this.#silenceMs = silenceMs
	}

	open(): void {
		let buffered = ''
		const request = http.get(
			`${this.#base}/events`,
			{ agent: false, headers: { Accept: 'text/event-stream' } },
			(response) => {
				const type = String(response.headers['content-type'] ?? '')
				if (response.statusCode !== 200 || !type.startsWith('text/event-stream')) {
					response.resume()
					this.#end(`Orvane Beaconry answered /events with HTTP ${response.statusCode ?? 0}`)
					return
				}
				this.#handlers.opened()
				response.setEncoding('utf8')
				response.on('data', (chunk: string) => {
					this.#heard()
					buffered += chunk
					let blank: RegExpExecArray | null
					while ((blank = /\r?\n\r?\n/.exec(buffered)) !== null) {
						const block = buffered.slice(0, blank.index)
						buffered = buffered.slice(blank.index + blank[0].length)
						const event = parseEvent(block)
						if (event && !this.#ended) this.#handlers.event(event)
					}
					if (buffered.length > MAX_EVENT_BYTES) this.#end('an event was too large')
				})
				response.on('end', () => this.#end('the program ended the stream'))
				response.on('error', (error) => this.#end(error.message))
			},
		)
		request.on('error', (error: NodeJS.ErrnoException) => this.#end(error.code ?? error.message))
		this.#request = request
		this.#heard()
	}

	close(): void {
		this.#ended = true
		this.#stop()
	}

	#heard(): void {
		clearTimeout(this.#silence)
		this.#silence = setTimeout(() => this.#end(`nothing heard for ${this.#silenceMs / 1000} s`), this.#silenceMs)
	}

	#stop(): void {
		clearTimeout(this.#silence)
		this.#request?.destroy()
		this.#request = null
	}

	#end(why: string): void {
		if (this.#ended) return
		this.#ended = true
		this.#stop()
		this.#handlers.closed(why)
	}
}

// One block of lines; comments (the heartbeat) and blocks without data carry no event.
export function parseEvent(block: string): StreamEvent | null {
	let name = 'message'
	const data: string[] = []
	for (const line of block.split(/\r?\n/)) {
		if (line.startsWith(':')) continue
		const colon = line.indexOf(':')
		const field = colon < 0 ? line : line.slice(0, colon)
		let value = colon < 0 ? '' : line.slice(colon + 1)
		if (value.startsWith(' ')) value = value.slice(1)
		if (field === 'event') name = value
		else if (field === 'data') data.push(value)
	}
	return data.length > 0 ? { name, data: data.join('\n') } : null
}
