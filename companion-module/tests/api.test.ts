// The module's HTTP client against a peer that drops a kept-alive connection
// just as the next request arrives, as a server does at its idle limit.
import assert from 'node:assert/strict'
import http from 'node:http'
import net from 'node:net'
import { after, before, test } from 'node:test'
import { ApiClient } from '../src/api.js'

let server: net.Server
let port = 0
const seen: string[] = []

before(async () => {
	// Answers the first request on each connection and closes the connection
	// unanswered when a second one comes in on it.
	server = net.createServer((socket) => {
		let requests = 0
		let buffered = ''
		socket.on('data', (data) => {
			buffered += data.toString('latin1')
			let end: number
			while ((end = buffered.indexOf('\r\n\r\n')) >= 0) {
				const head = buffered.slice(0, end)
				const length = Number(/content-length: *(\d+)/i.exec(head)?.[1] ?? 0)
				if (buffered.length < end + 4 + length) return
				buffered = buffered.slice(end + 4 + length)
				seen.push(head.split(' ').slice(0, 2).join(' '))
				if (++requests > 1) {
					socket.destroy()
					return
				}
				const body = '{"ok": true, "message": "Fine."}'
				socket.write(
					`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nConnection: keep-alive\r\n\r\n${body}`,
				)
			}
		})
	})
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
	port = (server.address() as net.AddressInfo).port
})

after(() => new Promise<void>((resolve) => server.close(() => resolve())))

test('a poll goes again on a fresh connection; a press is never sent twice', async () => {
	const agent = new http.Agent({ keepAlive: true, maxSockets: 1 })
	const client = new ApiClient(`http://127.0.0.1:${port}`, agent)
	try {
		assert.equal((await client.request('GET', '/status', undefined, 5000)).ok, true)
		const poll = await client.request('GET', '/status', undefined, 5000)
		assert.equal(poll.ok, true, poll.message)
		assert.deepEqual(seen.splice(0), ['GET /status', 'GET /status', 'GET /status'])

		const press = await client.request('POST', '/start-live', {}, 5000)
		assert.equal(press.ok, false)
		assert.match(press.message, /did not answer/)
		assert.deepEqual(seen.splice(0), ['POST /start-live'])
	} finally {
		agent.destroy()
	}
})
