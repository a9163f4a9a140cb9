import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import {
  callLimitMs,
  callTimeoutMs,
  detectTransport,
  inProcessTransport,
  installTransport,
  invoke,
  secretCallTimeoutMs,
  webkitTransport,
  webview2Transport,
} from '../../../src/host/bridge.js';

afterEach(() => installTransport(null));

/** A stand-in for WebKit's reply handler: answers JSON text or rejects with an Error. */
function webkitHandler(reply) {
  const posted = [];
  return {
    posted,
    postMessage(message) {
      posted.push(message);
      return reply(JSON.parse(message));
    },
  };
}

test('the WebKit channel sends JSON text and parses the answer', async () => {
  const handler = webkitHandler(async () => '{"platform":"linux","name":"Büro PC"}');
  const answer = await webkitTransport(handler)('device_info', {});
  assert.deepEqual(Object.keys(answer), ['platform', 'name'], 'key order survives');
  assert.deepEqual(answer, { platform: 'linux', name: 'Büro PC' });
  assert.deepEqual(handler.posted, ['{"cmd":"device_info","args":{}}']);
});

test('the WebKit channel passes the host error text on', async (t) => {
  const cases = [
    { name: 'an Error', reject: new Error('missing required key message for command dev_log') },
    { name: 'a bare text', reject: 'missing required key message for command dev_log' },
  ];
  for (const { name, reject } of cases) {
    await t.test(name, async () => {
      const send = webkitTransport(webkitHandler(() => Promise.reject(reject)));
      await assert.rejects(send('dev_log', {}), {
        name: 'Error',
        message: 'missing required key message for command dev_log',
      });
    });
  }
});

test('the WebKit channel treats an unreadable answer as a failure', async (t) => {
  const cases = [
    { reply: 'not json', message: /malformed JSON/ },
    { reply: 42, message: /other than JSON text/ },
  ];
  for (const { reply, message } of cases) {
    await t.test(String(reply), async () => {
      await assert.rejects(webkitTransport(webkitHandler(async () => reply))('drain_samples', {}), {
        message,
      });
    });
  }
  await t.test('no answer reads as null', async () => {
    assert.equal(
      await webkitTransport(webkitHandler(async () => undefined))('start_tracking', {}),
      null,
    );
  });
});

test('the page channel is detected', () => {
  assert.equal(detectTransport({}), null);
  assert.equal(detectTransport(undefined), null);
  assert.equal(
    typeof detectTransport({ webkit: { messageHandlers: { korvane: { postMessage() {} } } } }),
    'function',
  );
  assert.equal(typeof detectTransport({ chrome: { webview: fakeWebView().webview } }), 'function');
  assert.equal(detectTransport({ chrome: { webview: {} } }), null);
});

/**
 * A stand-in for WebView2's chrome.webview: records what the page posts; `answer` delivers a
 * message from the host as the web view would, already parsed.
 */
function fakeWebView() {
  const posted = [];
  const listeners = [];
  return {
    posted,
    sent: () => posted.map((text) => JSON.parse(text)),
    answer: (data) => listeners.forEach((listener) => listener({ data })),
    webview: {
      postMessage(text) {
        if (typeof text !== 'string') throw new TypeError('the bridge posts text only');
        posted.push(text);
      },
      addEventListener(type, listener) {
        if (type === 'message') listeners.push(listener);
      },
    },
  };
}

test('the WebView2 channel posts JSON text with an id and resolves with the answer for that id', async () => {
  const host = fakeWebView();
  const send = webview2Transport(host.webview);
  const first = send('device_info', { a: 1 });
  const second = send('drain_samples', {});
  const [one, two] = host.sent();
  assert.deepEqual(one, { id: one.id, cmd: 'device_info', args: { a: 1 } });
  assert.equal(Object.keys(one).join(), 'id,cmd,args');
  assert.notEqual(one.id, two.id);

  // Answers arrive in any order, among messages that are not answers of ours.
  host.answer({ id: two.id, ok: true, result: [{ ts: 1 }] });
  host.answer('hello');
  host.answer({ id: 'x', ok: true });
  host.answer({ id: 9999, ok: true, result: 1 });
  host.answer({ id: one.id, ok: true, result: { platform: 'windows', name: 'Büro PC' } });
  host.answer({ id: one.id, ok: true, result: 'a second answer is ignored' });
  const info = await first;
  assert.deepEqual(Object.keys(info), ['platform', 'name']);
  assert.deepEqual(info, { platform: 'windows', name: 'Büro PC' });
  assert.deepEqual(await second, [{ ts: 1 }]);
});

test('the WebView2 channel rejects with the host error text', async (t) => {
  const cases = [
    {
      name: 'an error text',
      reply: { ok: false, error: 'command Echo not found' },
      message: 'command Echo not found',
    },
    { name: 'no text', reply: { ok: false }, message: 'The host refused dev_log' },
    { name: 'null result', reply: { ok: true, result: null }, value: null },
    { name: 'no result', reply: { ok: true }, value: null },
  ];
  for (const { name, reply, message, value } of cases) {
    await t.test(name, async () => {
      const host = fakeWebView();
      const call = webview2Transport(host.webview)('dev_log', {});
      host.answer({ ...reply, id: host.sent()[0].id });
      if (message) await assert.rejects(call, { name: 'Error', message });
      else assert.equal(await call, value);
    });
  }
});

test('the WebView2 channel rejects at once when posting fails', async () => {
  const host = fakeWebView();
  host.webview.postMessage = () => {
    throw new Error('the page is closing');
  };
  await assert.rejects(webview2Transport(host.webview)('start_tracking', {}), {
    message: 'the page is closing',
  });
});

test('invoke uses the installed host, with empty arguments by default', async () => {
  const seen = [];
  installTransport(
    inProcessTransport((command, args) => {
      seen.push([command, args]);
      if (command === 'stop_tracking') throw new Error('host said no');
      return command === 'drain_samples' ? [{ ts: 1 }] : undefined;
    }),
  );
  assert.deepEqual(await invoke('drain_samples'), [{ ts: 1 }]);
  assert.equal(await invoke('start_tracking'), null);
  await assert.rejects(invoke('stop_tracking'), { message: 'host said no' });
  assert.deepEqual(seen, [
    ['drain_samples', {}],
    ['start_tracking', {}],
    ['stop_tracking', {}],
  ]);
});

test('invoke without any host fails with a clear error', async () => {
  await assert.rejects(invoke('device_info'), /No native host/);
});

test('a call whose answer never comes gives up after its bound, on both channels', async (t) => {
  const channels = [
    {
      name: 'WebKit',
      send: (timeoutMs) =>
        webkitTransport(
          webkitHandler(() => new Promise(() => {})),
          timeoutMs,
        ),
    },
    {
      name: 'WebView2',
      send: (timeoutMs) => webview2Transport(fakeWebView().webview, timeoutMs),
    },
  ];
  for (const { name, send } of channels) {
    await t.test(name, async () => {
      const started = Date.now();
      await assert.rejects(send(30)('drain_samples', {}), {
        name: 'Error',
        message: 'The host did not answer drain_samples within 30 ms',
      });
      assert.ok(Date.now() - started < 1000);
    });
  }
});

test('a WebView2 answer after the bound is dropped and the next call still gets its own', async () => {
  const host = fakeWebView();
  const send = webview2Transport(host.webview, 20);
  const lost = send('drain_samples', {});
  await assert.rejects(lost, /did not answer drain_samples/);
  const next = send('drain_samples', {});
  const [late, current] = host.sent();
  host.answer({ id: late.id, ok: true, result: ['late'] });
  host.answer({ id: current.id, ok: true, result: ['current'] });
  assert.deepEqual(await next, ['current']);
});

test('an answer in time leaves no timer behind', async () => {
  // node's test runner waits for pending timers: a call answered at once must not hold one
  // for the whole bound.
  const host = fakeWebView();
  const call = webview2Transport(host.webview, 60_000)('device_info', {});
  host.answer({ id: host.sent()[0].id, ok: true, result: 1 });
  assert.equal(await call, 1);
  assert.equal(
    await webkitTransport(
      webkitHandler(async () => '2'),
      60_000,
    )('device_info', {}),
    2,
  );
});

test('a credential store call waits out an unlock prompt; every other call keeps the short bound', async (t) => {
  const cases = [
    ['read_secret', secretCallTimeoutMs],
    ['write_secret', secretCallTimeoutMs],
    ['delete_secret', secretCallTimeoutMs],
    ['unlock_secret_store', secretCallTimeoutMs],
    ['drain_samples', callTimeoutMs],
    ['quit_ready', callTimeoutMs],
  ];
  for (const [command, bound] of cases) assert.equal(callLimitMs(command), bound, command);
  // The host gives up on a store call after 60 s; the page must not give up first.
  assert.ok(secretCallTimeoutMs > 60000);

  const perCommand = (/** @type {string} */ command) => (command === 'read_secret' ? 200 : 20);
  const channels = {
    WebKit: () =>
      webkitTransport(
        webkitHandler(() => new Promise(() => {})),
        perCommand,
      ),
    WebView2: () => webview2Transport(fakeWebView().webview, perCommand),
  };
  for (const [name, make] of Object.entries(channels)) {
    await t.test(name, async () => {
      const send = make();
      await assert.rejects(send('drain_samples', {}), /within 20 ms/);
      await assert.rejects(send('read_secret', { name: 'x' }), /within 200 ms/);
    });
  }
});
