// A small stand-in for the Companion host: it hands the module the context
// InstanceBase expects, keeps what the module defines and sets, and runs
// actions and feedbacks the way Companion calls them.
import { EventEmitter } from 'node:events'
import type {
	CompanionActionDefinition,
	CompanionBooleanFeedbackDefinition,
	CompanionOptionValues,
	CompanionPresetDefinitions,
	CompanionPresetSection,
	InstanceBase,
	InstanceStatus,
	JsonObject,
} from '@companion-module/base'

type ModuleClass = new (internal: unknown) => InstanceBase

export interface LogLine {
	level: string
	message: string
}

export class StandInHost {
	actions: Record<string, CompanionActionDefinition> = {}
	feedbacks: Record<string, CompanionBooleanFeedbackDefinition> = {}
	variableNames: string[] = []
	variables = new Map<string, unknown>()
	presets: CompanionPresetDefinitions = {}
	presetStructure: CompanionPresetSection[] = []
	statuses: { status: InstanceStatus; message: string | null }[] = []
	logs: LogLine[] = []
	instance: InstanceBase | null = null
	readonly #events = new EventEmitter()
	#pressCount = 0

	get status(): { status: InstanceStatus; message: string | null } | undefined {
		return this.statuses.at(-1)
	}

	#changed(): void {
		this.#events.emit('changed')
	}

	context(): unknown {
		return {
			_isInstanceContext: true,
			id: 'beaconry-test',
			label: 'beaconry',
			upgradeScripts: [],
			sharedUdpSocketHandlers: new Map(),
			sharedUdpSocketJoin: async () => 'unused',
			sharedUdpSocketLeave: async () => undefined,
			sharedUdpSocketSend: async () => undefined,
			saveConfig: () => undefined,
			updateStatus: (status: InstanceStatus, message: string | null) => {
				this.statuses.push({ status, message })
				this.#changed()
			},
			oscSend: () => undefined,
			recordAction: () => undefined,
			setActionDefinitions: (actions: Record<string, CompanionActionDefinition>) => {
				this.actions = actions
				this.#changed()
			},
			subscribeActions: () => undefined,
			unsubscribeActions: () => undefined,
			setFeedbackDefinitions: (feedbacks: Record<string, CompanionBooleanFeedbackDefinition>) => {
				this.feedbacks = feedbacks
			},
			unsubscribeFeedbacks: () => undefined,
			checkFeedbacks: () => this.#changed(),
			checkAllFeedbacks: () => this.#changed(),
			checkFeedbacksById: () => this.#changed(),
			setPresetDefinitions: (structure: CompanionPresetSection[], presets: CompanionPresetDefinitions) => {
				this.presetStructure = structure
				this.presets = presets
			},
			setVariableDefinitions: (definitions: Record<string, unknown>) => {
				this.variableNames = Object.keys(definitions)
			},
			setVariableValues: (values: Record<string, unknown>) => {
				for (const [name, value] of Object.entries(values)) {
					if (!this.variableNames.includes(name)) throw new Error(`variable ${name} was never defined`)
					this.variables.set(name, value)
				}
				this.#changed()
			},
			getVariableValue: (name: string) => this.variables.get(name),
		}
	}

	async start(Module: ModuleClass, config: JsonObject): Promise<InstanceBase> {
		// InstanceBase logs through the host's sink.
		;(globalThis as { COMPANION_LOGGER?: unknown }).COMPANION_LOGGER = (
			_source: unknown,
			level: string,
			message: string,
		) => {
			this.logs.push({ level, message })
			this.#changed()
		}
		this.instance = new Module(this.context())
		await this.instance.init(config, true, undefined)
		return this.instance
	}

	async stop(): Promise<void> {
		await this.instance?.destroy()
		this.instance = null
	}

	// Runs an action as a button press does: the defaults of its options,
	// then what the button sets (Companion has already filled in variables).
	async press(actionId: string, options: CompanionOptionValues = {}): Promise<void> {
		const action = this.actions[actionId]
		if (!action) throw new Error(`no action ${actionId}`)
		const values: CompanionOptionValues = {}
		for (const field of action.options) if ('default' in field) values[field.id] = field.default as never
		Object.assign(values, options)
		const id = `press-${++this.#pressCount}`
		await action.callback(
			{ id, controlId: 'bank:1', actionId, options: values, surfaceId: undefined },
			{ type: 'action', setCustomVariableValue: () => undefined },
		)
	}

	feedback(feedbackId: string, options: CompanionOptionValues = {}): boolean {
		const feedback = this.feedbacks[feedbackId]
		if (!feedback) throw new Error(`no feedback ${feedbackId}`)
		const values: CompanionOptionValues = {}
		for (const field of feedback.options) if ('default' in field) values[field.id] = field.default as never
		Object.assign(values, options)
		const result = feedback.callback(
			{ type: 'boolean', id: feedbackId, controlId: 'bank:1', feedbackId, options: values, previousOptions: null },
			{ type: 'feedback' },
		)
		if (typeof result !== 'boolean') throw new Error(`feedback ${feedbackId} answered ${String(result)}`)
		return result
	}

	// How a button made from the preset looks now: its style with every
	// feedback that holds laid over it in order, as Companion draws it.
	presetStyle(presetId: string): Record<string, unknown> {
		const preset = this.presets[presetId]
		if (!preset) throw new Error(`no preset ${presetId}`)
		const style: Record<string, unknown> = { ...preset.style }
		for (const feedback of preset.feedbacks) {
			const holds = this.feedback(feedback.feedbackId, feedback.options as CompanionOptionValues)
			if (holds !== (feedback.isInverted === true)) Object.assign(style, feedback.style)
		}
		return style
	}

	// Resolves once the condition holds, checked whenever the module tells the
	// host something; rejects after timeoutMs with what was awaited.
	waitFor(what: string, condition: () => boolean, timeoutMs = 20000): Promise<void> {
		return new Promise((resolve, reject) => {
			const check = () => {
				let holds = false
				try {
					holds = condition()
				} catch {
					holds = false
				}
				if (!holds) return
				clearTimeout(timer)
				this.#events.off('changed', check)
				resolve()
			}
			const timer = setTimeout(() => {
				this.#events.off('changed', check)
				reject(new Error(`timed out waiting for ${what}; last status ${JSON.stringify(this.status)}`))
			}, timeoutMs)
			this.#events.on('changed', check)
			check()
		})
	}

	errorLines(): string[] {
		return this.logs.filter((line) => line.level === 'error').map((line) => line.message)
	}
}
