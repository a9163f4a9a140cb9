import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { FunctionsHttpError } from '@supabase/functions-js';
import { authStorageKey } from '../../src/backend/backend-client.js';
import {
  linkApprovedDevice,
  loadDeviceId,
  pollPairing,
  signInWithApproval,
  startPairing,
} from '../../src/backend/pairing.js';
import { formatPairingCode } from '../../src/screens/format.js';
import { connect, pairedComputer, startDevBackend } from './devbackend.js';

let server;
before(async () => {
  server = await startDevBackend();
});
after(async () => {
  await server?.stop();
});

test('a code is pending until the phone approves it, then the computer signs in and links', async () => {
  const { backend, storage } = connect(server);
  const before = Date.now();
  const { ticket, serverNow } = await startPairing('linux', 'Desk', backend);
  assert.match(ticket.code, /^[A-HJKMNP-Z2-9]{8}$/);
  assert.match(formatPairingCode(ticket.code), /^.{4}-.{4}$/);
  const leftMs = ticket.expiresAt - Date.now();
  assert.ok(leftMs > 590000 && leftMs <= 600000, `expires in ${leftMs} ms`);
  assert.ok(
    serverNow >= before - 1000 && serverNow <= Date.now() + 1000,
    'the answer tells the server clock',
  );

  const pending = await pollPairing(ticket, backend);
  assert.equal(pending.status, 'pending');
  assert.equal(typeof pending.serverNow, 'number');
  assert.equal(loadDeviceId(storage), null);

  const { codes } = await server.admin('codes');
  assert.ok(
    codes.some((c) => c.code === ticket.code && c.platform === 'linux' && c.name === 'Desk'),
  );
  await server.admin('approve', { code: ticket.code });

  const { status, approval } = await pollPairing(ticket, backend);
  assert.equal(status, 'approved');
  await signInWithApproval(approval, backend);
  await linkApprovedDevice(approval, { backend, storage });
  const deviceId = loadDeviceId(storage);
  assert.equal(deviceId, approval.deviceId);
  const stored = JSON.parse(storage.getItem(authStorageKey));
  assert.ok(stored.access_token && stored.refresh_token && stored.expires_at);

  const status2 = await server.admin('status');
  assert.equal(status2.devices[0].id, deviceId);
  assert.ok(status2.devices[0].linked_at, 'link_device_session marked the device linked');

  // The approval went out once; the same ticket is now used up.
  assert.equal((await pollPairing(ticket, backend)).status, 'expired');
});

test('an approval survives a failed step: the same approval completes the link, and one device is made', async (t) => {
  const cases = [
    { name: 'sign-in fails once', route: 'verify' },
    { name: 'link fails once', route: 'link_device_session' },
  ];
  for (const [index, { name, route }] of cases.entries()) {
    await t.test(name, async () => {
      const email = `retry${index}@korvane.test`;
      const { backend, storage } = connect(server);
      const { ticket } = await startPairing('linux', 'Desk', backend);
      await server.admin('approve', { code: ticket.code, email });
      const { approval } = await pollPairing(ticket, backend);
      await server.admin('fault', { route, status: 503 });
      const attempt = async () => {
        await signInWithApproval(approval, backend);
        await linkApprovedDevice(approval, { backend, storage });
      };
      const linkOnly = () => linkApprovedDevice(approval, { backend, storage });
      await assert.rejects(attempt());
      // The controller repeats only the step that failed.
      await (route === 'verify' ? attempt() : linkOnly());
      assert.equal(loadDeviceId(storage), approval.deviceId);
      const { devices } = await server.admin('status', { email });
      assert.equal(devices.length, 1);
      assert.ok(devices[0].linked_at);
    });
  }
});

test('a poll with the wrong secret is refused as a function error', async () => {
  const { backend, storage } = connect(server);
  const { ticket } = await startPairing('linux', 'Desk', backend);
  await assert.rejects(pollPairing({ ...ticket, secret: 'guessed' }, backend), (error) => {
    assert.ok(error.error instanceof FunctionsHttpError);
    assert.equal(error.error.context.status, 403);
    return true;
  });
  assert.equal(loadDeviceId(storage), null);
});

test('a token hash signs in once only; a second verify stores no session', async () => {
  const { backend } = connect(server);
  const { ticket } = await startPairing('linux', 'Desk', backend);
  await server.admin('approve', { code: ticket.code });
  const answer = await backend.pairDevice({
    action: 'poll',
    code: ticket.code,
    secret: ticket.secret,
  });
  await backend.verifyMagicLink(answer.token_hash);

  const second = connect(server);
  await assert.rejects(second.backend.verifyMagicLink(answer.token_hash), (error) => {
    assert.equal(error.code, 'otp_expired');
    assert.equal(error.error.status, 403);
    return true;
  });
  assert.equal(second.storage.getItem(authStorageKey), null);
});

test('the user, the profile row (none, then one) and a local sign-out', async () => {
  const { backend, storage } = await pairedComputer(server, { email: 'ada@korvane.test' });
  const user = await backend.getUser();
  assert.equal(user.email, 'ada@korvane.test');
  assert.deepEqual(await backend.readProfile(user.id), { username: null });
  assert.equal(await backend.readProfile('00000000-0000-4000-8000-000000000000'), null);

  // Approving another code for the same e-mail with a username names the user.
  const other = connect(server);
  const { ticket } = await startPairing('linux', 'Laptop', other.backend);
  await server.admin('approve', { code: ticket.code, email: 'ada@korvane.test', username: 'ada' });
  assert.deepEqual(await backend.readProfile(user.id), { username: 'ada' });

  const { access_token: token } = JSON.parse(storage.getItem(authStorageKey));
  await backend.signOutLocal();
  assert.equal(storage.getItem(authStorageKey), null);
  assert.equal(await backend.getSession(), null);
  // The sign-out reached the server: the old token no longer names a sign-in there.
  const response = await fetch(`${server.url}/auth/v1/user`, {
    headers: {
      apikey: (await import('./devbackend.js')).publishableKey,
      authorization: `Bearer ${token}`,
    },
  });
  assert.equal(response.status, 403);
  assert.equal((await response.json()).code, 'session_not_found');
});
