import assert from 'node:assert/strict';
import { test } from 'node:test';
import { messages } from '../../../src/screens/messages.js';
import { makeSample } from '../../support/fake-host.js';
import {
  backendError,
  gate,
  iso,
  linkedDeviceId,
  linkedHarness,
  startMs,
  makeHarness,
} from '../../support/controller-harness.js';

const startAtLoginCommands = (h) =>
  h.host.commands().filter((c) => c.startsWith('plugin:autostart|'));

test('boot', async (t) => {
  await t.test(
    'a stored device id without a sign-in is forgotten and a code requested',
    async () => {
      const h = makeHarness({ linked: true, signedIn: false });
      await h.boot();
      assert.equal(h.deviceId(), null);
      assert.equal(h.backend.names('signOutLocal').length, 0);
      assert.deepEqual(h.backend.names('pairDevice')[0].args[0], {
        action: 'start',
        platform: 'linux',
        name: 'Test Computer',
      });
      // Start at login is read, never switched, on this path.
      assert.deepEqual(startAtLoginCommands(h), ['plugin:autostart|is_enabled']);
      assert.equal(h.screens.last.screen, 'link');
      assert.equal(h.screens.last.ticket.code, 'CODE0001');
      assert.equal(h.screens.last.message, null);
    },
  );

  await t.test('a sign-in without a device id is signed out before the code request', async () => {
    const h = makeHarness({ linked: false, signedIn: true });
    await h.boot();
    const order = h.backend.calls
      .filter((c) => c.name === 'signOutLocal' || c.args[0]?.action === 'start')
      .map((c) => c.name);
    assert.deepEqual(order, ['signOutLocal', 'pairDevice']);
    assert.equal(h.state.ticket.code, 'CODE0001');
  });

  await t.test(
    'a sign-in and a device id load the label, show the status screen and poll at once',
    async () => {
      const h = makeHarness({ linked: true });
      await h.controller.boot();
      assert.equal(h.state.accountLabel, '@mira');
      // The first render, before any tick.
      assert.equal(h.screens.renders[0].screen, 'status');
      assert.equal(h.screens.renders[0].model.account, '@mira');
      await h.scheduler.scheduled();
      assert.deepEqual(
        h.backend.names('desktopPoll').map((c) => c.args[0]),
        [linkedDeviceId],
      );
      assert.equal(h.backend.names('pairDevice').length, 0);
    },
  );

  await t.test(
    'start at login reads as the host reports it, and off when the query fails',
    async () => {
      for (const [setup, expected] of [
        [(host) => (host.startAtLogin = true), 'on'],
        [(host) => (host.startAtLogin = false), 'off'],
        [(host) => host.fail('plugin:autostart|is_enabled', 'registry refused'), 'off'],
      ]) {
        const h = makeHarness({ linked: true });
        setup(h.host);
        await h.boot();
        assert.equal(h.state.startAtLogin, expected);
        assert.equal(h.screens.last.model.startAtLogin, expected);
      }
    },
  );

  await t.test('on an unsupported platform no code is asked of the backend', async () => {
    const h = makeHarness({ platform: 'other', signedIn: false });
    await h.boot();
    assert.equal(h.backend.names('pairDevice').length, 0);
    const [failure] = h.log.labelled('pairing start');
    assert.equal(failure.message, 'This system is not supported.');
    assert.equal(h.screens.last.screen, 'link');
    assert.equal(h.screens.last.ticket, null);
    assert.equal(
      h.screens.last.message,
      'Could not get a code. Check the connection and try again.',
    );
  });
});

test('the tick loop', async (t) => {
  await t.test(
    'a failing tick ends without a redraw and the next one is still scheduled',
    async () => {
      const h = await linkedHarness({ inSession: true });
      h.host.fail('drain_samples', 'drain broke');
      const rendersBefore = h.screens.renders.length;
      await h.tick();
      assert.equal(h.screens.renders.length, rendersBefore);
      assert.equal(h.log.labelled('tick')[0].message, 'drain broke');
      assert.deepEqual(
        h.scheduler.pending.map((p) => p.ms),
        [1000],
      );
      // And the loop goes on once the host recovers.
      h.host.answer('drain_samples', () => []);
      await h.tick();
      assert.equal(h.screens.renders.length, rendersBefore + 1);
    },
  );

  await t.test('the next tick is scheduled only when the running one has finished', async () => {
    const h = await linkedHarness();
    const held = gate();
    h.backend.handlers.desktopPoll = () =>
      held.hold().then(() => ({ server_now: iso(h.clock.now()), session: null }));
    const done = h.startTick(5000);
    await held.reached;
    // Time passes while the poll waits; no second tick starts.
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(h.scheduler.pending.length, 0);
    held.release();
    await done;
    assert.deepEqual(
      h.scheduler.pending.map((p) => p.ms),
      [1000],
    );
  });
});

test('a hidden page', async (t) => {
  await t.test(
    'ticks poll, collect and push without drawing; showing draws the state of that moment',
    async () => {
      const h = makeHarness({ linked: true, hidden: true });
      h.backend.running = h.session('s1');
      await h.boot();
      const t0 = h.clock.now();
      h.host.sample(makeSample(t0 + 500, 'code.exe'), makeSample(t0 + 1000, 'steam.exe'));
      await h.tick();
      await h.tick(4000);
      assert.equal(h.backend.names('desktopPoll').length, 2);
      const pushes = h.backend.names('pushDesktopSegments');
      assert.deepEqual(
        pushes.map((call) => call.args[2].map((segment) => segment.state)),
        [['work', 'distract']],
      );
      assert.equal(h.host.commands().filter((c) => c === 'drain_samples').length, 3);
      assert.deepEqual(h.screens.renders, []);

      h.clock.t += 300;
      h.visibility.show();
      assert.equal(h.screens.renders.length, 1);
      const { session } = h.screens.last.model;
      assert.equal(session.now.appName, 'steam');
      assert.deepEqual(session.totals, { work: 0, neutral: 0, distract: 0.5, unknown: 0, idle: 0 });
      assert.equal(session.leftSec, (25 * 60_000 - 5300) / 1000);
      await h.tick();
      assert.equal(h.screens.renders.length, 2);

      // Hidden again: the ticks go on undrawn until the next showing.
      h.visibility.hide();
      await h.tick();
      await h.tick();
      assert.equal(h.screens.renders.length, 2);
      h.visibility.show();
      assert.equal(h.screens.renders.length, 3);
      // Shown with nothing put off: no extra drawing.
      h.visibility.hide();
      h.visibility.show();
      assert.equal(h.screens.renders.length, 3);
    },
  );

  await t.test(
    'unlinked: the code is requested and polled while hidden and shown once visible',
    async () => {
      const h = makeHarness({ linked: false, signedIn: false, hidden: true });
      await h.boot();
      await h.tick();
      assert.equal(h.backend.names('pairDevice').length, 3); // one start, two polls
      assert.deepEqual(h.screens.renders, []);
      h.visibility.show();
      assert.equal(h.screens.last.screen, 'link');
      assert.equal(h.screens.last.ticket.code, 'CODE0001');
      assert.equal(h.screens.last.nowMs, h.clock.now());
    },
  );
});

test('a screen that would come out the same is not drawn again', async (t) => {
  await t.test('status: the waiting card stays until something on it changes', async () => {
    const h = await linkedHarness();
    const drawn = h.screens.renders.length;
    for (let i = 0; i < 3; i += 1) await h.tick();
    assert.equal(h.screens.renders.length, drawn);
    h.backend.handlers.desktopPoll = () => {
      throw backendError('', 'Failed to fetch');
    };
    await h.tick(5000);
    assert.equal(h.screens.renders.length, drawn + 1);
    assert.equal(h.screens.last.model.error, messages.noConnection);
  });

  await t.test('status in a session: drawn once per second of time left', async () => {
    const h = await linkedHarness({ inSession: true });
    const drawn = h.screens.renders.length;
    await h.tick();
    await h.tick();
    assert.equal(h.screens.renders.length, drawn + 2);
    await h.tick(200); // the same second: 24:58 left either way
    assert.equal(h.screens.renders.length, drawn + 2);
  });

  await t.test(
    'link: the countdown moves once a second; without a code nothing moves',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const drawn = h.screens.renders.length;
      await h.tick();
      await h.tick(400);
      await h.tick(600);
      assert.deepEqual(
        h.screens.renders.slice(drawn).map((r) => r.nowMs - startMs),
        [1000, 2000],
      );

      h.backend.handlers.pairDevice = () => {
        throw backendError('', 'Failed to fetch');
      };
      await h.controller.requestCode();
      const failed = h.screens.renders.length;
      assert.equal(h.screens.last.ticket, null);
      for (let i = 0; i < 3; i += 1) await h.tick();
      assert.equal(h.screens.renders.length, failed);
    },
  );

  await t.test('a drawing that failed is tried again by the next render', async () => {
    const h = await linkedHarness();
    const { renderStatusScreen } = h.screens;
    h.screens.renderStatusScreen = () => {
      throw new Error('draw broke');
    };
    h.backend.handlers.desktopPoll = () => {
      throw backendError('', 'Failed to fetch');
    };
    const drawn = h.screens.renders.length;
    await h.tick(5000);
    assert.equal(h.log.labelled('tick')[0].message, 'draw broke');
    assert.equal(h.screens.renders.length, drawn);
    h.screens.renderStatusScreen = renderStatusScreen;
    await h.tick(); // no poll is due: the state is the one the failed drawing was for
    assert.equal(h.screens.last.model.error, messages.noConnection);
  });
});

test('polls and pushes are due 5000 ms after the tick that made the last one', async () => {
  const h = await linkedHarness({ inSession: true });
  const polls = () => h.backend.names('desktopPoll').length;
  const pushes = () => h.backend.names('pushDesktopSegments').length;
  const drains = () => h.host.commands().filter((c) => c === 'drain_samples').length;
  // The first tick's push was due but found an empty timeline, so it made no call.
  assert.deepEqual([polls(), pushes(), drains()], [1, 0, 1]);
  // Ticks a little over a second apart: the fifth after a poll is the first due again.
  const seen = [];
  for (let i = 1; i <= 10; i += 1) {
    h.host.sample(makeSample(h.clock.now() + 1001, 'code.exe'));
    await h.tick(1001);
    seen.push([polls(), pushes(), drains()]);
  }
  assert.deepEqual(
    seen.map(([p]) => p),
    [1, 1, 1, 1, 2, 2, 2, 2, 2, 3],
  );
  assert.deepEqual(
    seen.map(([, p]) => p),
    [0, 0, 0, 0, 1, 1, 1, 1, 1, 2],
  );
  assert.deepEqual(
    seen.map(([, , d]) => d),
    [2, 3, 4, 5, 6, 7, 8, 9, 10, 11],
  );

  // The boundary: 4999 ms after the tick that polled is not due, 5000 ms is.
  await h.tick(4999);
  assert.equal(polls(), 3);
  await h.tick(1);
  assert.equal(polls(), 4);
});

test('what the GNOME Shell extension needs of the user is said on both screens', async (t) => {
  const uuid = 'korvane-focus@korvane.app';
  const rows = [
    // [host's state, a sentence is shown, the sentence names the command]
    ['not_needed', false, false],
    ['on_now', false, false],
    ['on_at_next_login', true, false],
    ['left_off', true, true],
    ['cannot', true, true],
    ['a state of a later host', false, false],
  ];
  for (const [state, shown, namesCommand] of rows) {
    await t.test(state, async () => {
      for (const linked of [false, true]) {
        const h = makeHarness({ linked });
        h.host.answer('shell_extension_state', () => ({ state, uuid, detail: '' }));
        await h.boot();
        const text = linked ? h.screens.last.model.desktopNotice : h.screens.last.message;
        assert.equal(Boolean(text), shown, `${linked ? 'status' : 'link'} screen: ${text}`);
        if (state === 'on_at_next_login') assert.match(text, /log out and log back in/i);
        assert.equal(Boolean(text?.includes(`gnome-extensions enable ${uuid}`)), namesCommand);
      }
    });
  }
  await t.test('a host without the command', async () => {
    const h = makeHarness({ linked: true });
    h.host.fail('shell_extension_state', 'Unknown command: shell_extension_state');
    await h.boot();
    assert.equal(h.screens.last.model.desktopNotice, null);
    assert.equal(h.screens.last.screen, 'status');
  });
});
