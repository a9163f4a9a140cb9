// The companion wired as the page wires it (wired-companion.js) against the development
// backend: the whole wire contract in the order the product uses it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { authStorageKey } from '../../src/backend/backend-client.js';
import { pollIntervalMs } from '../../src/controller/session-following.js';
import * as pairing from '../../src/backend/pairing.js';
import { makeSample } from '../support/fake-host.js';
import { startDevBackend } from './devbackend.js';
import { wiredCompanion } from './wired-companion.js';

let server;
before(async () => {
  server = await startDevBackend();
});
after(async () => {
  await server?.stop();
});

test('pair, follow a session, report its segments, see it end, be unlinked by the phone', async () => {
  const c = wiredCompanion(server);
  await c.boot();
  assert.equal(c.screens.last.screen, 'link');
  const { code } = c.screens.last.ticket;
  assert.deepEqual(
    (await server.admin('codes')).codes.map((x) => x.code),
    [code],
  );

  await server.admin('approve', { code, email: 'mira@korvane.test', username: 'mira' });
  await c.tick();
  assert.equal(c.screens.last.screen, 'status');
  assert.equal(c.screens.last.model.account, '@mira');
  assert.equal(c.screens.last.model.session, null);
  assert.equal(c.screens.last.model.error, null);

  const { session } = await server.admin('start', {
    email: 'mira@korvane.test',
    profile: 'code',
    minutes: 5,
  });
  c.skip(pollIntervalMs);
  await c.tick();
  assert.equal(c.state.activeTracker?.session.id, session.id);
  assert.ok(c.fakeHost.sampling, 'sampling started');
  const leftSec = c.screens.last.model.session.leftSec;
  assert.ok(leftSec > 290 && leftSec <= 300, `${leftSec} s left`);

  // Skipped time is a clock set for the tracker, so the samples are taken after the skip: the
  // segments are written on the offset of the poll that follows it.
  c.skip(pollIntervalMs);
  const t = c.clock.now();
  c.fakeHost.sample(
    makeSample(t, 'code.exe'),
    makeSample(t + 1000, 'code.exe'),
    makeSample(t + 2000, 'code.exe'),
  );
  await c.tick();
  const tracked = c.state.activeTracker.segments;
  const { segments } = await server.admin('segments', { email: 'mira@korvane.test' });
  assert.deepEqual(
    segments.map((s) => s.state),
    tracked.map((s) => s.state),
  );
  const last = segments.at(-1);
  assert.equal(Date.parse(last.end_at) - Date.parse(segments[0].start_at), 2000);
  // Server times: the time skipped is taken out by the offset the latest poll measured.
  assert.ok(Math.abs(Date.parse(segments[0].start_at) - (t + c.state.clockOffsetMs)) < 1000);

  await server.admin('end', { email: 'mira@korvane.test' });
  c.skip(pollIntervalMs);
  await c.tick();
  assert.equal(c.state.activeTracker, null);
  assert.equal(c.fakeHost.sampling, false, 'sampling stopped');

  await server.admin('unlink', { email: 'mira@korvane.test' });
  c.skip(pollIntervalMs);
  await c.tick();
  assert.equal(pairing.loadDeviceId(c.storage), null);
  assert.equal(c.storage.getItem(authStorageKey), null);
  assert.equal(c.screens.last.screen, 'link');
});

test('a refused poll: renewed and repeated once, signed out only when refused again', async (t) => {
  const cases = [
    {
      name: 'token not accepted once',
      faults: [{ route: 'desktop_poll', status: 401, code: 'PGRST301' }],
      signedOut: false,
    },
    {
      name: 'token expired once',
      faults: [{ route: 'desktop_poll', status: 401, code: 'PGRST303' }],
      signedOut: false,
    },
    {
      name: 'token not accepted, again after renewing',
      faults: [{ route: 'desktop_poll', status: 401, code: 'PGRST301', count: 2 }],
      signedOut: true,
    },
    {
      name: 'token expired, renewal refused',
      faults: [
        { route: 'desktop_poll', status: 401, code: 'PGRST303' },
        {
          route: 'token',
          status: 400,
          code: 'refresh_token_not_found',
          message: 'Invalid Refresh Token: Refresh Token Not Found',
        },
      ],
      signedOut: true,
    },
  ];
  for (const [index, { name, faults, signedOut }] of cases.entries()) {
    await t.test(name, async () => {
      const c = wiredCompanion(server);
      await c.boot();
      const email = `ola${index}@korvane.test`;
      await server.admin('approve', { code: c.screens.last.ticket.code, email });
      await c.tick();
      assert.equal(c.screens.last.model.account, email);

      for (const fault of faults) await server.admin('fault', fault);
      c.skip(pollIntervalMs);
      await c.tick();
      await server.admin('fault', { clear: true });
      if (signedOut) {
        assert.equal(pairing.loadDeviceId(c.storage), null);
        assert.notEqual(c.state.signedOutNotice, null);
        assert.equal(c.screens.last.screen, 'link');
      } else {
        assert.notEqual(pairing.loadDeviceId(c.storage), null);
        assert.equal(c.screens.last.screen, 'status');
        assert.equal(c.screens.last.model.error, null);
      }
    });
  }
});
