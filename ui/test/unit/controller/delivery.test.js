import assert from 'node:assert/strict';
import { test } from 'node:test';
import { messages } from '../../../src/screens/messages.js';
import { createDelivery } from '../../../src/controller/delivery.js';
import { createControllerState } from '../../../src/controller/controller-state.js';
import { UnsentSegments } from '../../../src/controller/unsent-segments.js';
import { MemoryStorage } from '../../support/memory-storage.js';
import { makeSample } from '../../support/fake-host.js';
import { backendError, iso, linkedHarness, makeHarness } from '../../support/controller-harness.js';

test('a failed push shows its message until the next successful poll', async () => {
  const h = await linkedHarness({ inSession: true });
  h.backend.handlers.pushDesktopSegments = () => {
    throw backendError('', 'TypeError: Failed to fetch');
  };
  h.host.sample(makeSample(h.clock.now() + 1000, 'code.exe'));
  await h.tick(1000);
  // A push is only due 5000 ms after the last; wait for it.
  for (let i = 0; i < 4; i += 1) await h.tick(1000);
  assert.equal(h.screens.last.model.error, 'Could not send the last minutes. Retrying...');
  delete h.backend.handlers.pushDesktopSegments;
  await h.tick(1000);
  assert.equal(h.screens.last.model.error, messages.pushFailed, 'a tick without a poll keeps it');
  await h.tick(5000);
  assert.equal(h.screens.last.model.error, null);
});

test('segments the backend has not accepted are kept until it does', async (t) => {
  const pushesOf = (h, sessionId) =>
    h.backend.names('pushDesktopSegments').filter((call) => call.args[1] === sessionId);

  await t.test('a refused last push is sent again, also once the next session runs', async () => {
    const h = await linkedHarness({ inSession: true });
    const t0 = h.clock.now();
    h.host.sample(makeSample(t0, 'code.exe'), makeSample(t0 + 1000, 'code.exe'));
    let refuse = 2;
    h.backend.handlers.pushDesktopSegments = () => {
      if (refuse-- > 0) throw backendError('', 'TypeError: Failed to fetch');
    };
    h.backend.running = h.session('s2');
    await h.tick(5000); // s1 stops; its last push is refused, then s2's tracker starts
    assert.equal(h.state.activeTracker.session.id, 's2');
    assert.equal(pushesOf(h, 's1').length, 2, 'tried once at the stop and once that tick');
    for (let i = 0; i < 3; i += 1) await h.tick(1000);
    assert.equal(pushesOf(h, 's1').length, 3, 'sent again after its backoff, and accepted');
    await h.tick(5000);
    assert.equal(pushesOf(h, 's1').length, 3, 'nothing is sent twice once accepted');
    assert.deepEqual(
      pushesOf(h, 's1')
        .at(-1)
        .args[2].map((s) => s.state),
      ['work'],
    );
  });

  await t.test(
    'quit pushes the last samples; what it could not send goes after the next start',
    async () => {
      const h = await linkedHarness({ inSession: true });
      const t0 = h.clock.now();
      h.host.sample(makeSample(t0, 'code.exe'), makeSample(t0 + 1000, 'code.exe'));
      await h.controller.prepareToQuit();
      assert.equal(pushesOf(h, 's1').length, 1, 'pushed at quit, outside the push interval');
      assert.equal(h.scheduler.pending.length, 1);
      h.scheduler.pending.shift().fn();
      assert.equal(h.scheduler.pending.length, 0, 'no tick runs after the quit');

      // The same with a backend that refuses the push at quit: a crash would lose as much.
      const quitting = await linkedHarness({ inSession: true });
      quitting.host.sample(makeSample(t0, 'code.exe'), makeSample(t0 + 2000, 'code.exe'));
      quitting.backend.handlers.pushDesktopSegments = () => {
        throw backendError('', 'TypeError: Failed to fetch');
      };
      await quitting.controller.prepareToQuit();

      const next = makeHarness({ linked: true, storage: quitting.storage });
      next.backend.running = next.session('s1');
      await next.boot();
      const resent = pushesOf(next, 's1');
      assert.equal(resent.length, 1, 'the stored segments went out at the first tick');
      assert.deepEqual(resent[0].args[2], [
        { start_at: iso(t0), end_at: iso(t0 + 2000), state: 'work' },
      ]);
    },
  );

  await t.test('unlinking forgets them', async () => {
    const h = await linkedHarness({ inSession: true });
    h.host.sample(makeSample(h.clock.now(), 'code.exe'));
    await h.tick(1000);
    assert.notEqual(h.storage.getItem('korvane-unsent-segments'), null);
    await h.controller.unlinkComputer();
    assert.equal(h.storage.getItem('korvane-unsent-segments'), null);
  });
});

test('the delivery alone reaches the backend, for every route a segment leaves by', async (t) => {
  const segment = { start_at: iso(0), end_at: iso(1000), state: 'work' };
  /** A delivery over a recording backend, with one tracker running and one batch waiting. */
  function deliveryFixture() {
    const pushes = [];
    const backend = {
      pushDesktopSegments: async (deviceId, sessionId, segments) => {
        pushes.push([deviceId, sessionId, segments.length]);
      },
    };
    const state = createControllerState();
    const tracker = {
      session: { id: 'running' },
      collect: async () => {},
      push: (send) => send('running', [segment]),
      stop: (send) => send('running', [segment]),
      unsent: () => [],
    };
    state.activeTracker = /** @type {any} */ (tracker);
    const unsent = new UnsentSegments({ storage: new MemoryStorage(), log: { error() {} } });
    unsent.add('ended', [segment]);
    const kept = [];
    const lastSession = {
      keep: (tr) => kept.push(['kept', tr.session.id]),
      acceptedLater: (sessionId) => kept.push(['accepted later', sessionId]),
    };
    const clock = { now: () => 0 };
    const delivery = createDelivery({ state, backend, unsent, lastSession, clock, log: console });
    return { delivery, state, tracker, unsent, pushes, kept };
  }

  const routes = [
    ['the running session', (f) => f.delivery.pushRunningWhenDue('dev-9', 5000), 'running', []],
    ['an ended session that waited', (f) => f.delivery.sendWaiting('dev-9'), 'ended', ['ended']],
    ['the end of a session', (f) => f.delivery.endSession(f.tracker, 'dev-9', 0), 'running', []],
    ['the last push before a quit', (f) => f.delivery.lastPush('dev-9'), 'running', []],
  ];
  for (const [route, run, sessionId, acceptedLater] of routes) {
    await t.test(route, async () => {
      const f = deliveryFixture();
      await run(f);
      assert.deepEqual(f.pushes, [['dev-9', sessionId, 1]]);
      const noted = f.kept.filter(([what]) => what === 'accepted later').map(([, id]) => id);
      assert.deepEqual(noted, acceptedLater, 'only a batch that waited is noted on the record');
    });
  }

  await t.test('a session that ends after its link did leaves nothing to wait', async () => {
    const f = deliveryFixture();
    f.unsent.clear();
    f.tracker.unsent = () => [segment];
    f.state.link.epoch += 1;
    await f.delivery.endSession(f.tracker, 'dev-9', 0);
    assert.equal(f.unsent.count, 0);
    assert.deepEqual(f.kept, []);
  });
});
