import assert from 'node:assert/strict';
import { test } from 'node:test';
import { approvalRetryDelayMs, codeRetryMs } from '../../../src/controller/linking.js';
import { messages } from '../../../src/screens/messages.js';
import { makeSample } from '../../support/fake-host.js';
import { BackendError } from '../../../src/backend/backend-client.js';
import { SecretStoreLockedError } from '../../../src/backend/sign-in-storage.js';
import {
  backendError,
  gate,
  iso,
  linkedDeviceId,
  startMs,
  makeHarness,
  unreachableSignInError,
} from '../../support/controller-harness.js';

/** A harness booted into the linked state, optionally with a running session tracked. */
async function linkedHarness({ inSession = false } = {}) {
  const h = makeHarness({ linked: true });
  if (inSession) h.backend.running = h.session('s1');
  await h.boot();
  return h;
}

/** The commands the fake host received from `from` on. */
const commandsSince = (h, from) => h.host.commands().slice(from);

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

test('unlinked ticks', async (t) => {
  await t.test(
    'without a code a new one is requested no sooner than 10000 ms after the last request',
    async () => {
      const h = makeHarness({ signedIn: false });
      h.backend.handlers.pairDevice = () => {
        throw backendError('', 'TypeError: Failed to fetch');
      };
      await h.boot();
      const requests = () => h.backend.names('pairDevice').length;
      assert.equal(requests(), 1);
      for (let i = 0; i < 9; i += 1) await h.tick(1000);
      await h.tick(999); // 9999 ms after the request began
      assert.equal(requests(), 1);
      await h.tick(1);
      assert.equal(requests(), 2);
      assert.equal(h.screens.last.message, messages.codeFailed);
    },
  );

  await t.test(
    'a ticket that has expired on the local clock is replaced without a poll',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const ticket = h.state.ticket;
      const calls = h.backend.calls.length;
      await h.tick(ticket.expiresAt - h.clock.now());
      assert.deepEqual(
        h.backend.calls.slice(calls).map((c) => c.args[0]?.action),
        ['start'],
      );
      assert.equal(h.state.ticket.code, 'CODE0002');
    },
  );

  await t.test(
    'a poll answer "expired" replaces the code in the same tick, once the retry interval is over',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const calls = h.backend.calls.length;
      h.backend.pairStatus = 'expired';
      await h.tick(codeRetryMs - 1000);
      assert.deepEqual(
        h.backend.calls.slice(calls).map((c) => c.args[0]?.action),
        ['poll'],
      );
      await h.tick(1000);
      assert.deepEqual(
        h.backend.calls.slice(calls).map((c) => c.args[0]?.action),
        ['poll', 'poll', 'start'],
      );
      assert.equal(h.state.ticket.code, 'CODE0002');
    },
  );

  await t.test(
    'a pending answer changes nothing and the code is polled again next tick',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const ticket = h.state.ticket;
      await h.tick();
      await h.tick();
      assert.equal(h.state.ticket, ticket);
      // The first tick, right after boot, polled too.
      assert.deepEqual(
        h.backend.names('pairDevice').map((c) => c.args[0].action),
        ['start', 'poll', 'poll', 'poll'],
      );
      assert.equal(h.deviceId(), null);
      assert.equal(h.screens.last.message, null);
    },
  );

  await t.test(
    'a failed poll keeps the ticket and its message stays until the next code request',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const ticket = h.state.ticket;
      h.backend.handlers.pairDevice = () => {
        throw backendError('', 'TypeError: Failed to fetch');
      };
      await h.tick();
      assert.equal(h.screens.last.message, 'Could not reach Korvane. Retrying...');
      assert.equal(h.screens.last.ticket, ticket);
      delete h.backend.handlers.pairDevice;
      await h.tick(); // a successful pending poll
      assert.equal(h.screens.last.message, messages.pairingUnreachable);
      h.screens.last.onNewCode();
      await h.scheduler.scheduled();
      await new Promise((resolve) => setImmediate(resolve));
      assert.equal(h.screens.last.message, null);
      assert.equal(h.state.ticket.code, 'CODE0002');
    },
  );

  await t.test(
    'of two code requests in flight the one that finishes last sets the ticket',
    async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const first = gate();
      const second = gate();
      const gates = [first, second];
      h.backend.handlers.pairDevice = (body) => {
        const g = gates.shift();
        const code = g === first ? 'A' : 'B';
        return g
          .hold()
          .then(() => ({ code, secret: 'x', expires_at: iso(h.clock.now() + 600_000) }));
      };
      const a = h.controller.requestCode();
      const b = h.controller.requestCode();
      second.release();
      await b;
      first.release();
      await a;
      assert.equal(h.state.ticket.code, 'A');
    },
  );
});

test('linking', async (t) => {
  await t.test(
    'an approval links, switches start at login on, loads the label and polls in the same tick',
    async () => {
      const h = makeHarness({ signedIn: false });
      h.backend.running = null;
      await h.boot();
      h.state.signedOutNotice = messages.signedOut;
      h.backend.pairStatus = 'approved';
      const from = h.host.calls.length;
      await h.tick();
      assert.equal(h.deviceId(), linkedDeviceId);
      assert.equal(h.state.ticket, null);
      assert.equal(h.state.signedOutNotice, null);
      assert.deepEqual(commandsSince(h, from), [
        'plugin:autostart|enable',
        'plugin:autostart|is_enabled',
      ]);
      assert.equal(h.state.startAtLogin, 'on');
      assert.equal(h.backend.names('desktopPoll').length, 1);
      assert.equal(h.screens.last.screen, 'status');
      assert.equal(h.screens.last.model.account, '@mira');
      // That poll did not count: the next tick polls again at once, the one after does not.
      await h.tick();
      assert.equal(h.backend.names('desktopPoll').length, 2);
      await h.tick();
      assert.equal(h.backend.names('desktopPoll').length, 2);
    },
  );
});

test('a failed step after the approval is tried again with the same approval, then given up', async (t) => {
  const transport = () => backendError('', 'TypeError: Failed to fetch');
  // As the client library reports a used or run-out sign-in token.
  const tokenRefused = () =>
    new BackendError({
      name: 'AuthApiError',
      status: 403,
      code: 'otp_expired',
      message: 'Email link is invalid or has expired',
    });
  const cases = [
    {
      name: 'sign-in fails once',
      signIn: [transport],
      link: [],
      outcome: 'linked',
      signIns: 2,
      links: 1,
    },
    {
      name: 'link fails twice',
      signIn: [],
      link: [transport, transport],
      outcome: 'linked',
      signIns: 1,
      links: 3,
      gaps: [1000, 2000],
    },
    {
      name: 'sign-in token refused',
      signIn: [tokenRefused],
      link: [],
      outcome: 'given up',
      signIns: 1,
      links: 0,
    },
    {
      name: 'device unknown',
      signIn: [],
      link: [() => backendError('P0002')],
      outcome: 'given up',
      signIns: 1,
      links: 1,
    },
    {
      name: 'link never gets through',
      signIn: [],
      link: 'always',
      outcome: 'given up at expiry',
      signIns: 1,
    },
  ];
  for (const { name, signIn, link, outcome, signIns, links, gaps } of cases) {
    await t.test(name, async () => {
      const h = makeHarness({ signedIn: false });
      await h.boot();
      const ticket = h.state.ticket;
      const pollsBefore = h.backend.names('pairDevice').length;
      h.backend.pairStatus = 'approved';
      const linkTimes = [];
      h.backend.handlers.verifyMagicLink = () => {
        const fail = signIn.shift();
        if (fail) throw fail();
        h.backend.session = { access_token: 'token' };
        return h.backend.session;
      };
      h.backend.handlers.linkDeviceSession = () => {
        linkTimes.push(h.clock.now());
        const fail = link === 'always' ? transport : link.shift();
        if (fail) throw fail();
        return null;
      };
      const asked = () => h.backend.names('pairDevice').slice(pollsBefore);
      for (
        let i = 0;
        i < 700 && !h.deviceId() && !asked().some((c) => c.args[0].action === 'start');
        i += 1
      )
        await h.tick();

      const polls = asked().filter((c) => c.args[0].action === 'poll');
      assert.equal(polls.length, 1, 'the approval was asked for again');
      assert.equal(h.backend.names('verifyMagicLink').length, signIns);
      if (links !== undefined) assert.equal(h.backend.names('linkDeviceSession').length, links);
      if (gaps)
        assert.deepEqual(
          linkTimes.slice(1).map((at, i) => at - linkTimes[i]),
          gaps,
        );
      const removed = h.backend.names('unlinkDevice').map((c) => c.args[0]);
      if (outcome === 'linked') {
        assert.equal(h.deviceId(), linkedDeviceId);
        assert.equal(h.state.approval, null);
        assert.equal(h.screens.last.screen, 'status');
        assert.deepEqual(removed, []);
        return;
      }
      assert.equal(h.deviceId(), null);
      assert.equal(h.state.approval, null);
      // A device the backend made for the approval goes again once there is a sign-in to do it with.
      assert.deepEqual(
        removed,
        signIns > 0 && name !== 'sign-in token refused' ? [linkedDeviceId] : [],
      );
      assert.equal(h.backend.session, null, 'a half-made sign-in is kept');
      assert.notEqual(h.state.ticket, ticket, 'the spent code is still shown');
      if (outcome === 'given up at expiry') {
        assert.ok(linkTimes.at(-1) < ticket.expiresAt, 'tried after the code expired');
        assert.ok(
          linkTimes.slice(1).every((at, i) => at - linkTimes[i] <= approvalRetryDelayMs(99)),
          'a wait over the cap',
        );
      }
    });
  }
});

test('the code is judged on the server clock and replaced no faster than the retry interval', async (t) => {
  const cases = [
    { name: 'backend 10 minutes behind', aheadMs: -600_000, tellsTime: true, codes: 1 },
    { name: 'backend 10 minutes ahead', aheadMs: 600_000, tellsTime: true, codes: 1 },
    { name: 'clocks agree', aheadMs: 0, tellsTime: true, codes: 1 },
    // Without the server's clock the code looks expired at once; the interval still holds.
    {
      name: 'backend behind, answers without its clock',
      aheadMs: -600_000,
      tellsTime: false,
      codes: 5,
    },
  ];
  for (const { name, aheadMs, tellsTime, codes } of cases) {
    await t.test(name, async () => {
      const h = makeHarness({ signedIn: false });
      h.backend.serverAheadMs = aheadMs;
      h.backend.pairingTellsTime = tellsTime;
      await h.boot();
      for (let i = 0; i < 42; i += 1) await h.tick();
      const actions = h.backend.names('pairDevice').map((c) => c.args[0].action);
      assert.equal(actions.filter((a) => a === 'start').length, codes, actions.join(' '));
      assert.ok(
        actions.filter((a) => a === 'poll').length >= 42 - codes,
        'the code was not polled',
      );
      if (tellsTime) {
        const { ticket, nowMs } = h.screens.last;
        const leftMs = ticket.expiresAt - nowMs;
        assert.ok(
          leftMs <= 600_000 - 42_000 && leftMs > 600_000 - 44_000,
          `the countdown shows ${leftMs} ms left`,
        );
      }
    });
  }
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

test('a keyring locked at start keeps the link and shows one notice until it answers', async (t) => {
  for (const local of [false, true]) {
    // Without a local copy no call can carry a token; with one the calls go on meanwhile.
    await t.test(
      local ? 'with a local copy of the sign-in' : 'the sign-in in the store only',
      async () => {
        const h = makeHarness({ linked: true });
        h.backend.running = h.session('s1');
        let retries = 0;
        h.backend.keyringLocked = true;
        h.backend.retryKeyring = async () => {
          retries += 1;
        };
        const locked = () => {
          if (h.backend.keyringLocked && !local) throw new SecretStoreLockedError();
        };
        h.backend.handlers.getSession = () => {
          locked();
          return { access_token: 'token' };
        };
        const poll = h.backend.desktopPoll.bind(h.backend);
        h.backend.desktopPoll = (id) => (locked(), poll(id));
        await h.boot();
        assert.equal(h.deviceId(), linkedDeviceId);
        assert.equal(h.backend.names('pairDevice').length, 0);
        assert.equal(h.backend.names('signOutLocal').length, 0);
        // What is at stake: with the sign-in in the store only, no session is counted.
        const notice = local ? messages.keyringLockedSignInKept : messages.keyringLocked;
        assert.equal(h.screens.last.screen, 'status');
        assert.equal(h.screens.last.model.error, notice);
        assert.equal(typeof h.screens.last.model.onUnlockKeyring, 'function');
        for (let i = 0; i < 3; i += 1) await h.tick(5000);
        assert.equal(h.deviceId(), linkedDeviceId);
        assert.equal(h.screens.last.model.error, notice);
        assert.equal(
          Boolean(h.state.activeTracker),
          local,
          'tracked while the sign-in was unknown',
        );
        assert.ok(retries >= 3, 'the store was not asked again');

        h.backend.keyringLocked = false;
        await h.tick(5000);
        await h.tick(1000);
        assert.equal(h.screens.last.model.error, null);
        assert.equal(h.screens.last.model.onUnlockKeyring, null);
        assert.ok(h.state.activeTracker, 'the session is not followed after the unlock');
        assert.equal(h.deviceId(), linkedDeviceId);
      },
    );
  }
});

test('unlocking the keyring: a dismissed prompt keeps the notice; an unlock reads what waited at once', async () => {
  const h = makeHarness({ linked: true });
  let unlocks = 0;
  let answer = false;
  h.host.answer('unlock_secret_store', () => {
    unlocks += 1;
    return answer;
  });
  h.backend.keyringLocked = true;
  h.backend.retryKeyring = async () => {};
  h.backend.retryKeyringNow = async () => {
    h.backend.keyringLocked = !answer;
  };
  const whileLocked = () => {
    if (h.backend.keyringLocked) throw new SecretStoreLockedError();
  };
  h.backend.handlers.getSession = () => (whileLocked(), { access_token: 'token' });
  h.backend.handlers.getUser = () => (whileLocked(), h.backend.user);
  const poll = h.backend.desktopPoll.bind(h.backend);
  h.backend.desktopPoll = (id) => (whileLocked(), poll(id));
  await h.boot();
  assert.match(h.screens.last.model.account, /your account/);
  assert.equal(h.screens.last.model.error, messages.keyringLocked);

  // Two clicks while the first prompt is open make one prompt.
  await Promise.all([h.controller.unlockKeyring(), h.controller.unlockKeyring()]);
  assert.equal(unlocks, 1);
  assert.equal(h.screens.last.model.error, messages.keyringLocked);
  assert.equal(typeof h.screens.last.model.onUnlockKeyring, 'function');

  answer = true;
  await h.tick(1000);
  const pollsBefore = h.backend.names('desktopPoll').length;
  await h.controller.unlockKeyring();
  assert.equal(h.screens.last.model.error, null);
  assert.equal(h.screens.last.model.onUnlockKeyring, null);
  await h.tick(1000);
  // Not at the next minute's retry nor the next poll's turn: at once.
  assert.equal(h.screens.last.model.account, '@mira');
  assert.equal(h.backend.names('desktopPoll').length, pollsBefore + 1);
  assert.equal(h.deviceId(), linkedDeviceId);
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

test('the start-at-login box shows what the host reports', async (t) => {
  const cases = [
    // [start value, host setup, command sent, value after]
    ['unread', () => {}, 'plugin:autostart|enable', 'on'],
    ['off', () => {}, 'plugin:autostart|enable', 'on'],
    ['on', () => {}, 'plugin:autostart|disable', 'off'],
    [
      'off',
      (host) => host.fail('plugin:autostart|enable', 'access denied'),
      'plugin:autostart|enable',
      'off',
    ],
    [
      'on',
      (host) => host.fail('plugin:autostart|is_enabled', 'access denied'),
      'plugin:autostart|disable',
      'off',
    ],
  ];
  for (const [start, setup, command, after] of cases) {
    const h = await linkedHarness();
    h.host.startAtLogin = start === 'on';
    h.state.startAtLogin = start;
    setup(h.host);
    const from = h.host.calls.length;
    const renders = h.screens.renders.length;
    await h.controller.toggleStartAtLogin();
    const label = `${start} → ${after}`;
    assert.equal(commandsSince(h, from)[0], command, label);
    assert.equal(h.state.startAtLogin, after, label);
    assert.equal(h.screens.renders.length, renders + 1, label);
    assert.equal(h.screens.last.model.startAtLogin, after, label);
  }
  const h = await linkedHarness();
  h.host.fail('plugin:autostart|enable', 'access denied');
  await h.controller.toggleStartAtLogin();
  assert.equal(h.log.labelled('autostart')[0].message, 'access denied');
});

test('the account label', async (t) => {
  const cases = [
    // [name, user, profile row, label after (starting from "@old")]
    ['username', { id: 'u', email: 'a@b.c' }, { username: 'nova' }, '@nova'],
    [
      'empty username falls back to the e-mail',
      { id: 'u', email: 'a@b.c' },
      { username: '' },
      'a@b.c',
    ],
    ['no profile row', { id: 'u', email: 'a@b.c' }, null, 'a@b.c'],
    ['nothing found keeps the label', { id: 'u', email: null }, null, '@old'],
    ['no user keeps the label', null, { username: 'nova' }, '@old'],
  ];
  for (const [name, user, row, label] of cases) {
    const h = makeHarness({ linked: true });
    h.state.accountLabel = '@old';
    h.backend.handlers.getUser = () => user;
    h.backend.handlers.readProfile = () => row;
    await h.controller.boot();
    assert.equal(h.state.accountLabel, label, name);
    assert.equal(h.screens.last.model.account, label, name);
  }

  await t.test('a new link after an unlink shows the new account', async () => {
    const h = await linkedHarness();
    assert.equal(h.state.accountLabel, '@mira');
    await h.controller.unlinkComputer();
    await new Promise((resolve) => setImmediate(resolve));
    h.backend.profile = { username: 'nova' };
    h.backend.pairStatus = 'approved';
    await h.tick();
    assert.equal(h.screens.last.model.account, '@nova');
  });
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
