import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { detectTransport, inProcessTransport, installTransport, invoke, webkitTransport } from '../../src/bridge.js';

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
      await assert.rejects(webkitTransport(webkitHandler(async () => reply))('drain_samples', {}), { message });
    });
  }
  await t.test('no answer reads as null', async () => {
    assert.equal(await webkitTransport(webkitHandler(async () => undefined))('start_tracking', {}), null);
  });
});

test('the page channel is detected', () => {
  assert.equal(detectTransport({}), null);
  assert.equal(detectTransport(undefined), null);
  assert.equal(typeof detectTransport({ webkit: { messageHandlers: { korvane: { postMessage() {} } } } }), 'function');
  assert.equal(typeof detectTransport({ chrome: { webview: {} } }), 'function');
});

test('the Windows channel fails clearly instead of hanging', async () => {
  await assert.rejects(detectTransport({ chrome: { webview: {} } })('device_info', {}), /not available/);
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
