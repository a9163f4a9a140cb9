import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { request } from 'node:http';
import { connect as connectTcp } from 'node:net';
import { gzipSync } from 'node:zlib';
import { authStorageKey } from '../../src/backend/backend-client.js';
import { publishableKey, pairedComputer, startDevBackend } from './devbackend.js';

let server;
before(async () => {
  server = await startDevBackend();
});
after(async () => {
  await server?.stop();
});

const appOrigin = 'app://main';

test('a preflight admits the headers the client sends, Authorization included', async () => {
  const response = await fetch(`${server.url}/rest/v1/rpc/desktop_poll`, {
    method: 'OPTIONS',
    headers: {
      origin: appOrigin,
      'access-control-request-method': 'POST',
      'access-control-request-headers': 'authorization, apikey, content-type, x-client-info',
    },
  });
  assert.equal(response.status, 204);
  assert.equal(response.headers.get('access-control-allow-origin'), appOrigin);
  assert.match(response.headers.get('access-control-allow-methods'), /POST/);
  const allowed = response.headers.get('access-control-allow-headers').split(/,\s*/);
  for (const header of [
    'authorization',
    'apikey',
    'x-client-info',
    'content-type',
    'x-supabase-api-version',
    'accept-profile',
    'content-profile',
    'prefer',
    'x-retry-count',
  ]) {
    assert.ok(allowed.includes(header), header);
  }
  assert.ok(Number(response.headers.get('access-control-max-age')) > 0);
});

test('bad requests get a JSON refusal that carries the CORS header', async () => {
  const json = { 'content-type': 'application/json', origin: appOrigin };
  const cases = [
    { what: 'no key', path: '/rest/v1/rpc/desktop_poll', headers: json, body: '{}', status: 401 },
    {
      what: 'malformed JSON',
      path: '/rest/v1/rpc/desktop_poll',
      body: '{"p_device":',
      status: 400,
    },
    { what: 'missing argument', path: '/rest/v1/rpc/desktop_poll', body: '{}', status: 404 },
    {
      what: 'pairing body not an object',
      path: '/functions/v1/pair_device',
      body: '[1]',
      status: 400,
    },
    {
      what: 'verify without token hash',
      path: '/auth/v1/verify',
      body: '{"type":"magiclink"}',
      status: 400,
    },
    { what: 'unknown function', path: '/functions/v1/nothing', body: '{}', status: 404 },
    {
      what: 'oversized body',
      path: '/functions/v1/pair_device',
      body: `{"action":"start","name":"${'x'.repeat(2 << 20)}"}`,
      status: 413,
    },
  ];
  for (const c of cases) {
    const response = await fetch(`${server.url}${c.path}`, {
      method: 'POST',
      headers: c.headers ?? { ...json, apikey: publishableKey },
      body: c.body,
    });
    assert.equal(response.status, c.status, c.what);
    assert.equal(response.headers.get('access-control-allow-origin'), appOrigin, c.what);
    assert.match(response.headers.get('content-type'), /^application\/json/, c.what);
    const body = await response.json();
    assert.equal(typeof body.message, 'string', c.what);
  }
  // The server is still there after all of that.
  const alive = await fetch(`${server.url}/functions/v1/pair_device`, {
    method: 'POST',
    headers: { ...json, apikey: publishableKey },
    body: '{"action":"start","platform":"linux","name":"x"}',
  });
  assert.equal(alive.status, 200);
});

/** One request with the Host and Origin headers as given (fetch would set Host itself). */
function rawRequest(url, { method = 'POST', path, headers, body = '' }) {
  return new Promise((resolve, reject) => {
    const call = request(
      { host: url.hostname, port: url.port, method, path, agent: false, headers },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () =>
          resolve({ status: response.statusCode, headers: response.headers, text }),
        );
      },
    );
    call.on('error', reject);
    call.end(body);
  });
}

test('only requests to its own loopback name, from no page or an allowed one, are served', async () => {
  const url = new URL(server.url);
  const port = url.port;
  const poll = '/functions/v1/pair_device';
  const body = '{"action":"start","platform":"linux","name":"origin check"}';
  const cases = [
    { what: 'no page', host: `127.0.0.1:${port}`, status: 200 },
    { what: 'localhost', host: `localhost:${port}`, status: 200 },
    { what: 'the app', host: `127.0.0.1:${port}`, origin: appOrigin, status: 200 },
    {
      what: 'the Windows app',
      host: `127.0.0.1:${port}`,
      origin: 'https://korvane.localhost',
      status: 200,
    },
    {
      what: 'a loopback page',
      host: `127.0.0.1:${port}`,
      origin: 'http://localhost:5173',
      status: 200,
    },
    // A page of a name rebound to 127.0.0.1: the browser sends that name as Host.
    { what: 'rebound name', host: `rebound.example:${port}`, status: 421 },
    {
      what: 'rebound name, its own page',
      host: `rebound.example:${port}`,
      origin: `http://rebound.example:${port}`,
      status: 421,
    },
    { what: 'another port', host: `127.0.0.1:${Number(port) + 1}`, status: 421 },
    {
      what: 'another site',
      host: `127.0.0.1:${port}`,
      origin: 'https://site.example',
      status: 403,
    },
    { what: 'an opaque page', host: `127.0.0.1:${port}`, origin: 'null', status: 403 },
  ];
  for (const c of cases) {
    for (const method of ['POST', 'OPTIONS']) {
      const answer = await rawRequest(url, {
        method,
        path: poll,
        headers: {
          host: c.host,
          apikey: publishableKey,
          'content-type': 'application/json',
          ...(c.origin ? { origin: c.origin } : {}),
        },
        body: method === 'POST' ? body : '',
      });
      const what = `${c.what}, ${method}`;
      const served = method === 'OPTIONS' && c.status === 200 ? 204 : c.status;
      assert.equal(answer.status, served, `${what}: ${answer.text}`);
      const allowed = c.status === 200 ? c.origin : undefined;
      assert.equal(answer.headers['access-control-allow-origin'], allowed, what);
      if (c.status !== 200) assert.equal(typeof JSON.parse(answer.text).message, 'string', what);
    }
  }
});

test('the auth service marks its refusals with the API version the client reads codes by', async () => {
  const response = await fetch(`${server.url}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST',
    headers: {
      apikey: publishableKey,
      'content-type': 'application/json;charset=UTF-8',
      origin: appOrigin,
    },
    body: JSON.stringify({ refresh_token: 'never-issued' }),
  });
  assert.equal(response.status, 400);
  assert.equal(response.headers.get('x-supabase-api-version'), '2024-01-01');
  assert.match(response.headers.get('access-control-expose-headers'), /X-Supabase-Api-Version/i);
  assert.deepEqual(await response.json(), {
    code: 'refresh_token_not_found',
    error_code: 'refresh_token_not_found',
    message: 'Invalid Refresh Token: Refresh Token Not Found',
  });
});

/** `bytes` sent as a chunked body, in pieces of 64 KiB. */
function chunked(bytes) {
  let offset = 0;
  return new ReadableStream({
    pull(controller) {
      if (offset >= bytes.length) {
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(offset, offset + 65536));
      offset += 65536;
    },
  });
}

test('the body limit holds for every transfer and content coding, and nothing is echoed', async () => {
  const { storage } = await pairedComputer(server, { email: 'limit@korvane.test' });
  const token = JSON.parse(storage.getItem(authStorageKey)).access_token;
  const encoder = new TextEncoder();
  // A device id of 2 MiB: were it read, the refusal would quote it.
  const large = encoder.encode(JSON.stringify({ p_device: 'x'.repeat(2 << 20) }));
  const small = encoder.encode('{"action":"start","platform":"linux","name":"chunked"}');
  const cases = [
    { what: 'declared length', path: 'rest/v1/rpc/desktop_poll', body: large, status: 413 },
    { what: 'chunked', path: 'rest/v1/rpc/desktop_poll', body: chunked(large), status: 413 },
    {
      what: 'gzip, small on the wire',
      path: 'rest/v1/rpc/desktop_poll',
      body: gzipSync(large),
      gzip: true,
      status: 413,
    },
    {
      what: 'gzip and chunked',
      path: 'rest/v1/rpc/desktop_poll',
      body: chunked(gzipSync(large)),
      gzip: true,
      status: 413,
    },
    {
      what: 'chunked under the limit',
      path: 'functions/v1/pair_device',
      body: chunked(small),
      status: 200,
    },
    {
      what: 'gzip under the limit',
      path: 'functions/v1/pair_device',
      body: gzipSync(small),
      gzip: true,
      status: 200,
    },
  ];
  for (const c of cases) {
    const response = await fetch(`${server.url}/${c.path}`, {
      method: 'POST',
      headers: {
        apikey: publishableKey,
        authorization: `Bearer ${token}`,
        'content-type': 'application/json',
        origin: appOrigin,
        ...(c.gzip ? { 'content-encoding': 'gzip' } : {}),
      },
      body: c.body,
      duplex: 'half',
    });
    const text = await response.text();
    assert.equal(response.status, c.status, `${c.what}: ${text.slice(0, 200)}`);
    assert.equal(response.headers.get('access-control-allow-origin'), appOrigin, c.what);
    assert.ok(text.length < 1000, `${c.what}: an answer of ${text.length} bytes`);
    if (c.status === 200) assert.match(JSON.parse(text).code, /^[A-Z0-9]+$/, c.what);
    else assert.equal(typeof JSON.parse(text).message, 'string', c.what);
  }
});

/** A connection that made one request, read its answer and stays open, or one that never sends. */
function idleConnection(url, { sendOne }) {
  return new Promise((resolve, reject) => {
    const socket = connectTcp(Number(url.port), url.hostname, () => {
      if (!sendOne) resolve(socket);
      else socket.write(`OPTIONS / HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`);
    });
    if (sendOne) socket.once('data', () => resolve(socket));
    socket.once('error', reject);
    socket.closedByServer = false;
    socket.once('end', () => {
      socket.closedByServer = true;
    });
  });
}

/** desktop_poll over a connection of its own, as a companion that just connected sends it. */
function pollOnNewConnection(url, token, deviceId) {
  const body = JSON.stringify({ p_device: deviceId });
  return new Promise((resolve, reject) => {
    const call = request(
      `${url.origin}/rest/v1/rpc/desktop_poll`,
      {
        method: 'POST',
        agent: false,
        headers: {
          apikey: publishableKey,
          authorization: `Bearer ${token}`,
          'content-type': 'application/json',
        },
      },
      (response) => {
        response.resume();
        response.on('end', () => resolve(response.statusCode));
      },
    );
    call.on('error', reject);
    call.end(body);
  });
}

test('idle connections do not keep a real call waiting', async () => {
  const { storage, deviceId } = await pairedComputer(server, { email: 'idle@korvane.test' });
  const token = JSON.parse(storage.getItem(authStorageKey)).access_token;
  const url = new URL(server.url);
  for (const count of [20, 60]) {
    const idle = await Promise.all(
      Array.from({ length: count }, (_, i) => idleConnection(url, { sendOne: i % 2 === 0 })),
    );
    try {
      // Held behind them, the call could only go on once the server dropped some of them;
      // the bound only keeps a failure from hanging.
      const status = await Promise.race([
        pollOnNewConnection(url, token, deviceId),
        new Promise((resolve) => setTimeout(() => resolve('no answer in 10 s'), 10000).unref()),
      ]);
      assert.equal(status, 200, `${count} idle`);
      assert.deepEqual(idle.filter((socket) => socket.closedByServer).length, 0, `${count} idle`);
    } finally {
      for (const socket of idle) socket.destroy();
    }
  }
});
