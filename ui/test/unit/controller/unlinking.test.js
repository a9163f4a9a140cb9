import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeSample } from '../../support/fake-host.js';
import {
  backendError,
  commandsSince,
  gate,
  iso,
  linkedDeviceId,
  linkedHarness,
} from '../../support/controller-harness.js';

test('unlinking with the backend unreachable still unlinks here', async () => {
  const h = await linkedHarness({ inSession: true });
  h.host.startAtLogin = true;
  h.backend.handlers.unlinkDevice = () => {
    throw backendError('', 'TypeError: Failed to fetch');
  };
  h.backend.handlers.signOutLocal = () => {
    h.backend.session = null;
    throw backendError('', 'TypeError: Failed to fetch');
  };
  const from = h.host.calls.length;
  await h.controller.unlinkComputer();
  const commands = commandsSince(h, from);
  assert.equal(commands[0], 'stop_tracking');
  assert.ok(!commands.includes('drain_samples'), 'no last collect');
  assert.equal(commands.at(-1), 'plugin:autostart|disable');
  assert.equal(h.backend.names('pushDesktopSegments').length, 0, 'no last push');
  assert.deepEqual(
    h.backend.names('unlinkDevice').map((c) => c.args[0]),
    [linkedDeviceId],
  );
  assert.equal(h.backend.names('signOutLocal').length, 1);
  assert.equal(h.deviceId(), null);
  assert.equal(h.state.activeTracker, null);
  assert.equal(h.host.startAtLogin, false);
  assert.equal(h.state.startAtLogin, 'off');
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(h.screens.last.screen, 'link');
  assert.equal(h.screens.last.ticket.code, 'CODE0001');
});

test('a tick while an unlink waits for the backend asks nothing more for the device', async () => {
  const h = await linkedHarness({ inSession: true });
  const held = gate();
  h.backend.handlers.unlinkDevice = () => held.hold();
  const unlinked = h.controller.unlinkComputer();
  await held.reached;
  const from = h.backend.calls.length;
  await h.tick(5000); // a poll would be due, and would find the session still running
  held.release();
  await unlinked;
  await new Promise((resolve) => setImmediate(resolve));
  const sent = h.backend.calls
    .slice(from)
    .filter((c) => c.name === 'desktopPoll' || c.name === 'pushDesktopSegments');
  assert.deepEqual(sent, []);
  assert.equal(h.state.activeTracker, null);
  assert.equal(h.host.sampling, false);
  assert.equal(h.screens.last.screen, 'link');
});

test('an unlink while a tick waits leaves no tracker and no sampling, whatever the order', async (t) => {
  // Where the tick is held when the user unlinks. Each sets up the fakes and returns the gate.
  const cases = [
    {
      name: 'poll outstanding that will report a running session',
      inSession: false,
      hold: (h) => {
        const g = gate();
        h.backend.handlers.desktopPoll = () =>
          g.hold().then(() => ({ server_now: iso(h.clock.now()), session: h.session('s1') }));
        return g;
      },
    },
    {
      name: 'poll outstanding that will fail with an unknown device',
      inSession: true,
      hold: (h) => {
        const g = gate();
        h.backend.handlers.desktopPoll = () =>
          g.hold().then(() => Promise.reject(backendError('P0002')));
        return g;
      },
    },
    {
      name: 'sign-in read after a failed poll outstanding',
      inSession: true,
      hold: (h) => {
        const g = gate();
        h.backend.handlers.desktopPoll = () => Promise.reject(backendError('XX000'));
        h.backend.handlers.getSession = () => g.hold().then(() => null);
        return g;
      },
    },
    {
      name: 'new tracker starting',
      inSession: false,
      hold: (h) => {
        const g = gate();
        h.backend.running = h.session('s1');
        // The host acts on a command when it arrives; only its answer is late.
        h.host.answer('start_tracking', () => {
          h.host.sampling = true;
          return g.hold();
        });
        return g;
      },
    },
    {
      name: 'collect outstanding',
      inSession: true,
      hold: (h) => {
        const g = gate();
        h.host.answer('drain_samples', () =>
          g.hold().then(() => [makeSample(h.clock.now(), 'code.exe')]),
        );
        return g;
      },
    },
    {
      name: 'push outstanding',
      inSession: true,
      hold: (h) => {
        const g = gate();
        h.host.sample(makeSample(h.clock.now() + 5000, 'code.exe'));
        h.backend.handlers.pushDesktopSegments = () => g.hold();
        return g;
      },
    },
    {
      name: 'old tracker stopping for a replaced session',
      inSession: true,
      hold: (h) => {
        const g = gate();
        h.host.sample(makeSample(h.clock.now() + 1000, 'code.exe'));
        h.backend.running = h.session('s2');
        h.backend.handlers.pushDesktopSegments = (device, session) =>
          session === 's1' ? g.hold() : null;
        return g;
      },
    },
  ];
  for (const c of cases) {
    for (const release of ['before the unlink finishes', 'after the unlink finished']) {
      await t.test(`${c.name}, released ${release}`, async () => {
        const h = await linkedHarness({ inSession: c.inSession });
        const held = c.hold(h);
        const tickDone = h.startTick(5000);
        await held.reached;
        const callsBeforeUnlink = h.backend.calls.length;
        const unlinked = h.controller.unlinkComputer();
        if (release === 'before the unlink finishes') held.release();
        await unlinked;
        assert.equal(h.state.activeTracker, null, 'no tracker once the unlink finished');
        assert.equal(h.host.sampling, false, 'no sampling once the unlink finished');
        if (release === 'after the unlink finished') held.release();
        await tickDone;
        // Let the code request started by the unlink settle, then run a few more ticks.
        await new Promise((resolve) => setImmediate(resolve));
        for (let i = 0; i < 3; i += 1) await h.tick();
        assert.equal(h.state.activeTracker, null);
        assert.equal(h.host.sampling, false);
        assert.equal(h.deviceId(), null);
        assert.equal(h.screens.last.screen, 'link');
        assert.equal(h.backend.names('signOutLocal').length, 1, 'one local reset');
        const late = h.backend.calls
          .slice(callsBeforeUnlink)
          .filter((call) => call.name === 'pushDesktopSegments' || call.name === 'desktopPoll');
        assert.deepEqual(late, [], 'nothing is sent for the unlinked device');
        assert.equal(
          h.backend.names('pairDevice').filter((call) => call.args[0].action === 'start').length,
          1,
        );
      });
    }
  }
});
