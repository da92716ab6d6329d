// Companion connection for Orvane Beaconry: one action per route, feedbacks
// and variables from /status and /ui/state. The program tells of every
// change over /events, and /status is read when it does; /status and
// /ui/state are polled only while that stream is down.
import http from 'node:http'
import {
	InstanceBase,
	InstanceStatus,
	type CompanionActionDefinitions,
	type CompanionOptionValues,
	type CompanionStaticUpgradeScript,
	type JsonObject,
	type SomeCompanionConfigField,
} from '@companion-module/base'
import { routeActions, type RouteAction } from './actions.js'
import {
	ApiClient,
	baseUrl,
	DEFAULT_HOST,
	DEFAULT_PORT,
	EventStream,
	type ApiAnswer,
	type JsonObject as ApiObject,
	type StreamEvent,
} from './api.js'
import { feedbackDefinitions, presetDefinitions, VARIABLES, variableValues } from './definitions.js'
import { deriveState, type DerivedState } from './state.js'

export const DEFAULT_POLL_MS = 1000
const MIN_POLL_MS = 200
const MAX_POLL_MS = 60000
// /status and /ui/state answer from memory; anything slower is a problem.
const POLL_TIMEOUT_MS = 3000
// START LIVE may wait 90 s for the encoder, and a Facebook sign-in 240 s.
const ACTION_TIMEOUT_MS = 300000
// While polling, the stream is tried again after this, twice as long after
// each refusal (a program without /events), up to the longest.
const STREAM_RETRY_MS = 5000
const STREAM_RETRY_MAX_MS = 60000

function isObject(value: unknown): boolean {
	return typeof value === 'object' && value !== null && !Array.isArray(value)
}

export interface BeaconryConfig {
	host: string
	port: number
	poll_interval: number
}

export function pollInterval(config: Partial<BeaconryConfig>): number {
	const value = Number(config.poll_interval)
	if (!Number.isFinite(value)) return DEFAULT_POLL_MS
	return Math.min(MAX_POLL_MS, Math.max(MIN_POLL_MS, Math.round(value)))
}

export const UpgradeScripts: CompanionStaticUpgradeScript<JsonObject, undefined>[] = []

export default class BeaconryInstance extends InstanceBase {
	#config: Partial<BeaconryConfig> = {}
	// Polls go one at a time over one kept-alive connection; actions get their
	// own so a long START LIVE never holds the poll up.
	#pollAgent = new http.Agent({ keepAlive: true, maxSockets: 1 })
	#actionAgent = new http.Agent({ keepAlive: true })
	#pollClient: ApiClient | null = null
	#actionClient: ApiClient | null = null
	#timer: NodeJS.Timeout | undefined
	#polling = false
	#pollAgain = false
	// Bumped on every config change and on destroy: an answer to an older
	// poll is dropped.
	#generation = 0
	#connected = false
	#state: DerivedState = deriveState(null, null)
	#shown = ''
	#profileNames: string[] = []
	#presetNames: string[] = []
	#workflowsInFlight = 0
	#liveChecksInFlight = 0
	#lastMessage = ''
	#lastFailed = false
	#stream: EventStream | null = null
	#streamRetry: NodeJS.Timeout | undefined
	#streamRetryMs = STREAM_RETRY_MS
	// The last dashboard state the stream brought; null while it is down.
	#told: ApiObject | null = null
	#lastStatus: ApiAnswer | null = null

	async init(config: JsonObject): Promise<void> {
		this.setVariableDefinitions(VARIABLES)
		this.setFeedbackDefinitions(
			feedbackDefinitions({
				state: () => this.#state,
				// Also a START LIVE or STOP LIVE pressed on the dashboard or another deck.
				workflowRunning: () => this.#workflowsInFlight > 0 || this.#state.workflowRunning,
				// Checking until a round has answered, never beside a finished one.
				liveCheckRunning: () => this.#liveChecksInFlight > 0 || this.#state.liveCheck.overall === 'Checking',
				lastActionFailed: () => this.#lastFailed,
			}),
		)
		const { structure, presets } = presetDefinitions()
		this.setPresetDefinitions(structure, presets)
		this.#defineActions()
		await this.configUpdated(config)
	}

	async configUpdated(config: JsonObject): Promise<void> {
		this.#config = config as Partial<BeaconryConfig>
		++this.#generation
		clearTimeout(this.#timer)
		this.#closeStream()
		this.#pollAgent.destroy()
		this.#pollAgent = new http.Agent({ keepAlive: true, maxSockets: 1 })
		this.#connected = false
		const base = baseUrl(this.#config)
		if (!base) {
			this.#pollClient = this.#actionClient = null
			this.updateStatus(InstanceStatus.BadConfig, 'Enter the host and port of Orvane Beaconry')
			this.#show(deriveState(null, null))
			return
		}
		this.#pollClient = new ApiClient(base, this.#pollAgent)
		this.#actionClient = new ApiClient(base, this.#actionAgent)
		this.updateStatus(InstanceStatus.Connecting, base)
		this.#polling = false
		this.#openStream(base, this.#generation)
		void this.#poll()
	}

	async destroy(): Promise<void> {
		++this.#generation
		clearTimeout(this.#timer)
		this.#closeStream()
		this.#pollClient = this.#actionClient = null
		this.#pollAgent.destroy()
		this.#actionAgent.destroy()
	}

	getConfigFields(): SomeCompanionConfigField[] {
		return [
			{
				type: 'static-text',
				id: 'info',
				width: 12,
				label: 'Orvane Beaconry',
				value: 'The program serves its API on this computer at 127.0.0.1, port 38788.',
			},
			{ type: 'textinput', id: 'host', label: 'Host', width: 8, default: DEFAULT_HOST },
			{ type: 'number', id: 'port', label: 'Port', width: 4, default: DEFAULT_PORT, min: 1, max: 65535 },
			{
				type: 'number',
				id: 'poll_interval',
				label: 'Poll interval (ms)',
				width: 4,
				default: DEFAULT_POLL_MS,
				min: MIN_POLL_MS,
				max: MAX_POLL_MS,
			},
		]
	}

	#defineActions(): void {
		const definitions: CompanionActionDefinitions = {}
		for (const action of routeActions(this.#profileNames, this.#presetNames)) {
			definitions[action.id] = {
				name: action.name,
				...(action.description ? { description: action.description } : {}),
				options: action.options ?? [],
				callback: async (event) => this.#run(action, event.options),
			}
		}
		this.setActionDefinitions(definitions)
	}

	async #run(action: RouteAction, options: CompanionOptionValues): Promise<void> {
		const body = action.body ? action.body(options) : {}
		let answer: ApiAnswer
		const client = this.#actionClient
		if (typeof body === 'string') {
			answer = { status: 0, body: null, ok: false, message: body }
		} else if (!client) {
			answer = { status: 0, body: null, ok: false, message: 'Enter the host and port of Orvane Beaconry first.' }
		} else {
			this.#inFlight(action, +1)
			try {
				answer = await client.request('POST', action.path, body, ACTION_TIMEOUT_MS)
			} finally {
				this.#inFlight(action, -1)
			}
		}
		// A live check that found a problem ran all the same: its own feedback
		// shows the problem.
		const checked = action.liveCheck === true && isObject(answer.body?.live_check)
		this.#lastMessage = answer.message
		this.#lastFailed = !answer.ok && !checked
		if (answer.ok) this.log('info', `${action.name}: ${answer.message}`)
		else if (checked) this.log('warn', `${action.name}: ${answer.message}`)
		else this.log('error', `${action.name} failed: ${answer.message}`)
		this.setVariableValues({ last_message: this.#lastMessage })
		this.checkFeedbacks('last_action_failed')
		this.#pollSoon()
	}

	#inFlight(action: RouteAction, delta: number): void {
		if (action.workflow) {
			this.#workflowsInFlight += delta
			this.checkFeedbacks('workflow_running')
		}
		if (action.liveCheck) {
			this.#liveChecksInFlight += delta
			this.checkFeedbacks('live_check_running')
		}
	}

	#pollSoon(): void {
		if (!this.#pollClient) return
		if (this.#polling) {
			this.#pollAgain = true
			return
		}
		clearTimeout(this.#timer)
		void this.#poll()
	}

	async #poll(): Promise<void> {
		const client = this.#pollClient
		if (!client || this.#polling) return
		const generation = this.#generation
		this.#polling = true
		this.#pollAgain = false
		try {
			const status = await client.request('GET', '/status', undefined, POLL_TIMEOUT_MS)
			// Told by the stream: its state stands for /ui/state.
			const ui =
				this.#told !== null
					? null
					: status.ok
						? await client.request('GET', '/ui/state', undefined, POLL_TIMEOUT_MS)
						: null
			if (generation !== this.#generation) return
			this.#lastStatus = status
			await this.#absorb(client, status, ui ?? this.#toldAnswer())
		} finally {
			if (generation === this.#generation) {
				this.#polling = false
				// With the stream up, the next read waits to be told of a change.
				if (this.#pollAgain) this.#timer = setTimeout(() => void this.#poll(), 0)
				else if (this.#told === null) this.#timer = setTimeout(() => void this.#poll(), pollInterval(this.#config))
			}
		}
	}

	#toldAnswer(): ApiAnswer | null {
		return this.#told === null ? null : { status: 200, body: this.#told, ok: true, message: 'Done.' }
	}

	#openStream(base: string, generation: number): void {
		clearTimeout(this.#streamRetry)
		const stream = new EventStream(base, {
			opened: () => {
				this.#streamRetryMs = STREAM_RETRY_MS
			},
			event: (event) => {
				if (generation === this.#generation) this.#heard(event)
			},
			closed: (why) => {
				if (generation !== this.#generation || this.#stream !== stream) return
				this.#stream = null
				// Back to polling until the stream can be had again.
				const wasTold = this.#told !== null
				this.#told = null
				if (wasTold) {
					this.log('warn', `Orvane Beaconry's event stream ended (${why}); polling meanwhile`)
					this.#pollSoon()
				}
				this.#streamRetry = setTimeout(() => {
					if (generation === this.#generation) this.#openStream(base, generation)
				}, this.#streamRetryMs)
				this.#streamRetryMs = Math.min(STREAM_RETRY_MAX_MS, this.#streamRetryMs * 2)
			},
		})
		this.#stream = stream
		stream.open()
	}

	#closeStream(): void {
		clearTimeout(this.#streamRetry)
		this.#streamRetryMs = STREAM_RETRY_MS
		const stream = this.#stream
		this.#stream = null
		this.#told = null
		stream?.close()
	}

	#heard(event: StreamEvent): void {
		let data: unknown = null
		try {
			data = JSON.parse(event.data)
		} catch {
			return
		}
		if (!isObject(data)) return
		const body = data as ApiObject
		if (event.name === 'state') {
			if (body.ok === false) return
			const first = this.#told === null
			this.#told = body
			// The stream is up: no more polling, and /status is read on each change.
			if (first) {
				clearTimeout(this.#timer)
				this.log('info', 'Orvane Beaconry tells of each change; polling stopped')
			}
			this.#pollSoon()
		} else if (event.name === 'network' && this.#told !== null) {
			this.#told = { ...this.#told, network: body }
			const client = this.#pollClient
			if (client && this.#lastStatus && !this.#polling) void this.#absorb(client, this.#lastStatus, this.#toldAnswer())
		}
	}

	async #absorb(client: ApiClient, status: ApiAnswer, ui: ApiAnswer | null): Promise<void> {
		if (!status.ok || status.body?.app !== 'Orvane Beaconry') {
			const problem =
				status.status === 0
					? status.message
					: `Something other than Orvane Beaconry answers at ${client.base} (HTTP ${status.status})`
			this.updateStatus(status.status === 0 ? InstanceStatus.ConnectionFailure : InstanceStatus.UnknownError, problem)
			if (this.#connected) this.log('warn', problem)
			this.#connected = false
			this.#show(deriveState(null, null))
			return
		}
		if (!this.#connected) {
			this.#connected = true
			this.updateStatus(InstanceStatus.Ok)
			this.log('info', `Connected to Orvane Beaconry at ${client.base}`)
			const profiles = await client.request('GET', '/profiles', undefined, POLL_TIMEOUT_MS)
			const names = profiles.body?.profiles
			if (Array.isArray(names))
				this.#setLists(
					names.filter((name): name is string => typeof name === 'string'),
					null,
				)
		}
		const state = deriveState(status.body, ui?.ok ? ui.body : null)
		if (ui?.ok) this.#setLists(state.profileNames, state.streamPresetNames)
		this.#show(state)
	}

	#setLists(profiles: string[], presets: string[] | null): void {
		const samePresets = presets === null || presets.join('\n') === this.#presetNames.join('\n')
		if (profiles.join('\n') === this.#profileNames.join('\n') && samePresets) return
		this.#profileNames = profiles
		if (presets !== null) this.#presetNames = presets
		this.#defineActions()
	}

	// Variables and feedbacks are pushed only when what they show changed.
	#show(state: DerivedState): void {
		this.#state = state
		const shown = JSON.stringify(state)
		if (shown === this.#shown) return
		this.#shown = shown
		this.setVariableValues(variableValues(state, this.#lastMessage))
		this.checkAllFeedbacks()
	}
}
