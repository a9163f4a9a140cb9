// Prints how fast the development backend answers the companion's two frequent calls, through
// the companion's own client, and what it costs under the abuse it must withstand. Not a test:
// figures only. Loopback only, bounded in count and time (about 20 s).
//   KORVANE_DEVBACKEND=build/release/bin/korvane-devbackend node bench/devbackend/measure.mjs
import { request } from 'node:http';
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { authStorageKey } from '../../ui/src/backend/backend-client.js';
import {
  publishableKey,
  pairedComputer,
  startDevBackend,
} from '../../ui/test/contract/devbackend.js';

const kCalls = 300;
const kSegments = 20;

/** The server's peak resident memory so far, in MiB. */
function peakMiB(pid) {
  return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

/** What the companion sends with a signed-in JSON call. */
function headersFor(token) {
  return {
    apikey: publishableKey,
    authorization: `Bearer ${token}`,
    'content-type': 'application/json',
  };
}

/** POSTs `body` (a string, or a ReadableStream sent chunked) and gives status and answer size. */
async function post(url, path, token, body) {
  const t = performance.now();
  try {
    const response = await fetch(`${url}/${path}`, {
      method: 'POST',
      headers: headersFor(token),
      body,
      duplex: 'half',
    });
    const text = await response.text();
    const code = /"code":"([^"]*)"/.exec(text)?.[1] ?? '';
    const ms = (performance.now() - t).toFixed(0);
    return `${response.status} ${code}, answer ${text.length} bytes, ${ms} ms`;
  } catch (error) {
    return `no answer (${error.cause?.code ?? error.message})`;
  }
}

/** A body of `bytes` sent chunked, in pieces of 64 KiB. */
function chunkedBody(prefix, bytes, suffix) {
  const piece = new TextEncoder().encode('x'.repeat(1 << 16));
  let sent = -1;
  return new ReadableStream({
    pull(controller) {
      if (sent < 0) controller.enqueue(new TextEncoder().encode(prefix));
      else if (sent < bytes) controller.enqueue(piece);
      else {
        controller.enqueue(new TextEncoder().encode(suffix));
        controller.close();
      }
      sent += sent < 0 ? 1 : piece.length;
    },
  });
}

/** desktop_poll on a connection of its own; milliseconds to the whole answer. */
function pollOnNewConnection(url, token, deviceId) {
  const t = performance.now();
  return new Promise((resolve, reject) => {
    const call = request(
      `${url}/rest/v1/rpc/desktop_poll`,
      {
        method: 'POST',
        agent: false,
        headers: headersFor(token),
      },
      (response) => {
        response.resume();
        response.on('end', () => resolve(performance.now() - t));
      },
    );
    call.on('error', reject);
    call.end(JSON.stringify({ p_device: deviceId }));
  });
}

/**
 * `count` connections opened at once, as a page and its tests open them: half send one request
 * and then stay open, half never send. Given as soon as they are connected.
 */
async function idleConnections(url, count) {
  const { port, hostname, host } = new URL(url);
  return Promise.all(
    Array.from(
      { length: count },
      (_, i) =>
        new Promise((resolve, reject) => {
          const socket = connect(Number(port), hostname, () => {
            if (i % 2 === 0) socket.write(`OPTIONS / HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
            resolve(socket);
          });
          socket.once('error', reject);
        }),
    ),
  );
}

/** `promise`, or `fallback` when it takes longer than `ms`. */
function within(ms, promise, fallback) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const t0 = performance.now();
const server = await startDevBackend();
const startMs = performance.now() - t0;
try {
  const { backend, deviceId, storage } = await pairedComputer(server);
  const token = JSON.parse(storage.getItem(authStorageKey)).access_token;
  const { session } = await server.admin('start', {});

  let t = performance.now();
  for (let i = 0; i < kCalls; i++) await backend.desktopPoll(deviceId);
  const pollMs = (performance.now() - t) / kCalls;

  const base = Date.parse(session.started_at);
  const segments = Array.from({ length: kSegments }, (_, i) => ({
    start_at: new Date(base + i * 1000).toISOString(),
    end_at: new Date(base + (i + 1) * 1000).toISOString(),
    state: i % 2 ? 'work' : 'idle',
  }));
  t = performance.now();
  for (let i = 0; i < kCalls; i++)
    await backend.pushDesktopSegments(deviceId, session.id, segments);
  const pushMs = (performance.now() - t) / kCalls;

  const { counts } = await server.admin('counters');
  const push = counts.push_desktop_segments;
  console.log(`start to listening: ${startMs.toFixed(0)} ms`);
  console.log(
    `desktop_poll: ${pollMs.toFixed(2)} ms per call (${kCalls} calls, one after another)`,
  );
  console.log(
    `push_desktop_segments of ${kSegments}: ${pushMs.toFixed(2)} ms per call, ` +
      `${(push.body_bytes / push.requests).toFixed(0)} body bytes`,
  );

  for (const count of [0, 20, 60, 100]) {
    const idle = await idleConnections(server.url, count);
    const ms = await within(30000, pollOnNewConnection(server.url, token, deviceId), Infinity);
    console.log(
      `desktop_poll on a new connection opened beside ${count} others: ` +
        `${ms === Infinity ? 'no answer in 30 s' : `${ms.toFixed(0)} ms`}`,
    );
    for (const socket of idle) socket.destroy();
  }

  // The largest batch the backend takes, into a session that holds as many already: once
  // after the stored rows, once over them.
  const { session: full } = await server.admin('start', {});
  const steps = (from) =>
    Array.from({ length: 10000 }, (_, i) => ({
      start_at: new Date(Date.parse(full.started_at) + (from + i) * 50).toISOString(),
      end_at: new Date(Date.parse(full.started_at) + (from + i + 1) * 50).toISOString(),
      state: i % 2 ? 'work' : 'idle',
    }));
  await backend.pushDesktopSegments(deviceId, full.id, steps(0));
  for (const [what, from] of [
    ['after', 10000],
    ['over', 5000],
  ]) {
    t = performance.now();
    const pushed = await within(
      60000,
      backend.pushDesktopSegments(deviceId, full.id, steps(from)).then(() => true),
      false,
    );
    console.log(
      `push of 10000 segments ${what} 10000 stored: ` +
        `${pushed ? `${(performance.now() - t).toFixed(0)} ms` : 'no answer in 60 s'}`,
    );
  }

  const stored = async (batch) => {
    const { session: own } = await server.admin('start', {});
    const answer = await backend.pushDesktopSegments(deviceId, own.id, batch(own)).then(
      () => 'accepted',
      (error) => `refused ${error.code}`,
    );
    const { totals } = await server.admin('segments', {});
    return `${answer}, counted ${JSON.stringify(totals)} s`;
  };
  console.log(
    'a push from year 0001 to 9999: ' +
      (await stored(() => [
        { start_at: '0001-01-01T00:00:00.000Z', end_at: '9999-12-31T23:59:59.999Z', state: 'work' },
      ])),
  );
  const tenMinutes = (own, state) => ({
    start_at: own.started_at,
    end_at: new Date(Date.parse(own.started_at) + 600000).toISOString(),
    state,
  });
  console.log(
    'work and distract over the same ten minutes: ' +
      (await stored((own) => [tenMinutes(own, 'work'), tenMinutes(own, 'distract')])),
  );

  const before = peakMiB(server.pid);
  const chunked = await post(
    server.url,
    'rest/v1/rpc/desktop_poll',
    token,
    chunkedBody('{"p_device":"', 50 << 20, '"}'),
  );
  console.log(
    `50 MiB chunked p_device: ${chunked}; server peak memory ` +
      `${before.toFixed(1)} -> ${peakMiB(server.pid).toFixed(1)} MiB`,
  );

  // Last: a backend without a depth limit does not survive it.
  const depth = 60000;
  console.log(
    `p_device nested ${depth} levels (${((depth * 2) / 1024).toFixed(0)} KiB): ` +
      (await post(
        server.url,
        'rest/v1/rpc/desktop_poll',
        token,
        `{"p_device":${'['.repeat(depth)}${']'.repeat(depth)}}`,
      )),
  );
} finally {
  await server.stop();
}
