import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  SecretStoreLockedError,
  secretFailureKind,
  secretFirstAnswerMs,
  secretRetryMs,
  signInStorage,
} from '../../../src/backend/sign-in-storage.js';
import { guardedStorage } from '../../../src/guarded-storage.js';
import { MemoryStorage, RefusingStorage } from '../../support/memory-storage.js';
import { MemorySecrets } from '../../support/memory-secrets.js';

const key = 'korvane-desktop-auth';

/** A clock the test moves; `wait` resolves once the clock has moved that far. */
class FakeClock {
  t = 0;
  /** @type {{at: number, resolve: () => void}[]} */
  #waiting = [];
  now = () => this.t;
  wait = (ms) =>
    new Promise((resolve) => {
      this.#waiting.push({ at: this.t + ms, resolve });
    });
  /** @param {number} ms */
  advance(ms) {
    this.t += ms;
    for (const w of this.#waiting.filter((w) => w.at <= this.t)) w.resolve();
    this.#waiting = this.#waiting.filter((w) => w.at > this.t);
  }
}

const quiet = { error: () => {} };

function fixture({
  local = new MemoryStorage(),
  secrets = new MemorySecrets(),
  now = undefined,
  wait = undefined,
  purgeLocal = undefined,
} = {}) {
  const purges = { count: 0 };
  const storage = signInStorage({
    secretKey: key,
    local: guardedStorage(() => local),
    secrets,
    log: quiet,
    purgeLocal: async () => {
      purges.count += 1;
      // What the page's storage holds when the purge is asked for.
      purges.localSignIn = local.getItem(key);
      if (purgeLocal) await purgeLocal();
    },
    ...(now ? { now } : {}),
    ...(wait ? { wait } : {}),
  });
  return { storage, local, secrets, purges };
}

test('with a working store the sign-in lives there only, and removal clears it', async () => {
  const { storage, local, secrets } = fixture();
  await storage.setItem(key, '{"access_token":"a1"}');
  assert.equal(secrets.entries.get(key), '{"access_token":"a1"}');
  assert.equal(local.getItem(key), null);
  assert.equal(await storage.getItem(key), '{"access_token":"a1"}');

  await storage.removeItem(key);
  assert.equal(secrets.entries.has(key), false);
  assert.equal(await storage.getItem(key), null);
});

test('other keys stay in local storage and never reach the store', async () => {
  const { storage, local, secrets } = fixture();
  await storage.setItem(`${key}-code-verifier`, 'v');
  assert.equal(await storage.getItem(`${key}-code-verifier`), 'v');
  await storage.removeItem(`${key}-code-verifier`);
  local.setItem('korvane-device-id', 'dev-1');
  assert.equal(await storage.getItem('korvane-device-id'), 'dev-1');
  assert.deepEqual(secrets.calls, []);
});

test('a sign-in left in local storage moves into the store on the first read', async (t) => {
  const cases = [
    { name: 'store empty', before: null },
    // A run whose store failed wrote a newer sign-in locally; the store's is stale.
    { name: 'store holding an older one', before: '{"access_token":"old"}' },
  ];
  for (const { name, before } of cases) {
    await t.test(name, async () => {
      const { storage, local, secrets, purges } = fixture();
      if (before) secrets.entries.set(key, before);
      local.setItem(key, '{"access_token":"kept"}');
      assert.equal(await storage.getItem(key), '{"access_token":"kept"}');
      assert.equal(secrets.entries.get(key), '{"access_token":"kept"}');
      assert.equal(local.getItem(key), null);
      assert.equal(await storage.getItem(key), '{"access_token":"kept"}');
      // The old copy's bytes are purged once, after it left what the page reads.
      assert.equal(purges.count, 1);
      assert.equal(purges.localSignIn, null);
      await storage.setItem(key, '{"access_token":"renewed"}');
      assert.equal(purges.count, 1, 'a sign-in that never was in local storage is purged');
    });
  }
});

test('without a Secret Service the sign-in stays in local storage and the store is asked once', async () => {
  const secrets = new MemorySecrets();
  secrets.failure = 'unavailable: the Secret Service is not on the session bus';
  const { storage, local } = fixture({ secrets });
  local.setItem(key, '{"access_token":"kept"}');
  assert.equal(await storage.getItem(key), '{"access_token":"kept"}');
  assert.equal(local.getItem(key), '{"access_token":"kept"}', 'the only copy was dropped');
  assert.equal(storage.state(), 'local');

  await storage.setItem(key, '{"access_token":"renewed"}');
  assert.equal(local.getItem(key), '{"access_token":"renewed"}');
  assert.equal(await storage.getItem(key), '{"access_token":"renewed"}');
  await storage.removeItem(key);
  assert.equal(local.getItem(key), null);
  assert.equal(await storage.getItem(key), null);
  assert.deepEqual(secrets.calls, [`read ${key}`]);
});

test('a write the store does not take keeps the new sign-in; the store gets it later', async (t) => {
  const cases = [
    // Locked: the local copy goes in when the store answers, a minute on.
    { failure: 'locked: the collection is locked', mended: 'the retry', state: 'locked' },
    // Refused while unlocked: nothing to unlock; the next sign-in written goes in.
    { failure: 'refused: read-only', mended: 'the next write', state: 'store' },
  ];
  for (const { failure, mended, state } of cases) {
    await t.test(failure, async () => {
      const clock = new FakeClock();
      const { storage, secrets, local } = fixture({ now: clock.now });
      await storage.setItem(key, '{"refresh_token":"r1"}');
      secrets.failure = failure;
      await storage.setItem(key, '{"refresh_token":"r2"}');
      assert.equal(storage.state(), state);
      assert.equal(local.getItem(key), '{"refresh_token":"r2"}');
      assert.equal(await storage.getItem(key), '{"refresh_token":"r2"}');
      secrets.failure = null;
      await storage.retry();
      assert.equal(secrets.entries.get(key), '{"refresh_token":"r1"}', 'asked again too soon');
      clock.advance(secretRetryMs);
      let expected = '{"refresh_token":"r2"}';
      if (mended === 'the retry') await storage.retry();
      else {
        expected = '{"refresh_token":"r3"}';
        await storage.setItem(key, expected);
      }
      assert.equal(secrets.entries.get(key), expected);
      assert.equal(local.getItem(key), null);
      assert.equal(storage.state(), 'store');
    });
  }
});

test('after an unlock the store is asked at once, not a minute on; an answering store is not', async () => {
  const clock = new FakeClock();
  const { storage, secrets, local } = fixture({ now: clock.now });
  await storage.setItem(key, '{"refresh_token":"r1"}');
  const calls = secrets.calls.length;
  await storage.retryNow();
  assert.equal(secrets.calls.length, calls, 'asked again while it answers');
  secrets.failure = 'locked: the collection is locked';
  await storage.setItem(key, '{"refresh_token":"r2"}');
  assert.equal(storage.state(), 'locked');
  secrets.failure = null;
  await storage.retry();
  assert.equal(storage.state(), 'locked', 'the minute has not passed');
  await storage.retryNow();
  assert.equal(storage.state(), 'store');
  assert.equal(secrets.entries.get(key), '{"refresh_token":"r2"}');
  assert.equal(local.getItem(key), null);
});

test('with neither store usable the sign-in reads as absent', async () => {
  const secrets = new MemorySecrets();
  secrets.failure = 'unavailable: no Secret Service';
  const { storage } = fixture({ local: new RefusingStorage(), secrets });
  await storage.setItem(key, 'x');
  assert.equal(await storage.getItem(key), null);
  await storage.removeItem(key);
});

test('a refusing local storage does not stop the store from keeping the sign-in', async () => {
  const { storage } = fixture({ local: new RefusingStorage() });
  await storage.setItem(key, '{"access_token":"a1"}');
  assert.equal(await storage.getItem(key), '{"access_token":"a1"}');
});

test('the store at start and later: the sign-in is never lost, prompts stay rare, reads never wait long', async (t) => {
  const signIn = '{"refresh_token":"r1"}';
  const minute = 60000;
  // Each outcome says how the store answers a call begun at time `at` (ms from the start).
  const cases = [
    { name: 'success', answer: () => null, answersFrom: 0 },
    { name: 'no Secret Service', answer: () => 'unavailable: not on the bus', answersFrom: null },
    {
      name: 'locked, then unlocked after three minutes',
      answer: (at) => (at < 3 * minute ? 'locked: the collection is locked' : null),
      answersFrom: 3 * minute,
    },
    {
      name: 'prompt cancelled twice, then unlocked',
      answer: (at) => (at < 2 * minute ? 'cancelled: the unlock prompt was dismissed' : null),
      answersFrom: 2 * minute,
    },
    {
      name: 'prompt not answered in time, then unlocked',
      answer: (at) => (at < minute ? 'timeout: no answer within 60 s' : null),
      holdMs: (at) => (at < minute ? minute : 0),
      answersFrom: 2 * minute,
    },
    {
      name: 'store refuses writes',
      answer: (_at, what) => (what.startsWith('write') ? 'refused: read-only' : null),
      answersFrom: 0,
    },
  ];
  for (const where of ['store', 'local storage, left by an earlier version']) {
    for (const { name, answer, holdMs, answersFrom } of cases) {
      // Without a Secret Service nothing can be in one.
      if (answersFrom === null && where === 'store') continue;
      await t.test(`${name}; the sign-in in ${where}`, async () => {
        const clock = new FakeClock();
        const secrets = new MemorySecrets();
        const local = new MemoryStorage();
        if (where === 'store') secrets.entries.set(key, signIn);
        else local.setItem(key, signIn);
        const starts = [];
        secrets.hold = async () => {
          const at = clock.now();
          starts.push(at);
          const what = secrets.calls.at(-1);
          secrets.failure = answer(at, what);
          if (holdMs?.(at)) await clock.wait(holdMs(at));
        };
        const { storage } = fixture({ local, secrets, now: clock.now, wait: clock.wait });
        const reads = [];
        // Five minutes of the library reading the sign-in at every backend call, once a second.
        for (let s = 0; s < 300; s += 1) {
          const begun = clock.now();
          reads.push(
            storage.getItem(key).then(
              (value) => ({ begun, at: clock.now(), value }),
              (error) => ({ begun, at: clock.now(), error }),
            ),
          );
          void storage.retry();
          await settleMicrotasks();
          clock.advance(1000);
          await settleMicrotasks();
        }
        const answered = await Promise.all(reads);
        for (const read of answered) {
          assert.ok(
            read.at - read.begun <= secretFirstAnswerMs,
            `a read waited ${read.at - read.begun} ms`,
          );
          if (read.error)
            assert.ok(read.error instanceof SecretStoreLockedError, read.error.message);
          else assert.equal(read.value, signIn, `read at ${read.begun} ms`);
        }
        // No copy in local storage means there was a time the only answer was "not known yet";
        // once the store answers, every read has the sign-in.
        if (answersFrom !== null) {
          const late = answered.filter((r) => r.begun >= answersFrom + secretFirstAnswerMs);
          assert.ok(
            late.every((r) => r.value === signIn),
            'still not known after the store answered',
          );
        }
        for (let i = 1; i < starts.length; i += 1) {
          const calm =
            secrets.calls[i - 1].startsWith('read') && secrets.calls[i].startsWith('write');
          // The move into the store follows the read that found the store answering.
          if (!calm) assert.ok(starts[i] - starts[i - 1] >= minute, `calls at ${starts}`);
        }
        assert.ok(starts.length <= 8, `${starts.length} store calls in five minutes`);
        if (answersFrom !== null && where !== 'store' && !name.includes('refuses')) {
          assert.equal(secrets.entries.get(key), signIn, 'the sign-in did not move into the store');
          assert.equal(local.getItem(key), null);
        }
        if (where !== 'store')
          assert.ok(secrets.entries.get(key) === signIn || local.getItem(key) === signIn);
      });
    }
  }
});

/** Lets every promise that can settle without the clock moving settle. */
async function settleMicrotasks() {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

test('a removal or a new sign-in while a store call is out is not lost', async (t) => {
  const cases = [
    { name: 'removed while a write is out', first: 'write', then: 'remove', stored: undefined },
    { name: 'written while a removal is out', first: 'remove', then: 'write', stored: 'r2' },
    { name: 'written twice', first: 'write', then: 'write', stored: 'r2' },
  ];
  for (const { name, first, then, stored } of cases) {
    await t.test(name, async () => {
      const { storage, secrets, local } = fixture();
      await storage.setItem(key, 'r0');
      let release = () => {};
      secrets.hold = () =>
        new Promise((resolve) => {
          release = resolve;
        });
      const act = (what, value) =>
        what === 'write' ? storage.setItem(key, value) : storage.removeItem(key);
      const out = act(first, 'r1');
      await settleMicrotasks();
      const second = act(then, 'r2');
      secrets.hold = null;
      release();
      await Promise.all([out, second]);
      assert.equal(secrets.entries.get(key), stored);
      assert.equal(local.getItem(key), null);
      assert.equal(await storage.getItem(key), stored ?? null);
    });
  }
});

test('the old copy is purged only once the store has taken it, and a failed purge keeps the move', async (t) => {
  await t.test('refused, then a later write goes in', async () => {
    const { storage, local, secrets, purges } = fixture();
    secrets.entries.set(key, '{"access_token":"old"}');
    await storage.getItem(key);
    secrets.failure = 'refused: read-only';
    await storage.setItem(key, '{"access_token":"r1"}');
    assert.equal(local.getItem(key), '{"access_token":"r1"}');
    assert.equal(purges.count, 0, 'purged while local storage holds the only copy');
    secrets.failure = null;
    await storage.setItem(key, '{"access_token":"r2"}');
    assert.equal(local.getItem(key), null);
    assert.equal(purges.count, 1);
  });
  await t.test('a purge that rejects', async () => {
    const { storage, local, secrets, purges } = fixture({
      purgeLocal: async () => {
        throw new Error('unavailable: there is no web view');
      },
    });
    local.setItem(key, '{"access_token":"kept"}');
    assert.equal(await storage.getItem(key), '{"access_token":"kept"}');
    assert.equal(purges.count, 1);
    assert.equal(secrets.entries.get(key), '{"access_token":"kept"}');
    assert.equal(storage.state(), 'store');
  });
});

test('a sign-out the store does not take sticks across a quit, and goes in when it answers', async (t) => {
  const cases = [
    { name: 'locked', failure: 'locked: the collection is locked' },
    { name: 'prompt dismissed', failure: 'cancelled: the unlock prompt was dismissed' },
    { name: 'refused', failure: 'refused: permission denied' },
    // A run without a Secret Service; the next run has one that still holds the sign-in.
    { name: 'no store this run', failure: 'unavailable: not on the bus' },
  ];
  const signIn = '{"refresh_token":"r1"}';
  for (const { name, failure } of cases) {
    await t.test(name, async () => {
      const clock = new FakeClock();
      const local = new MemoryStorage();
      const secrets = new MemorySecrets();
      secrets.entries.set(key, signIn);
      secrets.failure = failure.startsWith('unavailable') ? failure : null;
      const first = fixture({ local, secrets, now: clock.now }).storage;
      assert.equal(await first.getItem(key), failure.startsWith('unavailable') ? null : signIn);
      secrets.failure = failure;
      await first.removeItem(key);
      assert.equal(await first.getItem(key), null, 'signed in again in the same run');
      // A store that answers but refuses has nothing to unlock.
      if (name === 'refused') assert.equal(first.state(), 'store');
      assert.equal(local.getItem(key), null);
      for (const kept of local.entries.values())
        assert.ok(!kept.includes('r1'), 'a secret in local storage');

      // Quit and start with the store still not taking it: signed out, never "not known yet".
      const second = fixture({ local, secrets, now: clock.now }).storage;
      assert.equal(await second.getItem(key), null);
      assert.equal(secrets.entries.get(key), signIn);

      // The store answers: the removal goes in before the old sign-in is read back.
      secrets.failure = null;
      clock.advance(secretRetryMs);
      await second.retry();
      const third = fixture({ local, secrets, now: clock.now }).storage;
      assert.equal(await third.getItem(key), null);
      assert.equal(secrets.entries.has(key), false, 'the removal was never carried out');
      assert.equal(await fixture({ local, secrets }).storage.getItem(key), null);
      assert.equal(third.state(), 'store');
    });
  }
});

test('a sign-in after an owed sign-out cancels the debt', async () => {
  const local = new MemoryStorage();
  const secrets = new MemorySecrets();
  secrets.entries.set(key, 'r1');
  const first = fixture({ local, secrets }).storage;
  await first.getItem(key);
  secrets.failure = 'locked: the collection is locked';
  await first.removeItem(key);
  await first.setItem(key, 'r2');
  secrets.failure = null;
  const next = fixture({ local, secrets }).storage;
  assert.equal(await next.getItem(key), 'r2');
  assert.equal(secrets.entries.get(key), 'r2');
  assert.equal(await fixture({ local, secrets }).storage.getItem(key), 'r2');
});
