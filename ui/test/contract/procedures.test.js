import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { authStorageKey } from '../../src/backend/backend-client.js';
import { connect, pairedComputer, startDevBackend } from './devbackend.js';

let server;
before(async () => {
  server = await startDevBackend();
});
after(async () => {
  await server?.stop();
});

const iso = (ms) => new Date(ms).toISOString();

/** Rejects with a BackendError whose code and HTTP status are as given. */
async function refusedWith(promise, code, status) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.name, 'BackendError');
    assert.equal(error.code, code, error.message);
    if (status !== undefined) assert.equal(error.error.status ?? status, status);
    return true;
  });
}

test('desktop_poll gives the server time and the running, then the ended session', async () => {
  const { backend, deviceId } = await pairedComputer(server, { email: 'poll@korvane.test' });
  const idle = await backend.desktopPoll(deviceId);
  assert.ok(Math.abs(Date.parse(idle.server_now) - Date.now()) < 5000);
  assert.equal(idle.session, null);

  const { session } = await server.admin('start', {
    email: 'poll@korvane.test',
    profile: 'code',
    minutes: 1,
  });
  const running = await backend.desktopPoll(deviceId);
  assert.deepEqual(running.session, { ...session, ended_at: null });
  assert.equal(Date.parse(running.session.ends_at) - Date.parse(running.session.started_at), 60000);

  await server.admin('end', { email: 'poll@korvane.test' });
  const ended = await backend.desktopPoll(deviceId);
  assert.equal(ended.session.id, session.id);
  assert.ok(ended.session.ended_at);
});

test('segments sent again replace; the same start in another state adds', async () => {
  const { backend, deviceId } = await pairedComputer(server, { email: 'push@korvane.test' });
  const { session } = await server.admin('start', { email: 'push@korvane.test' });
  const t = Date.parse(session.started_at);
  await backend.pushDesktopSegments(deviceId, session.id, [
    { start_at: iso(t), end_at: iso(t), state: 'work' },
    { start_at: iso(t), end_at: iso(t + 4000), state: 'distract' },
  ]);
  // The last segment leads the next batch with a later end.
  await backend.pushDesktopSegments(deviceId, session.id, [
    { start_at: iso(t), end_at: iso(t + 9000), state: 'distract' },
    { start_at: iso(t + 9000), end_at: iso(t + 10000), state: 'work' },
  ]);
  await backend.pushDesktopSegments(deviceId, session.id, [
    { start_at: iso(t + 9000), end_at: iso(t + 12000), state: 'work' },
  ]);
  const { segments, totals } = await server.admin('segments', { email: 'push@korvane.test' });
  assert.deepEqual(
    segments.map((s) => [s.start_at, s.end_at, s.state]),
    [
      [iso(t), iso(t), 'work'],
      [iso(t), iso(t + 9000), 'distract'],
      [iso(t + 9000), iso(t + 12000), 'work'],
    ],
  );
  assert.equal(totals.distract, 9);
  assert.equal(totals.work, 3);
});

test('a session counts each second once, and only its own time', async () => {
  const { backend, deviceId } = await pairedComputer(server, { email: 'window@korvane.test' });
  const minute = 60000;
  const span = (from, to, state) => ({ start_at: from, end_at: to, state });
  const cases = [
    {
      what: 'year 0001 to 9999',
      pushes: () => [[span('0001-01-01T00:00:00.000Z', '9999-12-31T23:59:59.999Z', 'work')]],
      refused: '22023',
      totals: { work: 0 },
    },
    {
      what: 'two states over the same ten minutes',
      pushes: (t) => [
        [span(iso(t), iso(t + 10 * minute), 'work')],
        [span(iso(t), iso(t + 10 * minute), 'distract')],
      ],
      totals: { work: 0, distract: 600 },
    },
    {
      what: 'the open segment re-sent as it grows, a failed batch sent again',
      pushes: (t) => [
        [span(iso(t), iso(t + 5000), 'work')],
        [span(iso(t), iso(t + 10000), 'work'), span(iso(t + 10000), iso(t + 12000), 'idle')],
        [span(iso(t), iso(t + 10000), 'work'), span(iso(t + 10000), iso(t + 12000), 'idle')],
      ],
      totals: { work: 10, idle: 2 },
    },
  ];
  for (const c of cases) {
    const { session } = await server.admin('start', { email: 'window@korvane.test' });
    for (const batch of c.pushes(Date.parse(session.started_at))) {
      const pushed = backend.pushDesktopSegments(deviceId, session.id, batch);
      if (c.refused) await refusedWith(pushed, c.refused, 400);
      else await pushed;
    }
    const { totals } = await server.admin('segments', { email: 'window@korvane.test' });
    for (const [state, seconds] of Object.entries(c.totals)) {
      assert.equal(totals[state], seconds, `${c.what}: ${state}`);
    }
  }
});

test('refusals carry the codes the companion acts on', async () => {
  const mine = await pairedComputer(server, { email: 'mine@korvane.test' });
  const theirs = await pairedComputer(server, { email: 'theirs@korvane.test' });
  const { session: foreign } = await server.admin('start', { email: 'theirs@korvane.test' });
  const unknown = '00000000-0000-4000-8000-000000000000';

  await refusedWith(mine.backend.desktopPoll(unknown), 'P0002', 500);
  await refusedWith(mine.backend.desktopPoll(theirs.deviceId), '42501', 403);
  await refusedWith(mine.backend.pushDesktopSegments(mine.deviceId, unknown, []), 'P0002');
  await refusedWith(mine.backend.pushDesktopSegments(mine.deviceId, foreign.id, []), '42501');
  await refusedWith(mine.backend.linkDeviceSession(theirs.deviceId), '42501');

  // A stored token the server cannot verify is renewed and the call repeated; with a refresh
  // token that is no good either, the refusal stands and the sign-in is gone for good.
  const stored = JSON.parse(mine.storage.getItem(authStorageKey));
  const [header, claims] = stored.access_token.split('.');
  const forge = (fields) => {
    mine.storage.setItem(authStorageKey, JSON.stringify({ ...stored, ...fields }));
    return connect(server, mine.storage).backend;
  };
  const forgedToken = `${header}.${claims}.forged`;
  assert.equal(
    (await forge({ access_token: forgedToken }).desktopPoll(mine.deviceId)).session,
    null,
  );
  const forgedBoth = forge({ access_token: forgedToken, refresh_token: 'forged' });
  await refusedWith(forgedBoth.desktopPoll(mine.deviceId), 'PGRST301', 401);
  await assert.rejects(forgedBoth.desktopPoll(mine.deviceId), (error) => error.signedOut === true);

  // Signed out, the key stands in for a token.
  const anonymous = connect(server).backend;
  await refusedWith(anonymous.desktopPoll(mine.deviceId), '42501', 401);
});

test('after unlink_device, or the phone forgetting it, the device is unknown', async () => {
  const first = await pairedComputer(server, { email: 'unlink@korvane.test' });
  await first.backend.unlinkDevice(first.deviceId);
  await refusedWith(first.backend.desktopPoll(first.deviceId), 'P0002');

  const second = await pairedComputer(server, { email: 'unlink@korvane.test' });
  await server.admin('unlink', { email: 'unlink@korvane.test' });
  await refusedWith(second.backend.desktopPoll(second.deviceId), 'P0002');
  await refusedWith(second.backend.unlinkDevice(second.deviceId), 'P0002');
});

test('an injected fault answers as often as asked in the shape of the service, then calls work', async () => {
  const { backend, deviceId } = await pairedComputer(server, { email: 'fault@korvane.test' });
  // Two: the first refusal of a token is renewed and the call repeated once.
  await server.admin('fault', { route: 'desktop_poll', status: 401, code: 'PGRST301', count: 2 });
  await refusedWith(backend.desktopPoll(deviceId), 'PGRST301', 401);
  assert.equal((await backend.desktopPoll(deviceId)).session, null);

  await server.admin('counters', { reset: true });
  await backend.pairDevice({ action: 'poll', code: 'AAAABBBB', secret: 'x' });
  await backend.desktopPoll(deviceId);
  const { counts } = await server.admin('counters');
  assert.equal(counts['pair_device:poll'].requests, 1);
  assert.equal(counts.desktop_poll.requests, 1);
});
