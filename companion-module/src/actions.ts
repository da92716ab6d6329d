// One action per route of the program: each press is one POST, and its
// answer's message is what the operator reads.
import type { CompanionOptionValues, SomeCompanionActionInputField } from '@companion-module/base'
import type { JsonObject } from './api.js'

export interface RouteAction {
	id: string
	name: string
	path: string
	group: string
	description?: string
	options?: SomeCompanionActionInputField[]
	// The JSON body from the button's options; a string is a mistake to report
	// in place of sending anything.
	body?: (options: CompanionOptionValues) => JsonObject | string
	// Prepare, START LIVE and STOP LIVE: shown by the "workflow running" feedback.
	workflow?: boolean
	// The live check round: shown by the "live check running" feedback. Its
	// answer is not ok when a platform is not receiving; the round itself
	// still ran.
	liveCheck?: boolean
}

function optionText(options: CompanionOptionValues, key: string): string {
	const value = options[key]
	return value === undefined || value === null ? '' : String(value)
}

const simple = (group: string, id: string, name: string, path: string, description?: string): RouteAction => ({
	group,
	id,
	name,
	path,
	...(description ? { description } : {}),
})

export function routeActions(profileNames: string[], presetNames: string[]): RouteAction[] {
	const profileChoices = profileNames.map((name) => ({ id: name, label: name }))
	const presetChoices = presetNames.map((name) => ({ id: name, label: name }))
	const actions: RouteAction[] = [
		{
			group: 'Profile',
			id: 'select_profile',
			name: 'Profile: select',
			path: '/profile/select',
			options: [
				{
					type: 'dropdown',
					id: 'name',
					label: 'Profile',
					choices: profileChoices,
					default: profileNames[0] ?? '',
					allowCustom: true,
				},
			],
			body: (options) => ({ name: optionText(options, 'name').trim() }),
		},
		{
			group: 'Profile',
			id: 'set_title',
			name: 'Title: set',
			path: '/title',
			description: 'The title template, with {date}-style fields and Companion variables',
			options: [{ type: 'textinput', id: 'title', label: 'Title', default: '', useVariables: true }],
			body: (options) => ({ title: optionText(options, 'title') }),
		},
		{
			group: 'Profile',
			id: 'set_description',
			name: 'Description: set',
			path: '/description',
			options: [
				{
					type: 'textinput',
					id: 'description',
					label: 'Description',
					default: '',
					useVariables: true,
					multiline: true,
				},
			],
			// An empty description clears it, as the program's own field does.
			body: (options) => ({ description: optionText(options, 'description') }),
		},
		{
			group: 'Profile',
			id: 'stream_preset',
			name: 'Stream quality preset: select',
			path: '/stream/preset',
			options: [
				{
					type: 'dropdown',
					id: 'preset',
					label: 'Preset',
					choices: presetChoices,
					default: presetNames[0] ?? '',
					allowCustom: true,
				},
			],
			body: (options) => ({ preset: optionText(options, 'preset').trim() }),
		},
		simple('Program', 'show_window', 'Show the program window', '/ui/show-window'),

		{ ...simple('Workflow', 'prepare', 'Prepare', '/prepare'), workflow: true },
		{
			...simple(
				'Workflow',
				'start_live',
				'START LIVE',
				'/start-live',
				'Starts the encoder if needed, pushes, then streams',
			),
			workflow: true,
		},
		{ ...simple('Workflow', 'stop_live', 'STOP LIVE', '/stop-live'), workflow: true },
		{
			...simple(
				'Workflow',
				'run_live_check',
				'Run live check',
				'/live/check',
				'Asks the encoder and each platform now whether the stream really arrives',
			),
			liveCheck: true,
		},
		simple('Workflow', 'open_facebook', 'Open Facebook', '/open-facebook'),
		simple('Workflow', 'open_youtube', 'Open YouTube', '/open-youtube'),
		simple('Platforms', 'push_platform_metadata', 'Platforms: push title and description', '/platform/push-metadata'),
		simple('Platforms', 'youtube_push_thumbnail', 'YouTube: push thumbnail', '/youtube/thumbnail/push'),
		simple('Platforms', 'youtube_pull_stream_key', 'YouTube: fetch stream key', '/youtube/stream-key/pull'),

		{
			group: 'Facebook',
			id: 'facebook_set_metadata',
			name: 'Facebook: set title and description',
			path: '/facebook/metadata',
			options: [
				{ type: 'checkbox', id: 'set_title', label: 'Change the Facebook title', default: true },
				{ type: 'textinput', id: 'title', label: 'Facebook title', default: '', useVariables: true },
				{ type: 'checkbox', id: 'set_description', label: 'Change the Facebook description', default: false },
				{
					type: 'textinput',
					id: 'description',
					label: 'Facebook description',
					default: '',
					useVariables: true,
					multiline: true,
				},
				{
					type: 'dropdown',
					id: 'use_custom',
					label: 'Use Facebook’s own title and description',
					choices: [
						{ id: 'unchanged', label: 'Leave as it is' },
						{ id: 'yes', label: 'Yes' },
						{ id: 'no', label: 'No, use the main ones' },
					],
					default: 'yes',
				},
			],
			// A key left out leaves that value as it is.
			body: (options) => {
				const body: JsonObject = {}
				if (options.set_title === true) body.title = optionText(options, 'title')
				if (options.set_description === true) body.description = optionText(options, 'description')
				const useCustom = optionText(options, 'use_custom')
				if (useCustom === 'yes' || useCustom === 'no') body.use_custom = useCustom === 'yes'
				return body
			},
		},
		simple('Facebook', 'facebook_push_metadata', 'Facebook: push title and description', '/facebook/push-metadata'),
		simple('Facebook', 'facebook_create_live', 'Facebook: create live video', '/facebook/create-live'),
		simple('Facebook', 'facebook_clear_live_video', 'Facebook: forget the live video', '/facebook/clear-live-video'),
		simple(
			'Facebook',
			'facebook_go_live',
			'Facebook: Go Live',
			'/facebook/browser/go-live',
			'Presses Go Live on Live Producer',
		),
		simple(
			'Facebook',
			'facebook_browser_push_metadata',
			'Facebook: push through the browser',
			'/facebook/browser/push-metadata',
		),
		simple(
			'Facebook',
			'facebook_browser_open_metadata',
			'Facebook: open the title fields in the browser',
			'/facebook/browser/open-metadata',
		),
		simple(
			'Facebook',
			'facebook_browser_connect',
			'Facebook: connect the browser assistant',
			'/facebook/browser/connect',
		),
		simple('Facebook', 'facebook_connect', 'Facebook: sign in', '/facebook/connect'),
		simple('Facebook', 'facebook_disconnect', 'Facebook: sign out', '/facebook/disconnect'),
		simple('Facebook', 'facebook_test_connection', 'Facebook: test the connection', '/facebook/test-connection'),
		simple('Facebook', 'facebook_lookup_page_id', 'Facebook: look up the Page ID', '/facebook/lookup-page-id'),
		simple(
			'Facebook',
			'facebook_clear_login_config',
			'Facebook: clear the login configuration',
			'/facebook/clear-login-config',
		),

		simple('vMix', 'vmix_run', 'vMix: run', '/vmix/run'),
		simple('vMix', 'vmix_start_stream', 'vMix: start streaming', '/vmix/start-stream'),
		simple('vMix', 'vmix_stop_stream', 'vMix: stop streaming', '/vmix/stop-stream'),
		simple('vMix', 'vmix_start_recording', 'vMix: start recording', '/vmix/start-recording'),
		simple('vMix', 'vmix_stop_recording', 'vMix: stop recording', '/vmix/stop-recording'),
		simple('vMix', 'vmix_push_destinations', 'vMix: push every destination', '/vmix/push-destinations'),
		simple(
			'vMix',
			'vmix_push_facebook_destination',
			'vMix: push the Facebook destination',
			'/vmix/push-facebook-destination',
		),
		simple(
			'vMix',
			'vmix_push_youtube_destination',
			'vMix: push the YouTube destination',
			'/vmix/push-youtube-destination',
		),

		simple('Encoder', 'encoder_push_destinations', 'Encoder: push destinations', '/encoder/push-destinations'),
		simple('Encoder', 'encoder_start_stream', 'Encoder: start streaming', '/encoder/start-stream'),
		simple('Encoder', 'encoder_stop_stream', 'Encoder: stop streaming', '/encoder/stop-stream'),

		simple('OBS', 'obs_start_stream', 'OBS: start streaming', '/obs/start-stream'),
		simple('OBS', 'obs_stop_stream', 'OBS: stop streaming', '/obs/stop-stream'),
		simple('OBS', 'obs_start_recording', 'OBS: start recording', '/obs/start-recording'),
		simple('OBS', 'obs_stop_recording', 'OBS: stop recording', '/obs/stop-recording'),
		simple('OBS', 'obs_push_destinations', 'OBS: push destinations', '/obs/push-destinations'),
		{
			group: 'OBS',
			id: 'obs_close_and_push',
			name: 'OBS: close, push destinations and reopen',
			path: '/obs/close-and-push',
			options: [{ type: 'checkbox', id: 'reopen', label: 'Open OBS again afterwards', default: true }],
			body: (options) => ({ reopen: options.reopen !== false }),
		},
		{
			group: 'OBS',
			id: 'obs_settings',
			name: 'OBS: change settings',
			path: '/obs/settings',
			description: 'A JSON object of OBS settings, for example {"enabled": true}',
			options: [{ type: 'textinput', id: 'settings', label: 'Settings (JSON object)', default: '{"enabled": true}' }],
			body: (options) => {
				try {
					const parsed: unknown = JSON.parse(optionText(options, 'settings'))
					if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) return parsed as JsonObject
				} catch {
					// reported below
				}
				return 'OBS settings must be a JSON object, for example {"enabled": true}.'
			},
		},
	]
	return actions
}
