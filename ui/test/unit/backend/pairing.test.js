import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BackendError, authStorageKey } from '../../../src/backend/backend-client.js';
import { guardedStorage } from '../../../src/guarded-storage.js';
import {
  isLinked,
  deviceIdKey,
  linkApprovedDevice,
  loadDeviceId,
  pollPairing,
  signInWithApproval,
  startPairing,
  storeDeviceId,
} from '../../../src/backend/pairing.js';
import {
  FakeHttpBackend,
  connectTo,
  postgrestError,
  sessionAnswer,
} from '../../support/fake-http-backend.js';
import { MemoryStorage, RefusingStorage } from '../../support/memory-storage.js';

const pairRoute = 'POST /functions/v1/pair_device';
const testTicket = { code: 'K7P2QX9M', secret: 'secret-1', expiresAt: 0 };

function pairing(pollAnswer) {
  const server = new FakeHttpBackend().on(pairRoute, pollAnswer);
  const storage = new MemoryStorage();
  const backend = connectTo(server, { storage });
  return { server, storage, backend, deps: { backend, storage } };
}

const approved = { body: { status: 'approved', token_hash: 'hash-1', device_id: 'dev-1' } };

test('startPairing asks for a code for this computer, with the server clock when it says', async (t) => {
  const cases = [
    {
      name: 'with server_now',
      extra: { server_now: '2026-12-22T00:00:00.250Z' },
      serverNow: Date.UTC(2026, 11, 22, 0, 0, 0, 250),
    },
    { name: 'without', extra: {}, serverNow: null },
    { name: 'unreadable', extra: { server_now: 'noon' }, serverNow: null },
  ];
  for (const { name, extra, serverNow } of cases) {
    await t.test(name, async () => {
      const { server, backend } = pairing({
        body: {
          code: 'K7P2QX9M',
          secret: 'secret-1',
          expires_at: '2026-12-22T00:10:00.000Z',
          ...extra,
        },
      });
      const started = await startPairing('linux', 'Büro PC', backend);
      assert.deepEqual(started, {
        ticket: { code: 'K7P2QX9M', secret: 'secret-1', expiresAt: Date.UTC(2026, 11, 22, 0, 10) },
        serverNow,
      });
      assert.deepEqual(server.requests[0].body, {
        action: 'start',
        platform: 'linux',
        name: 'Büro PC',
      });
    });
  }
});

test('startPairing fails without a usable code', async (t) => {
  const cases = [
    { name: 'no body', answer: { status: 204 }, message: 'No pairing code' },
    { name: 'empty object', answer: { body: {} }, message: 'No pairing code' },
    {
      name: 'empty code',
      answer: { body: { code: '', secret: 's', expires_at: '2026-12-22T00:10:00Z' } },
      message: 'No pairing code',
    },
    {
      name: 'no secret',
      answer: { body: { code: 'K7P2QX9M', expires_at: '2026-12-22T00:10:00Z' } },
      message: 'No pairing code',
    },
    {
      name: 'bad expiry',
      answer: { body: { code: 'K7P2QX9M', secret: 's', expires_at: 'soon' } },
      message: /no valid expiry/,
    },
  ];
  for (const { name, answer, message } of cases) {
    await t.test(name, async () => {
      const { backend } = pairing(answer);
      await assert.rejects(startPairing('linux', 'Desk', backend), { message });
    });
  }
  await t.test('a backend error passes unchanged', async () => {
    const { server, backend } = pairing({ status: 500, body: { error: 'down' } });
    server.unreachable(pairRoute);
    await assert.rejects(startPairing('linux', 'Desk', backend), BackendError);
  });
});

test('a poll that is not an approval gives the status back and changes nothing', async (t) => {
  for (const status of ['expired', 'pending', 'waiting', 'denied']) {
    await t.test(status, async () => {
      const { server, storage, backend } = pairing({
        body: { status, server_now: '2026-12-22T00:00:00.000Z' },
      });
      assert.deepEqual(await pollPairing(testTicket, backend), {
        status,
        approval: null,
        serverNow: Date.UTC(2026, 11, 22),
      });
      assert.deepEqual(
        server.requests.map((r) => `${r.method} ${r.path}`),
        [pairRoute],
      );
      assert.deepEqual(server.requests[0].body, {
        action: 'poll',
        code: 'K7P2QX9M',
        secret: 'secret-1',
      });
      assert.equal(storage.entries.size, 0);
    });
  }
});

test('a poll without an answer fails with "No answer"', async (t) => {
  for (const [name, answer] of [
    ['no body', { status: 204 }],
    ['null', { body: null }],
  ]) {
    await t.test(name, async () => {
      const { backend } = pairing(answer);
      await assert.rejects(pollPairing(testTicket, backend), { message: 'No answer' });
    });
  }
});

test('an approval is handed back; signing in, then linking, completes it and stores the device id', async () => {
  const { server, storage, backend, deps } = pairing(approved);
  server
    .on('POST /auth/v1/verify', sessionAnswer({ accessToken: 'access-new' }))
    .on('POST /rest/v1/rpc/link_device_session', { status: 204 });
  const answer = await pollPairing(testTicket, backend);
  assert.deepEqual(answer, {
    status: 'approved',
    approval: { tokenHash: 'hash-1', deviceId: 'dev-1' },
    serverNow: null,
  });
  assert.equal(server.requests.length, 1, 'the poll alone signs nothing in');
  await signInWithApproval(answer.approval, backend);
  assert.equal(isLinked(storage), false);
  await linkApprovedDevice(answer.approval, deps);
  assert.deepEqual(
    server.requests.map((r) => `${r.method} ${r.path}`),
    [pairRoute, 'POST /auth/v1/verify', 'POST /rest/v1/rpc/link_device_session'],
  );
  assert.deepEqual(server.requests[1].body.token_hash, 'hash-1');
  const link = server.requests[2];
  assert.deepEqual(link.body, { p_device: 'dev-1' });
  assert.equal(link.headers.authorization, 'Bearer access-new');
  assert.equal(loadDeviceId(storage), 'dev-1');
  assert.equal(isLinked(storage), true);
});

test('a step of an approval that fails leaves no device id', async (t) => {
  const approval = { tokenHash: 'hash-1', deviceId: 'dev-1' };
  const cases = [
    {
      name: 'sign-in refused',
      setUp: (server) =>
        server.on('POST /auth/v1/verify', {
          status: 403,
          body: { error_code: 'otp_expired', msg: 'expired' },
        }),
      step: 'sign-in',
    },
    {
      name: 'sign-in answered without a session',
      setUp: (server) => server.on('POST /auth/v1/verify', { body: {} }),
      step: 'sign-in',
    },
    {
      name: 'sign-in unreachable',
      setUp: (server) => server.unreachable('POST /auth/v1/verify'),
      step: 'sign-in',
    },
    {
      name: 'link refused',
      setUp: (server) =>
        server
          .on('POST /auth/v1/verify', sessionAnswer())
          .on(
            'POST /rest/v1/rpc/link_device_session',
            postgrestError(500, 'P0002', 'device not found'),
          ),
      step: 'link',
      code: 'P0002',
    },
    {
      name: 'link unreachable',
      setUp: (server) =>
        server
          .on('POST /auth/v1/verify', sessionAnswer())
          .unreachable('POST /rest/v1/rpc/link_device_session'),
      step: 'link',
      code: '',
    },
  ];
  for (const { name, setUp, step, code } of cases) {
    await t.test(name, async () => {
      const { server, storage, backend, deps } = pairing(approved);
      setUp(server);
      const steps =
        step === 'sign-in'
          ? [() => signInWithApproval(approval, backend)]
          : [() => signInWithApproval(approval, backend), () => linkApprovedDevice(approval, deps)];
      let failure = null;
      for (const run of steps)
        failure = await run().then(
          () => null,
          (thrown) => thrown,
        );
      assert.ok(failure instanceof BackendError);
      if (code !== undefined) assert.equal(failure.code, code);
      assert.equal(isLinked(storage), false);
      assert.equal(storage.getItem(authStorageKey) !== null, step === 'link', 'the sign-in kept');
    });
  }
});

test('an approval without a token hash or device id fails the poll', async (t) => {
  for (const body of [
    { status: 'approved', device_id: 'dev-1' },
    { status: 'approved', token_hash: 'hash-1' },
    { status: 'approved', token_hash: 'hash-1', device_id: '' },
  ]) {
    await t.test(JSON.stringify(body), async () => {
      const { server, storage, backend } = pairing({ body });
      await assert.rejects(pollPairing(testTicket, backend), /no sign-in token or no device id/);
      assert.equal(server.requests.length, 1);
      assert.equal(isLinked(storage), false);
    });
  }
});

test('device id storage', async (t) => {
  await t.test('an empty text or null removes the entry', () => {
    for (const empty of ['', null]) {
      const storage = new MemoryStorage();
      storeDeviceId('dev-1', storage);
      assert.equal(storage.getItem(deviceIdKey), 'dev-1');
      storeDeviceId(empty, storage);
      assert.equal(
        storage.entries.has(deviceIdKey),
        false,
        `storeDeviceId(${JSON.stringify(empty)})`,
      );
      assert.equal(loadDeviceId(storage), null);
      assert.equal(isLinked(storage), false);
    }
  });

  await t.test('a refusing storage reads as unlinked and never throws', () => {
    const storage = new RefusingStorage();
    storeDeviceId('dev-1', storage);
    storeDeviceId(null, storage);
    assert.equal(loadDeviceId(storage), null);
    assert.equal(isLinked(storage), false);
  });

  await t.test('an approval on a refusing storage keeps no link', async () => {
    const server = new FakeHttpBackend()
      .on(pairRoute, approved)
      .on('POST /auth/v1/verify', sessionAnswer())
      .on('POST /rest/v1/rpc/link_device_session', { status: 204 });
    const storage = new RefusingStorage();
    const backend = connectTo(server, { storage });
    const { approval } = await pollPairing(testTicket, backend);
    await signInWithApproval(approval, backend);
    await linkApprovedDevice(approval, { backend, storage });
    assert.equal(isLinked(storage), false);
  });

  await t.test(
    'on the page local storage, its absence reads as unlinked',
    {
      skip: globalThis.localStorage !== undefined && 'this runtime has a local storage of its own',
    },
    () => {
      const pageStorage = guardedStorage();
      storeDeviceId('dev-1', pageStorage);
      assert.equal(isLinked(pageStorage), false);
    },
  );
});
