// Where the companion keeps its sign-in: in the Secret Service when one is on the session bus,
// else in the web view's storage inside a folder only the user can read, and moved into the
// store once one is there. The real program under Xvfb against the development backend, with
// a keyring daemon that the scenarios start and stop themselves. Each scenario starts from the
// state the one before left, so they run in order.
import { describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { scenarioChain } from './lib/scenarios.js';
import { openSuite, settingsFromEnv } from './lib/suite.js';
import { homeEnv } from './lib/home.js';
import { clickTrayItem, screenTextOf, trayItem, trayMenu } from '../support/desktop.js';
import { startCompanion } from './lib/companion.js';
import { stop } from '../support/processes.js';
import { waitFor } from '../support/wait.js';
import {
  filesHolding,
  localStorageItem,
  modesUnder,
  startKeyring,
  storedSignIn,
  unlockKeyring,
} from './lib/keyring.js';

const authKey = 'korvane-desktop-auth';
const deviceIdKey = 'korvane-device-id';
const storeNotice = /the Secret Service could not/g;
const keyringNotice = 'Sessions from the phone are not counted until the keyring is unlocked.';
const unlockItem = 'Unlock the keyring';
const lockedTitle = 'Korvane \u2014 unlock the keyring to count sessions';

/** @type {Awaited<ReturnType<typeof openSuite>>} */
let suite;

before(async () => {
  suite = await openSuite({ settings: settingsFromEnv() });
});

after(async () => {
  await suite?.close();
});

/** A user of the suite's desktop with a home of their own. */
async function user(name) {
  const home = join(suite.root, name);
  const env = await homeEnv(home, suite.env);
  return { name, home, env, dataDir: join(env.XDG_DATA_HOME, 'korvane') };
}

function launch(who, args = []) {
  const companion = startCompanion({
    bin: suite.settings.app,
    env: who.env,
    dir: suite.artifacts,
    args,
    name: `${who.name}-${Date.now()}`,
  });
  suite.closers.push(() => stop(companion));
  return companion;
}

async function screen() {
  return waitFor('the companion on the accessibility bus', async () => {
    for (const name of ['korvane', 'Korvane']) {
      const text = await screenTextOf(suite.desktop, suite.settings.screenText, name);
      if (text) return text;
    }
    return '';
  });
}

async function waitForScreen(companion, what, predicate, timeoutMs = 20000) {
  let last = '';
  try {
    await waitFor(
      what,
      async () => {
        last = await screen();
        return predicate(last);
      },
      { timeoutMs, intervalMs: 300 },
    );
  } catch (error) {
    throw new Error(`${error.message}\nthe screen read:\n${last}`);
  }
}

/** Waits for a code this computer asked for, approves it on the phone, waits until linked. */
async function link(companion, knownCodes) {
  const code = await waitFor(
    'a new pairing code',
    async () => (await suite.phone.codes()).map((c) => c.code).find((c) => !knownCodes.has(c)),
    { timeoutMs: 20000 },
  );
  knownCodes.add(code);
  await suite.phone.approve(code);
  await waitForScreen(companion, 'the status screen', (t) => t.includes('Linked to'));
}

async function quit(companion) {
  const item = await waitFor('the tray item', () => trayItem(suite.desktop, companion.pid));
  await clickTrayItem(suite.desktop, item, 'Quit');
  const ended = await Promise.race([
    companion.exited,
    new Promise((r) => setTimeout(() => r(null), 10000)),
  ]);
  assert.deepEqual(ended, { code: 0, signal: null }, 'Quit did not end the program with code 0');
  // WebKit's helpers close the storage database after the program has gone.
  await waitFor(
    "the web view's processes to end",
    () => {
      try {
        process.kill(-companion.pid, 0);
        return false;
      } catch {
        return true;
      }
    },
    { timeoutMs: 10000, intervalMs: 100 },
  );
}

/** Started again the way login does: linked at once, without asking for a code. */
async function restartLinked(who) {
  const restartedAt = Date.now();
  const companion = launch(who, ['--hidden']);
  await waitFor(
    'a successful session poll after the restart',
    () => suite.proxy.of('rpc:desktop_poll', restartedAt).some((e) => e.status === 200),
    { timeoutMs: 20000 },
  );
  assert.deepEqual(
    suite.proxy.of('pair_device:start', restartedAt),
    [],
    'asked for a new code after the restart',
  );
  return companion;
}

function tokensOf(signIn) {
  const session = JSON.parse(signIn);
  assert.ok(session.access_token && session.refresh_token, `not a sign-in: ${signIn.slice(0, 40)}`);
  return [session.access_token, session.refresh_token];
}

describe('where the sign-in is kept', { concurrency: false }, () => {
  const scenario = scenarioChain();
  const codes = new Set();
  let keyring;
  let first;
  let second;
  let localSignIn;
  let deviceId;

  scenario(
    'with a keyring: linked, a session, quit; the sign-in is in the store and in no file',
    async () => {
      first = await user('first');
      keyring = await startKeyring({
        desktop: suite.desktop,
        dir: suite.artifacts,
        dataHome: first.env.XDG_DATA_HOME,
      });
      let companion = launch(first);
      await link(companion, codes);
      const sessionAt = Date.now();
      await suite.phone.start('code', 5);
      await waitFor(
        'a push accepted',
        () =>
          suite.proxy
            .of('rpc:push_desktop_segments', sessionAt)
            .some((e) => e.status >= 200 && e.status < 300),
        { timeoutMs: 20000 },
      );
      await suite.phone.end();
      await quit(companion);

      const signIn = await storedSignIn(first.env);
      assert.ok(signIn, 'the store holds no sign-in');
      const tokens = tokensOf(signIn);
      assert.deepEqual(await filesHolding(first.home, tokens), [], 'a token is kept in the clear');
      assert.equal(await localStorageItem(first.dataDir, authKey), null);
      assert.equal([...companion.log().matchAll(storeNotice)].length, 0, companion.log());

      companion = await restartLinked(first);
      // Unlinking signs out, and signing out deletes the secret.
      await suite.phone.unlink();
      await waitFor(
        'the sign-in to leave the store',
        async () => (await storedSignIn(first.env)) === null,
        { timeoutMs: 20000 },
      );
      await waitFor(
        'a new code after the unlink',
        async () => {
          const pending = (await suite.phone.codes())
            .map((c) => c.code)
            .filter((c) => !codes.has(c));
          pending.forEach((c) => codes.add(c));
          return pending.length > 0;
        },
        { timeoutMs: 20000 },
      );
      await quit(companion);
      await stop(keyring);
    },
  );

  scenario(
    'without a store: still links; the data folder left open before is owner-only',
    async () => {
      second = await user('second');
      // As an earlier version left it: the folders 0755.
      await mkdir(join(second.dataDir, 'localstorage'), { recursive: true });
      await chmod(second.dataDir, 0o755);
      await chmod(join(second.dataDir, 'localstorage'), 0o755);

      const companion = launch(second);
      await link(companion, codes);
      await quit(companion);

      const notices = [...companion.log().matchAll(storeNotice)].length;
      assert.equal(notices, 1, `told ${notices} times:\n${companion.log()}`);
      const open = (await modesUnder(second.dataDir))
        .filter(({ dir, file, mode }) => (dir && mode !== 0o700) || (file && mode !== 0o600))
        .map(({ path, mode }) => `${path} ${mode.toString(8)}`);
      assert.deepEqual(open, [], 'open to others');
      assert.equal(
        (await modesUnder(join(second.dataDir, '..'))).find((e) => e.path === second.dataDir).mode,
        0o700,
      );
      localSignIn = await localStorageItem(second.dataDir, authKey);
      assert.ok(localSignIn, 'no sign-in in local storage');
      // The look-up that finds no token in the first user's files finds this one.
      assert.notDeepEqual(await filesHolding(second.home, tokensOf(localSignIn)), []);
      deviceId = await localStorageItem(second.dataDir, deviceIdKey);
      assert.ok(deviceId, 'no device id in local storage');
    },
  );

  scenario(
    'a keyring comes: the sign-in moves into it and leaves local storage, still linked',
    async () => {
      keyring = await startKeyring({
        desktop: suite.desktop,
        dir: suite.artifacts,
        dataHome: second.env.XDG_DATA_HOME,
      });
      const companion = await restartLinked(second);
      const signIn = await waitFor('the sign-in in the store', () => storedSignIn(second.env));
      assert.equal(JSON.parse(signIn).refresh_token, JSON.parse(localSignIn).refresh_token);
      // The web view writes its storage to disk a moment after the script's change.
      await waitFor(
        'the sign-in to leave local storage',
        async () => (await localStorageItem(second.dataDir, authKey)) === null,
        { timeoutMs: 10000, intervalMs: 500 },
      );
      // A removed item's bytes stay in the storage's files until the engine rewrites them (the
      // main file keeps the old page while the write-ahead log holds the new one), which is what
      // a crash or a power cut would leave behind; only the removal of the storage itself takes
      // them at once.
      let holding = [];
      await waitFor(
        'the moved sign-in to leave the files of the running companion',
        async () => {
          holding = await filesHolding(second.dataDir, tokensOf(localSignIn));
          return holding.length === 0;
        },
        { timeoutMs: 10000, intervalMs: 500 },
      ).catch((error) => {
        throw new Error(`${error.message}; held by ${holding.join(', ')}`);
      });
      // The items written back reach the new files a moment after the removal.
      await waitFor(
        'the device id back in local storage',
        async () => (await localStorageItem(second.dataDir, deviceIdKey)) === deviceId,
        { timeoutMs: 10000, intervalMs: 200 },
      );
      await quit(companion);
      assert.equal(await localStorageItem(second.dataDir, authKey), null, 'still in local storage');
      // Nor are its bytes left in the storage's files (free pages, write-ahead log) or anywhere
      // else the companion keeps data; what else the page kept there is still there.
      assert.deepEqual(
        await filesHolding(second.dataDir, tokensOf(localSignIn)),
        [],
        'the moved sign-in is still readable on disk',
      );
      assert.equal(await localStorageItem(second.dataDir, deviceIdKey), deviceId);
      await quit(await restartLinked(second));
      assert.equal(await localStorageItem(second.dataDir, deviceIdKey), deviceId);
      await stop(keyring);
    },
  );

  scenario(
    'a keyring locked at start: still linked, the notice and the tray ask for the unlock; after it, all is read at once',
    async () => {
      const third = await user('third');
      keyring = await startKeyring({
        desktop: suite.desktop,
        dir: suite.artifacts,
        dataHome: third.env.XDG_DATA_HOME,
      });
      let companion = launch(third);
      await link(companion, codes);
      await quit(companion);
      const linkedSignIn = await storedSignIn(third.env);
      assert.ok(linkedSignIn, 'the store holds no sign-in');
      await stop(keyring);

      // As after a login that left the login keyring locked.
      keyring = await startKeyring({
        desktop: suite.desktop,
        dir: suite.artifacts,
        dataHome: third.env.XDG_DATA_HOME,
        locked: true,
      });
      const restartedAt = Date.now();
      companion = launch(third);
      await waitForScreen(companion, 'the keyring notice', (t) => t.includes(keyringNotice));
      // Long enough for the start that used to unlink to have asked for a code.
      await new Promise((resolve) => setTimeout(resolve, 15000));
      assert.deepEqual(
        suite.proxy.of('pair_device:start', restartedAt),
        [],
        'asked for a new code while the keyring was locked',
      );
      const screenText = await screen();
      assert.ok(screenText.includes('Linked to your account'), screenText);
      assert.ok(screenText.includes(keyringNotice), screenText);
      assert.ok(screenText.includes(unlockItem), `no unlock button:\n${screenText}`);
      const locked = await trayItem(suite.desktop, companion.pid);
      assert.equal(locked.status, 'NeedsAttention');
      assert.equal(locked.title, lockedTitle);
      assert.ok(locked.properties.includes('korvane-attention-256.png'), locked.properties);
      assert.deepEqual(
        (await trayMenu(suite.desktop, locked)).map((i) => i.label),
        [unlockItem, 'Open Korvane', 'Quit'],
      );

      // The tests' keyring has no prompter that a user could answer, so the password goes in
      // as the prompt would take it; then the tray's item asks the store, which now answers.
      await unlockKeyring(suite.desktop.env);
      const unlockedAt = Date.now();
      await clickTrayItem(suite.desktop, locked, unlockItem);
      await waitFor(
        'a successful session poll after the unlock',
        () => suite.proxy.of('rpc:desktop_poll', unlockedAt).some((e) => e.status === 200),
        { timeoutMs: 150000, intervalMs: 500 },
      );
      const pollAfter = (Date.now() - unlockedAt) / 1000;
      console.log(`the first poll came ${pollAfter.toFixed(1)} s after the unlock`);
      await waitForScreen(companion, 'the notice to go', (t) => !t.includes(keyringNotice), 20000);
      const unlockedText = await screen();
      assert.ok(!unlockedText.includes('Linked to your account'), unlockedText);
      assert.ok(!unlockedText.includes(unlockItem), unlockedText);
      const plain = await trayItem(suite.desktop, companion.pid);
      assert.equal(plain.status, 'Active');
      assert.deepEqual(
        (await trayMenu(suite.desktop, plain)).map((i) => i.label),
        ['Open Korvane', 'Quit'],
      );
      assert.deepEqual(suite.proxy.of('pair_device:start', restartedAt), []);
      const signIn = await storedSignIn(third.env);
      assert.ok(signIn, 'the sign-in is not in the keyring after the unlock');
      assert.equal(JSON.parse(signIn).user?.id, JSON.parse(linkedSignIn).user?.id);
      await quit(companion);
      assert.equal(await localStorageItem(third.dataDir, authKey), null, 'left in local storage');
      await stop(keyring);
    },
  );
});
