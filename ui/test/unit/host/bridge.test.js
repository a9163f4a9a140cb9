import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import {
  detectTransport,
  hostTransport,
  inProcessCarrier,
  installTransport,
  invoke,
  webkitCarrier,
  webview2Carrier,
} from '../../../src/host/bridge.js';

afterEach(() => installTransport(null));

/**
 * A stand-in for WebKit's reply handler: `reply(message)` gives what the promise resolves with
 * (or a rejected promise), from the parsed message the page posted.
 */
function webkitHandler(reply) {
  const posted = [];
  return {
    posted,
    sent: () => posted.map((text) => JSON.parse(text)),
    postMessage(message) {
      posted.push(message);
      return reply(JSON.parse(message));
    },
  };
}

/** A WebKit host that answers every call with this envelope, under the call's own id. */
const webkitAnswering = (envelope) =>
  webkitHandler(async ({ id }) => JSON.stringify({ id, ...envelope }));

/**
 * A stand-in for WebView2's chrome.webview: records what the page posts; `answer` delivers a
 * message from the host as the web view would, the envelope as JSON text.
 */
function fakeWebView() {
  const posted = [];
  const listeners = [];
  return {
    posted,
    sent: () => posted.map((text) => JSON.parse(text)),
    answer: (data) =>
      listeners.forEach((listener) =>
        listener({ data: typeof data === 'string' ? data : JSON.stringify(data) }),
      ),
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

/**
 * Both engines' carriers, each as a way to make a transport whose host answers a call with
 * `envelope` (its id added), or never when there is none.
 */
const carriers = {
  WebKit: (envelope, limit = 60_000) =>
    hostTransport(
      webkitCarrier(
        envelope ? webkitAnswering(envelope) : webkitHandler(() => new Promise(() => {})),
      ),
      limit,
    ),
  WebView2: (envelope, limit = 60_000) => {
    const host = fakeWebView();
    const webview = {
      ...host.webview,
      postMessage(text) {
        host.webview.postMessage(text);
        if (envelope) queueMicrotask(() => host.answer({ id: JSON.parse(text).id, ...envelope }));
      },
    };
    return hostTransport(webview2Carrier(webview), limit);
  },
};

test('the page posts one envelope on both engines: JSON text with an id, the command and its arguments', async () => {
  const webkit = webkitAnswering({ ok: true, result: null });
  const send = hostTransport(webkitCarrier(webkit), 60_000);
  await send('device_info', { a: 1 });
  await send('drain_samples', {});
  const [one, two] = webkit.sent();
  assert.deepEqual(one, { id: one.id, cmd: 'device_info', args: { a: 1 } });
  assert.equal(Object.keys(one).join(), 'id,cmd,args');
  assert.notEqual(one.id, two.id);

  const view = fakeWebView();
  void hostTransport(webview2Carrier(view.webview), 20)('device_info', { a: 1 }).catch(() => {});
  assert.equal(view.posted[0], JSON.stringify({ id: 1, cmd: 'device_info', args: { a: 1 } }));
});

test('an answer is read the same on both engines', async (t) => {
  const cases = [
    {
      name: 'a result, its key order kept',
      envelope: { ok: true, result: { platform: 'linux', name: 'Büro PC' } },
      value: { platform: 'linux', name: 'Büro PC' },
    },
    { name: 'a null result', envelope: { ok: true, result: null }, value: null },
    { name: 'no result', envelope: { ok: true }, value: null },
    {
      name: 'an error text',
      envelope: { ok: false, error: 'command Echo not found' },
      message: 'command Echo not found',
    },
    { name: 'no error text', envelope: { ok: false }, message: 'The host refused dev_log' },
  ];
  for (const [engine, make] of Object.entries(carriers)) {
    for (const { name, envelope, value, message } of cases) {
      await t.test(`${engine}: ${name}`, async () => {
        const call = make(envelope)('dev_log', {});
        if (message) {
          await assert.rejects(call, { name: 'Error', message });
        } else {
          const answer = await call;
          assert.deepEqual(answer, value);
          if (value) assert.deepEqual(Object.keys(answer), Object.keys(value), 'key order');
        }
      });
    }
  }
});

test('a WebKit refusal rejects the call at once with the host text', async (t) => {
  // The host refuses a message it can give no envelope; the promise is rejected with its text.
  const cases = [
    {
      name: 'an Error',
      reject: new Error("commands are accepted only from the app's own document"),
    },
    { name: 'a bare text', reject: "commands are accepted only from the app's own document" },
  ];
  for (const { name, reject } of cases) {
    await t.test(name, async () => {
      const send = hostTransport(
        webkitCarrier(webkitHandler(() => Promise.reject(reject))),
        60_000,
      );
      await assert.rejects(send('dev_log', {}), {
        name: 'Error',
        message: "commands are accepted only from the app's own document",
      });
    });
  }
});

test('a WebKit reply that is no envelope fails its call at once', async (t) => {
  const cases = [
    { reply: 'not json', message: /malformed JSON/ },
    { reply: 42, message: /other than JSON text/ },
    { reply: undefined, message: /other than JSON text/ },
    { reply: '"a string"', message: /other than an answer/ },
  ];
  for (const { reply, message } of cases) {
    await t.test(String(reply), async () => {
      const send = hostTransport(webkitCarrier(webkitHandler(async () => reply)), 60_000);
      await assert.rejects(send('drain_samples', {}), { message });
    });
  }
});

test('the page channel is detected', () => {
  assert.equal(detectTransport({}, 1), null);
  assert.equal(detectTransport(undefined, 1), null);
  assert.equal(
    typeof detectTransport({ webkit: { messageHandlers: { korvane: { postMessage() {} } } } }, 1),
    'function',
  );
  assert.equal(
    typeof detectTransport({ chrome: { webview: fakeWebView().webview } }, 1),
    'function',
  );
  assert.equal(detectTransport({ chrome: { webview: {} } }, 1), null);
});

test('WebView2 answers arrive in any order, among messages that are not answers of ours', async () => {
  const host = fakeWebView();
  const send = hostTransport(webview2Carrier(host.webview), 60_000);
  const first = send('device_info', {});
  const second = send('drain_samples', {});
  const [one, two] = host.sent();

  host.answer({ id: two.id, ok: true, result: [{ ts: 1 }] });
  host.answer('hello');
  host.answer('"hello"');
  host.answer({ id: 'x', ok: true });
  host.answer({ id: 9999, ok: true, result: 1 });
  host.answer({ id: one.id, ok: true, result: { platform: 'windows', name: 'Büro PC' } });
  host.answer({ id: one.id, ok: true, result: 'a second answer is ignored' });
  const info = await first;
  assert.deepEqual(Object.keys(info), ['platform', 'name']);
  assert.deepEqual(info, { platform: 'windows', name: 'Büro PC' });
  assert.deepEqual(await second, [{ ts: 1 }]);
});

test('a message that arrives already parsed is not an answer', async () => {
  // The host posts its envelope as text; anything else on the channel is someone else's.
  const listeners = [];
  const webview = {
    postMessage() {},
    addEventListener: (_type, listener) => listeners.push(listener),
  };
  const call = hostTransport(webview2Carrier(webview), 30)('device_info', {});
  listeners.forEach((listener) => listener({ data: { id: 1, ok: true, result: 1 } }));
  await assert.rejects(call, /did not answer device_info within 30 ms/);
});

test('a call rejects at once when posting fails, on both engines', async (t) => {
  const failing = {
    WebKit: () => ({ postMessage: () => Promise.reject(new Error('the page is closing')) }),
    WebView2: () => ({
      postMessage: () => {
        throw new Error('the page is closing');
      },
      addEventListener() {},
    }),
  };
  const make = {
    WebKit: (channel) => hostTransport(webkitCarrier(channel), 60_000),
    WebView2: (channel) => hostTransport(webview2Carrier(channel), 60_000),
  };
  for (const engine of Object.keys(failing)) {
    await t.test(engine, async () => {
      await assert.rejects(make[engine](failing[engine]())('start_tracking', {}), {
        message: 'the page is closing',
      });
    });
  }
});

test('invoke uses the installed host, with empty arguments by default', async () => {
  const seen = [];
  installTransport(
    hostTransport(
      inProcessCarrier((command, args) => {
        seen.push([command, args]);
        if (command === 'stop_tracking') throw new Error('host said no');
        return command === 'drain_samples' ? [{ ts: 1 }] : undefined;
      }),
      60_000,
    ),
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

test('a call whose answer never comes gives up after its bound, on both engines', async (t) => {
  for (const [name, make] of Object.entries(carriers)) {
    await t.test(name, async () => {
      const started = Date.now();
      await assert.rejects(make(null, 30)('drain_samples', {}), {
        name: 'Error',
        message: 'The host did not answer drain_samples within 30 ms',
      });
      assert.ok(Date.now() - started < 1000);
    });
  }
});

test('an answer after the bound is dropped and the next call still gets its own', async (t) => {
  await t.test('WebView2', async () => {
    const host = fakeWebView();
    const send = hostTransport(webview2Carrier(host.webview), 20);
    const lost = send('drain_samples', {});
    await assert.rejects(lost, /did not answer drain_samples/);
    const next = send('drain_samples', {});
    const [late, current] = host.sent();
    host.answer({ id: late.id, ok: true, result: ['late'] });
    host.answer({ id: current.id, ok: true, result: ['current'] });
    assert.deepEqual(await next, ['current']);
  });
  await t.test('WebKit', async () => {
    const replies = [];
    const handler = webkitHandler(
      ({ id }) =>
        new Promise((resolve) =>
          replies.push(() => resolve(JSON.stringify({ id, ok: true, result: [id] }))),
        ),
    );
    const send = hostTransport(webkitCarrier(handler), 20);
    await assert.rejects(send('drain_samples', {}), /did not answer drain_samples/);
    const next = send('drain_samples', {});
    replies.forEach((reply) => reply());
    assert.deepEqual(await next, [handler.sent()[1].id]);
  });
});

test('an answer in time leaves no timer behind', async () => {
  // node's test runner waits for pending timers: a call answered at once must not hold one
  // for the whole bound.
  for (const make of Object.values(carriers)) {
    assert.equal(await make({ ok: true, result: 1 }, 60_000)('device_info', {}), 1);
  }
});

test('a bound can be given per command, on both engines', async (t) => {
  const perCommand = (/** @type {string} */ command) => (command === 'read_secret' ? 200 : 20);
  for (const [name, make] of Object.entries(carriers)) {
    await t.test(name, async () => {
      const send = make(null, perCommand);
      await assert.rejects(send('drain_samples', {}), /within 20 ms/);
      await assert.rejects(send('read_secret', { name: 'x' }), /within 200 ms/);
    });
  }
});
