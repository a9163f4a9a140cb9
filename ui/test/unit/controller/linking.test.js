import assert from 'node:assert/strict';
import { test } from 'node:test';
import { approvalRetryDelayMs, codeRetryMs } from '../../../src/controller/linking.js';
import { messages } from '../../../src/screens/messages.js';
import { BackendError } from '../../../src/backend/backend-client.js';
import {
  backendError,
  commandsSince,
  gate,
  iso,
  linkedDeviceId,
  makeHarness,
} from '../../support/controller-harness.js';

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
