import assert from 'node:assert/strict';
import { test } from 'node:test';
import { messages } from '../../../src/screens/messages.js';
import { SecretStoreLockedError } from '../../../src/backend/sign-in-storage.js';
import { linkedDeviceId, makeHarness } from '../../support/controller-harness.js';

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
