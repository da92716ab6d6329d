// The module is told of changes over the program's event stream, and polls
// only while it cannot have one.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { InstanceStatus } from '@companion-module/base'
import BeaconryInstance from '../src/main.js'
import { StandInHost } from './host.js'
import { startFakeVmix, startProgram, vmixFunction, type Program, type Running } from './program.js'

const profiles = (vmixApiUrl: string) => ({
	active_profile: 'Sunday',
	profiles: {
		Sunday: { vmix_enabled: true, facebook_enabled: false, youtube_enabled: false, vmix_api_url: vmixApiUrl },
	},
})

const connected = (host: StandInHost) => host.status?.status === InstanceStatus.Ok
// Far longer than any wait here: a change that shows came over the stream.
const NO_POLL_MS = 60000

describe('the event stream', () => {
	let vmix: Running & { apiUrl: string }
	let program: Program

	before(async () => {
		vmix = await startFakeVmix()
		// A short heartbeat: a stream given up is noticed by the program soon.
		program = await startProgram(profiles(vmix.apiUrl), undefined, { ORVANE_EVENTS_HEARTBEAT_MS: '100' })
	})

	after(async () => {
		await program?.stop()
		await vmix?.stop()
	})

	test('a change made elsewhere lights a feedback and fills a variable without a poll', async () => {
		const host = new StandInHost()
		try {
			await host.start(BeaconryInstance, { host: '127.0.0.1', port: program.port, poll_interval: NO_POLL_MS })
			await host.waitFor('the connection', () => connected(host))
			await host.waitFor('the stream', () => host.logs.some((line) => line.message.includes('tells of each change')))
			await host.waitFor('vMix connected', () => host.feedback('encoder_connected', { encoder: 'vmix' }))
			assert.equal(host.feedback('live'), false)

			// vMix started by hand, and a title set by another deck.
			await vmixFunction(vmix.apiUrl, 'StartStreaming')
			await host.waitFor('live', () => host.feedback('live') && host.feedback('encoder_streaming'))
			const made = await fetch(`${program.base}/title`, { method: 'POST', body: 'Told by the stream' })
			assert.equal(made.status, 200)
			await host.waitFor('the title', () => host.variables.get('title') === 'Told by the stream')
			await vmixFunction(vmix.apiUrl, 'StopStreaming')
			await host.waitFor('off air', () => !host.feedback('live'))
		} finally {
			await host.stop()
		}
	})

	test('with every stream taken it polls, and goes back to the stream once it can', async () => {
		// Streams of the test before may count until the program next writes to them.
		const holders: AbortController[] = []
		while (holders.length < 16) {
			const controller = new AbortController()
			const response = await fetch(`${program.base}/events`, { signal: controller.signal })
			if (response.status === 200) {
				holders.push(controller)
			} else {
				assert.equal(response.status, 503)
				await response.body?.cancel()
				await new Promise((resolve) => setTimeout(resolve, 50))
			}
		}
		const host = new StandInHost()
		try {
			await host.start(BeaconryInstance, { host: '127.0.0.1', port: program.port, poll_interval: 200 })
			await host.waitFor('the connection', () => connected(host))
			const polled = await fetch(`${program.base}/title`, { method: 'POST', body: 'Asked for' })
			assert.equal(polled.status, 200)
			await host.waitFor('the polled title', () => host.variables.get('title') === 'Asked for')
			assert.ok(!host.logs.some((line) => line.message.includes('tells of each change')))

			for (const holder of holders) holder.abort()
			await host.waitFor(
				'the stream again',
				() => host.logs.some((line) => line.message.includes('tells of each change')),
				30000,
			)
			const told = await fetch(`${program.base}/title`, { method: 'POST', body: 'Told again' })
			assert.equal(told.status, 200)
			await host.waitFor('the told title', () => host.variables.get('title') === 'Told again')
		} finally {
			for (const holder of holders) holder.abort()
			await host.stop()
		}
	})
})
