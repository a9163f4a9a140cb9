import assert from 'node:assert/strict';
import { test } from 'node:test';
import { messages } from '../../../src/screens/messages.js';
import { makeSample } from '../../support/fake-host.js';
import {
  backendError,
  commandsSince,
  gate,
  iso,
  linkedDeviceId,
  linkedHarness,
  makeHarness,
  unreachableSignInError,
} from '../../support/controller-harness.js';

test('clock offset and time left', async (t) => {
  await t.test('the offset is server time minus the midpoint of the request', async () => {
    const h = await linkedHarness();
    h.backend.handlers.desktopPoll = () => {
      // Sent at local T, answered at T + 200, the server's clock reading T + 4000.
      const sentAt = h.clock.now();
      h.clock.t = sentAt + 200;
      return { server_now: iso(sentAt + 4000), session: h.session('s1') };
    };
    await h.tick(5000);
    assert.equal(h.state.clockOffsetMs, 3900);
    assert.equal(h.trackers[0].offsetMs, 3900);
  });

  await t.test('running and time left are judged on the server clock', async () => {
    const h = makeHarness({ linked: true });
    h.backend.serverAheadMs = 3900;
    await h.boot();
    const cases = [
      // ends_at on the server clock, from the local time of the poll → tracked?
      ['ends before the server time, after the local time', 3000, false, false],
      ['ends exactly at the server time', 3900, false, false],
      ['ended on the phone', 600_000, true, false],
      ['ends later', 3901, false, true],
    ];
    for (const [name, endsInMs, ended, tracked] of cases) {
      const pollAt = h.clock.now() + 5000;
      h.backend.running = {
        id: name,
        profile: 'code',
        started_at: iso(0),
        ends_at: iso(pollAt + endsInMs),
        ended_at: ended ? iso(pollAt) : null,
      };
      await h.tick(5000);
      assert.equal(h.state.activeTracker !== null, tracked, name);
    }
    const { endsAt } = h.state.activeTracker.session;
    await h.tick(500);
    assert.equal(h.screens.last.model.session.leftSec, (endsAt - (h.clock.now() + 3900)) / 1000);
  });
});

test('following sessions', async (t) => {
  await t.test(
    'a running session starts a tracker, the same id keeps it, another id replaces it, none ends it',
    async () => {
      const h = await linkedHarness({ inSession: true });
      const [first] = h.trackers;
      assert.equal(h.state.activeTracker, first);
      assert.equal(h.host.sampling, true);
      assert.equal(first.session.profile, 'code');

      h.backend.serverAheadMs = 777; // a later poll measures a new offset; the tracker takes it
      await h.tick(5000);
      assert.equal(h.state.activeTracker, first);
      assert.equal(first.offsetMs, 777);
      assert.equal(h.state.clockOffsetMs, 777);

      h.host.sample(makeSample(h.clock.now() + 5000, 'code.exe'));
      h.backend.running = h.session('s2');
      const from = h.host.calls.length;
      const pushesBefore = h.backend.names('pushDesktopSegments').length;
      await h.tick(5000);
      const [, second] = h.trackers;
      assert.equal(h.state.activeTracker, second);
      assert.equal(second.offsetMs, 777);
      // The old tracker's last collect and push, sampling off, then on again for the new one.
      assert.deepEqual(commandsSince(h, from).slice(0, 3), [
        'drain_samples',
        'stop_tracking',
        'start_tracking',
      ]);
      assert.equal(h.backend.names('pushDesktopSegments')[pushesBefore].args[1], 's1');
      assert.equal(h.host.sampling, true);

      h.backend.running = null;
      await h.tick(5000);
      assert.equal(h.state.activeTracker, null);
      assert.equal(h.host.sampling, false);
      assert.equal(h.screens.last.model.session, null);
    },
  );

  await t.test(
    'a tracker is detached before it stops, so a render meanwhile shows the waiting card',
    async () => {
      const h = await linkedHarness({ inSession: true });
      h.host.sample(makeSample(h.clock.now() + 1000, 'code.exe'));
      const held = gate();
      h.backend.handlers.pushDesktopSegments = () => held.hold();
      h.backend.running = null;
      const done = h.startTick(5000);
      await held.reached;
      await h.controller.toggleStartAtLogin(); // anything that draws
      assert.equal(h.screens.last.screen, 'status');
      assert.equal(h.screens.last.model.session, null);
      held.release();
      await done;
      assert.equal(h.host.sampling, false);
    },
  );

  await t.test(
    'the session card reads the tracker: time left, current activity and totals',
    async () => {
      const h = await linkedHarness({ inSession: true });
      const t0 = h.clock.now();
      h.host.sample(makeSample(t0 + 500, 'code.exe'), makeSample(t0 + 1000, 'steam.exe'));
      await h.tick();
      const { session } = h.screens.last.model;
      assert.deepEqual(session.now, { appName: 'steam', domain: null, state: 'distract' });
      assert.deepEqual(session.totals, { work: 0, neutral: 0, distract: 0.5, unknown: 0, idle: 0 });
      assert.equal(session.leftSec, (25 * 60_000 - 1000) / 1000);
    },
  );
});

test('no segment sent reaches outside the session on the server clock', async (t) => {
  /** Every [start, end] the backend received, in ms, for session s1. */
  const sent = (h) =>
    h.backend
      .names('pushDesktopSegments')
      .filter((call) => call.args[1] === 's1')
      .flatMap((call) => call.args[2].map((s) => [Date.parse(s.start_at), Date.parse(s.end_at)]));
  /** Samples of the editor every second from `from` to `to` on the computer's clock. */
  const editorFrom = (h, from, to) => {
    for (let ts = from; ts <= to; ts += 1000) h.host.sample(makeSample(ts, 'code.exe'));
  };

  await t.test('the phone ends it early: the last push stops at ended_at', async () => {
    const h = makeHarness({ linked: true });
    h.backend.serverAheadMs = 3900;
    h.backend.running = h.session('s1');
    await h.boot();
    const t0 = h.clock.now();
    const endedAt = t0 + 3900 + 4000; // server clock
    editorFrom(h, t0, t0 + 9000); // samples reach 5 s past the end
    h.backend.running = { ...h.backend.running, ended_at: iso(endedAt) };
    await h.tick(5000);
    assert.equal(h.state.activeTracker, null);
    const segments = sent(h);
    assert.ok(segments.length > 0);
    assert.equal(Math.max(...segments.map(([, end]) => end)), endedAt);
  });

  await t.test(
    'it runs to ends_at: a push while polls fail and the last push stop there',
    async () => {
      const h = makeHarness({ linked: true });
      h.backend.running = h.session('s1', { endsInMs: 3000 });
      await h.boot();
      const endsAt = Date.parse(h.backend.running.ends_at);
      const startedAt = Date.parse(h.backend.running.started_at);
      const t0 = h.clock.now();
      editorFrom(h, t0, t0 + 4000);
      // The poll cannot tell that ends_at has passed, so the tracker pushes on.
      h.backend.handlers.desktopPoll = () => {
        throw backendError('500');
      };
      await h.tick(5000);
      assert.ok(h.state.activeTracker);
      const whilePollFailed = sent(h);
      assert.equal(Math.max(...whilePollFailed.map(([, end]) => end)), endsAt);
      delete h.backend.handlers.desktopPoll;
      editorFrom(h, t0 + 5000, t0 + 9000);
      await h.tick(5000); // the poll finds it over: the final push
      assert.equal(h.state.activeTracker, null);
      const segments = sent(h);
      assert.ok(segments.length > whilePollFailed.length);
      for (const [start, end] of segments) {
        assert.ok(start >= startedAt && end <= endsAt, `${iso(start)}..${iso(end)} within`);
      }
    },
  );
});

test('backend poll failures', async (t) => {
  const cases = [
    // [name, error code, refused for good (`signedOut`), sign-in read, outcome]
    ['device unknown', 'P0002', false, 'present', 'unlinked'],
    ['not allowed after a renewal', '42501', true, 'present', 'signed out'],
    ['token not accepted, renewal refused', 'PGRST301', true, 'present', 'signed out'],
    ['expired token, renewal refused', 'PGRST303', true, 'present', 'signed out'],
    // A refusal of a call that carried no token of the user's says nothing about the sign-in.
    ['not allowed, not for good', '42501', false, 'present', 'connection'],
    ['token not accepted, not for good', 'PGRST301', false, 'present', 'connection'],
    ['expired token, renewal unreachable', 'PGRST303', false, 'present', 'connection'],
    ['network, signed in', '', false, 'present', 'connection'],
    ['server error, signed in', 'XX000', false, 'present', 'connection'],
    ['network, no sign-in left', '', false, 'none', 'signed out'],
    ['server error, no sign-in left', 'XX000', false, 'none', 'signed out'],
    ['sign-in read refused', 'XX000', false, 'fails', 'signed out'],
    // Offline with an expired token the client cannot renew: the sign-in is still stored.
    ['network, renewal unreachable', '', false, 'unreachable', 'connection'],
  ];
  for (const [name, code, signedOut, signIn, outcome] of cases) {
    await t.test(name, async () => {
      const h = await linkedHarness({ inSession: true });
      h.backend.handlers.desktopPoll = () => {
        throw backendError(code, `error ${code}`, { signedOut });
      };
      h.backend.handlers.getSession = () => {
        if (signIn === 'none') return null;
        if (signIn === 'fails') throw backendError('', 'storage broke');
        if (signIn === 'unreachable') throw unreachableSignInError();
        return { access_token: 'token' };
      };
      const from = h.host.calls.length;
      await h.tick(5000);
      if (outcome === 'connection') {
        assert.equal(h.deviceId(), linkedDeviceId);
        assert.equal(h.screens.last.model.error, 'No connection to Korvane. Retrying...');
        assert.ok(h.state.activeTracker, 'the tracker keeps running');
        assert.equal(h.host.sampling, true);
        // Samples are still collected; the next successful poll clears the message.
        assert.ok(commandsSince(h, from).includes('drain_samples'));
        delete h.backend.handlers.desktopPoll;
        await h.tick(5000);
        assert.equal(h.screens.last.model.error, null);
        return;
      }
      assert.equal(h.deviceId(), null);
      assert.equal(h.state.activeTracker, null);
      assert.equal(h.host.sampling, false);
      assert.equal(h.host.startAtLogin, false);
      assert.equal(h.state.startAtLogin, 'off');
      assert.equal(h.backend.names('signOutLocal').length, 1);
      assert.equal(h.state.signedOutNotice, outcome === 'signed out' ? messages.signedOut : null);
      assert.equal(h.screens.last.screen, 'link');
      // The code request that resetLink started ends with a code on the link screen.
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(h.state.ticket.code, 'CODE0001');
      assert.equal(h.screens.last.message, outcome === 'signed out' ? messages.signedOut : null);
      assert.equal(h.backend.names('pairDevice').length, 1);
    });
  }
});
