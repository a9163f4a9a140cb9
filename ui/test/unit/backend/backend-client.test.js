import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FunctionsHttpError } from '@supabase/functions-js';
import {
  BackendError,
  createBackend,
  authStorageKey,
} from '../../../src/backend/backend-client.js';
import { buildSettings, developmentSettings } from '../../../src/backend/backend-settings.js';
import {
  FakeHttpBackend,
  connectTo,
  testKey,
  postgrestError,
  sessionAnswer,
} from '../../support/fake-http-backend.js';
import { MemoryStorage, RefusingStorage } from '../../support/memory-storage.js';
import { MemorySecrets } from '../../support/memory-secrets.js';
import { hostSecretRules, keepRefusal } from '../../support/host-secret-rules.js';

const restHeaders = { 'content-profile': 'public' };

async function signedIn(server, storage = new MemoryStorage()) {
  server.on('POST /auth/v1/verify', sessionAnswer({ accessToken: 'access-1', userId: 'user-1' }));
  const backend = connectTo(server, { storage });
  await backend.verifyMagicLink('hash-1');
  return backend;
}

test('signed out: pairing reaches the edge function with the key and no bearer', async () => {
  const server = new FakeHttpBackend().on('POST /functions/v1/pair_device', {
    body: { code: 'K7P2QX9M', secret: 's3', expires_at: '2026-12-22T01:00:00.000Z' },
  });
  const backend = connectTo(server, { storage: new MemoryStorage() });
  const answer = await backend.pairDevice({ action: 'start', platform: 'linux', name: 'Desk' });
  assert.deepEqual(answer, {
    code: 'K7P2QX9M',
    secret: 's3',
    expires_at: '2026-12-22T01:00:00.000Z',
  });
  const [request] = server.requests;
  assert.equal(request.method, 'POST');
  assert.equal(request.path, '/functions/v1/pair_device');
  assert.deepEqual(request.body, { action: 'start', platform: 'linux', name: 'Desk' });
  assert.equal(request.headers.apikey, testKey);
  assert.match(request.headers['content-type'], /^application\/json/);
  assert.equal(request.headers.authorization, undefined);
});

test('sign-in verifies the token hash as a magic link and keeps the session', async () => {
  const server = new FakeHttpBackend();
  const storage = new MemoryStorage();
  const backend = await signedIn(server, storage);
  const [verify] = server.requestsTo('POST /auth/v1/verify');
  assert.deepEqual(verify.body, {
    token_hash: 'hash-1',
    type: 'magiclink',
    gotrue_meta_security: {},
  });
  assert.equal(verify.headers.apikey, testKey);
  assert.equal(verify.headers.authorization, `Bearer ${testKey}`);
  assert.equal(JSON.parse(storage.getItem(authStorageKey)).access_token, 'access-1');
  assert.equal((await backend.getSession()).access_token, 'access-1');
});

test('signed in: remote procedures carry the access token and their named arguments', async (t) => {
  const server = new FakeHttpBackend();
  const backend = await signedIn(server);
  const segments = [
    { start_at: '2026-12-22T00:00:00.000Z', end_at: '2026-12-22T00:00:05.000Z', state: 'work' },
  ];
  const cases = [
    {
      name: 'link_device_session',
      call: () => backend.linkDeviceSession('dev-1'),
      body: { p_device: 'dev-1' },
    },
    { name: 'desktop_poll', call: () => backend.desktopPoll('dev-1'), body: { p_device: 'dev-1' } },
    {
      name: 'push_desktop_segments',
      call: () => backend.pushDesktopSegments('dev-1', 'sess-1', segments),
      body: { p_device: 'dev-1', p_session: 'sess-1', p_segments: segments },
    },
    {
      name: 'unlink_device',
      call: () => backend.unlinkDevice('dev-1'),
      body: { p_device: 'dev-1' },
    },
  ];
  for (const { name, call, body } of cases) {
    await t.test(name, async () => {
      server.on(`POST /rest/v1/rpc/${name}`, { status: 204 });
      await call();
      const [request] = server.requestsTo(`POST /rest/v1/rpc/${name}`);
      assert.deepEqual(request.body, body);
      assert.equal(request.headers.authorization, 'Bearer access-1');
      assert.equal(request.headers.apikey, testKey);
      assert.equal(request.headers['content-profile'], restHeaders['content-profile']);
    });
  }
});

test('desktop_poll gives the answer as it came', async () => {
  const server = new FakeHttpBackend();
  const backend = await signedIn(server);
  const answer = { server_now: '2026-12-22T00:00:00.000Z', session: null };
  server.on('POST /rest/v1/rpc/desktop_poll', { body: answer });
  assert.deepEqual(await backend.desktopPoll('dev-1'), answer);
});

test('the profile read asks for one username by id', async (t) => {
  const cases = [
    { name: 'no row', rows: [], expected: null },
    { name: 'one row', rows: [{ username: 'ada' }], expected: { username: 'ada' } },
  ];
  for (const { name, rows, expected } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend();
      const backend = await signedIn(server);
      server.on('GET /rest/v1/profiles', { body: rows });
      assert.deepEqual(await backend.readProfile('user-1'), expected);
      const [request] = server.requestsTo('GET /rest/v1/profiles');
      assert.equal(request.query.get('select'), 'username');
      assert.equal(request.query.get('id'), 'eq.user-1');
      assert.equal(request.headers['accept-profile'], 'public');
      assert.equal(request.headers.authorization, 'Bearer access-1');
    });
  }
});

test('the user is read with the access token; signed out there is no user and no call', async () => {
  const server = new FakeHttpBackend();
  const signedOut = connectTo(server, { storage: new MemoryStorage() });
  assert.equal(await signedOut.getUser(), null);
  assert.equal(server.requests.length, 0);

  const backend = await signedIn(server);
  server.on('GET /auth/v1/user', { body: { id: 'user-1', email: 'ada@example.com' } });
  const user = await backend.getUser();
  assert.equal(user.id, 'user-1');
  assert.equal(user.email, 'ada@example.com');
  assert.equal(server.requestsTo('GET /auth/v1/user')[0].headers.authorization, 'Bearer access-1');
});

test('local sign-out removes the stored session, also when the backend cannot be reached', async (t) => {
  const cases = [
    {
      name: 'backend answers',
      setUp: (server) => server.on('POST /auth/v1/logout', { status: 204 }),
    },
    { name: 'backend unreachable', setUp: (server) => server.unreachable('POST /auth/v1/logout') },
  ];
  for (const { name, setUp } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend();
      const storage = new MemoryStorage();
      const backend = await signedIn(server, storage);
      setUp(server);
      await backend.signOutLocal();
      assert.equal(storage.getItem(authStorageKey), null);
      assert.equal(await backend.getSession(), null);
      const [logout] = server.requestsTo('POST /auth/v1/logout');
      assert.equal(logout.query.get('scope'), 'local');
      assert.equal(logout.headers.authorization, 'Bearer access-1');
    });
  }
});

test('reported errors become BackendErrors carrying the error unchanged', async (t) => {
  const cases = [
    {
      name: 'device unknown',
      answer: postgrestError(500, 'P0002', 'device not linked'),
      code: 'P0002',
      error: { code: 'P0002', details: null, hint: null, message: 'device not linked' },
    },
    {
      name: 'token not accepted',
      answer: postgrestError(401, 'PGRST301', 'Expected 3 parts in JWT; got 2'),
      code: 'PGRST301',
      error: {
        code: 'PGRST301',
        details: null,
        hint: null,
        message: 'Expected 3 parts in JWT; got 2',
      },
    },
    {
      name: 'insufficient privilege',
      answer: postgrestError(403, '42501', 'permission denied'),
      code: '42501',
    },
    { name: 'transport failure', unreachable: true, code: '' },
  ];
  for (const { name, answer, unreachable, code, error } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend();
      const backend = await signedIn(server);
      if (unreachable) server.unreachable('POST /rest/v1/rpc/desktop_poll');
      else server.on('POST /rest/v1/rpc/desktop_poll', answer);
      const failure = await backend.desktopPoll('dev-1').then(
        () => assert.fail('desktop_poll should fail'),
        (thrown) => thrown,
      );
      assert.ok(failure instanceof BackendError);
      assert.equal(failure.code, code);
      assert.equal(failure.cause, failure.error);
      if (error) assert.deepEqual({ ...failure.error }, error);
      assert.equal(failure.message, failure.error.message);
    });
  }
});

test('an edge function refusal fails with the library error', async () => {
  const server = new FakeHttpBackend().on('POST /functions/v1/pair_device', {
    status: 400,
    body: { error: 'bad' },
  });
  const backend = connectTo(server, { storage: new MemoryStorage() });
  await assert.rejects(
    backend.pairDevice({ action: 'poll', code: 'x', secret: 'y' }),
    (failure) => {
      assert.ok(failure.error instanceof FunctionsHttpError);
      assert.equal(failure.code, '');
      return true;
    },
  );
});

test('a refused or empty sign-in fails and stores nothing', async (t) => {
  const cases = [
    {
      name: 'refused',
      answer: {
        status: 403,
        body: { code: 403, error_code: 'otp_expired', msg: 'Token has expired or is invalid' },
      },
      code: 'otp_expired',
    },
    { name: 'answered without a session', answer: { body: { user: { id: 'user-1' } } }, code: '' },
  ];
  for (const { name, answer, code } of cases) {
    await t.test(name, async () => {
      const server = new FakeHttpBackend().on('POST /auth/v1/verify', answer);
      const storage = new MemoryStorage();
      const backend = connectTo(server, { storage });
      await assert.rejects(backend.verifyMagicLink('hash-1'), (failure) => {
        assert.ok(failure instanceof BackendError);
        assert.equal(failure.code, code);
        return true;
      });
      assert.equal(storage.getItem(authStorageKey), null);
    });
  }
});

test('a storage that refuses every access reads as signed out and breaks nothing', async () => {
  const server = new FakeHttpBackend().on('POST /auth/v1/verify', sessionAnswer());
  const backend = connectTo(server, { storage: new RefusingStorage() });
  assert.equal(await backend.getSession(), null);
  await backend.signOutLocal();
});

test('the client refuses to start without a usable URL and key', async (t) => {
  const cases = [
    { url: 'not a url', key: testKey, message: /SUPABASE_URL/ },
    { url: 'ftp://127.0.0.1:54321', key: testKey, message: /SUPABASE_URL/ },
    { url: '', key: testKey, message: /SUPABASE_URL/ },
    { url: 'http://127.0.0.1:54321', key: '', message: /SUPABASE_PUBLISHABLE_KEY/ },
    { url: 'http://127.0.0.1:54321', key: '   ', message: /SUPABASE_PUBLISHABLE_KEY/ },
  ];
  for (const { url, key, message } of cases) {
    await t.test(`${JSON.stringify(url)} / ${JSON.stringify(key)}`, () => {
      assert.throws(
        () =>
          createBackend({
            url,
            key,
            storage: new MemoryStorage(),
          }),
        {
          message,
        },
      );
    });
  }
});

test('without build settings the local development backend is used', async () => {
  const development = developmentSettings();
  assert.deepEqual(buildSettings(), development);
  assert.equal(development.key.length, 46);
  const server = new FakeHttpBackend().on('POST /functions/v1/pair_device', { body: {} });
  const backend = createBackend({
    fetch: server.fetch,
    storage: new MemoryStorage(),
  });
  await backend.pairDevice({ action: 'start', platform: 'linux', name: 'Desk' });
  assert.equal(server.requests[0].headers.apikey, development.key);
});

test('with the host credential store the client keeps its sign-in there, not in local storage', async () => {
  const server = new FakeHttpBackend();
  server.on('POST /auth/v1/verify', sessionAnswer({ accessToken: 'access-1', userId: 'user-1' }));
  server.on('POST /auth/v1/logout', { status: 204 });
  const storage = new MemoryStorage();
  const secrets = new MemorySecrets();
  const backend = connectTo(server, { storage, secrets });
  await backend.verifyMagicLink('hash-1');
  assert.equal(JSON.parse(secrets.entries.get(authStorageKey)).access_token, 'access-1');
  assert.equal(storage.getItem(authStorageKey), null);

  const restarted = connectTo(server, { storage, secrets });
  assert.equal((await restarted.getSession()).access_token, 'access-1');
  await restarted.signOutLocal();
  assert.equal(secrets.entries.has(authStorageKey), false);
  assert.equal(await restarted.getSession(), null);
});

test('a sign-in an earlier version left in local storage moves, and the rest is kept through the purge', async () => {
  const server = new FakeHttpBackend();
  server.on('POST /auth/v1/verify', sessionAnswer({ accessToken: 'access-1', userId: 'user-1' }));
  const storage = new MemoryStorage();
  storage.setItem('korvane-device-id', 'd-1');
  await connectTo(server, { storage }).verifyMagicLink('hash-1');
  assert.ok(storage.getItem(authStorageKey));

  const secrets = new MemorySecrets();
  /** @type {Record<string, string>[]} */
  const purges = [];
  const backend = connectTo(server, {
    storage,
    secrets,
    clearWebStorage: async (keep) => {
      // As the host, which refuses to write a secret back.
      const refusal = keepRefusal(hostSecretRules, keep);
      if (refusal !== null) throw new Error(refusal);
      purges.push(keep);
    },
  });
  assert.equal((await backend.getSession()).access_token, 'access-1');
  assert.equal(JSON.parse(secrets.entries.get(authStorageKey)).access_token, 'access-1');
  assert.equal(storage.getItem(authStorageKey), null);
  assert.deepEqual(purges, [{ 'korvane-device-id': 'd-1' }]);
});

test('a locked keyring with nothing else known: pairing still goes out, without a bearer', async () => {
  const server = new FakeHttpBackend().on('POST /functions/v1/pair_device', {
    body: { code: 'K7P2QX9M', secret: 's3', expires_at: '2026-12-22T01:00:00.000Z' },
  });
  const secrets = new MemorySecrets();
  secrets.failure = 'locked: the collection is locked';
  const backend = connectTo(server, { storage: new MemoryStorage(), secrets });
  await assert.rejects(backend.getSession(), { name: 'SecretStoreLockedError' });
  assert.equal(backend.keyringLocked, true);
  const answer = await backend.pairDevice({ action: 'start', platform: 'linux', name: 'Desk' });
  assert.equal(answer.code, 'K7P2QX9M');
  assert.equal(
    server.requestsTo('POST /functions/v1/pair_device')[0].headers.authorization,
    undefined,
  );
});
