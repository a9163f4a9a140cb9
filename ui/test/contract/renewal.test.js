import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AuthClient } from '@supabase/auth-js';
import { authStorageKey } from '../../src/backend/backend-client.js';
import { publishableKey, pairedComputer, startDevBackend } from './devbackend.js';

// Access tokens live 5 s here, well inside the client's 90 s renewal margin, so every read of
// the session renews it first.
let server;
before(async () => {
  server = await startDevBackend(['--token-lifetime', '5']);
});
after(async () => {
  await server?.stop();
});

test('reading a short-lived session renews it, and the renewed token is accepted', async () => {
  const { backend, storage, deviceId } = await pairedComputer(server);
  const first = JSON.parse(storage.getItem(authStorageKey));
  assert.equal(first.expires_in, 5);

  const renewed = await backend.getSession();
  assert.ok(renewed);
  assert.notEqual(renewed.refresh_token, first.refresh_token);
  assert.equal(JSON.parse(storage.getItem(authStorageKey)).refresh_token, renewed.refresh_token);
  assert.equal((await backend.desktopPoll(deviceId)).session, null);
});

test('a refresh token used once is refused the second time', async () => {
  const { storage } = await pairedComputer(server);
  const { refresh_token: used } = JSON.parse(storage.getItem(authStorageKey));
  const auth = new AuthClient({
    url: `${server.url}/auth/v1`,
    headers: { apikey: publishableKey, Authorization: `Bearer ${publishableKey}` },
    persistSession: false,
    autoRefreshToken: false,
  });
  const once = await auth.refreshSession({ refresh_token: used });
  assert.equal(once.error, null);
  assert.ok(once.data.session);

  const twice = await auth.refreshSession({ refresh_token: used });
  assert.equal(twice.data.session, null);
  assert.equal(twice.error.code, 'refresh_token_not_found');
  assert.equal(twice.error.status, 400);
});

test('an expired access token is refused by the procedures', async () => {
  const { storage, deviceId } = await pairedComputer(server);
  const { access_token: token } = JSON.parse(storage.getItem(authStorageKey));
  await new Promise((resolve) => setTimeout(resolve, 5200));
  const response = await fetch(`${server.url}/rest/v1/rpc/desktop_poll`, {
    method: 'POST',
    headers: {
      apikey: publishableKey,
      authorization: `Bearer ${token}`,
      'content-type': 'application/json',
    },
    body: JSON.stringify({ p_device: deviceId }),
  });
  assert.equal(response.status, 401);
  assert.equal((await response.json()).code, 'PGRST303');
});

test('a backend ahead of the computer refuses tokens the client still thinks young; the calls go through', async () => {
  // Two minutes ahead with 2 s tokens: the client sees each token live 122 s, past its 90 s
  // renewal margin, so it never renews on its own before the backend refuses the token.
  const ahead = await startDevBackend(['--token-lifetime', '2', '--clock-skew-ms', '120000']);
  try {
    const { backend, deviceId } = await pairedComputer(ahead);
    await new Promise((resolve) => setTimeout(resolve, 2500));
    for (let i = 0; i < 2; i += 1) {
      const answer = await backend.desktopPoll(deviceId);
      assert.equal(answer.session, null);
    }
    // No such session: the call itself was let in, and only then refused.
    await assert.rejects(
      backend.pushDesktopSegments(deviceId, '00000000-0000-4000-8000-000000000000', []),
      (failure) => {
        assert.equal(failure.code, 'P0002');
        return true;
      },
    );
  } finally {
    await ahead.stop();
  }
});
