// Where the backend client keeps what it stores: the sign-in (its access and refresh tokens)
// in the system's credential store through the host's secret commands, everything else in the
// web view's local storage. A computer without a credential store keeps the sign-in in local
// storage, as earlier versions did, so that a missing store never loses the link.
//
// The store is asked as little as possible, because every call may put an unlock prompt in
// front of the user and, with no store on the bus, costs a round trip to the host:
// - The first call finds out whether there is a store at all; without one, the run keeps to
//   local storage and never asks again.
// - What the store answered, or was last given, is kept in memory for the run, so the client
//   library's reads on every backend call never reach it.
// - A locked store (prompt cancelled, not answered in time, or refused) is not "signed out":
//   reads answer the local copy when there is one and otherwise fail as "not known yet", so
//   nothing ends the link. The store is asked again no sooner than `secretRetryMs` after the
//   last try began, and never while a call is still out.
// - A sign-in found in local storage was left by an earlier version or written while the store
//   could not take it; it is newer than what the store holds. It moves into the store when the
//   store first answers in this run, and nowhere else. Once it has moved, `purgeLocal` has the
//   old copy's bytes removed from the storage's files too.
// - A removal the store has not taken (locked, refused, or no store in this run) is owed, and
//   the debt is kept in local storage (a marker, no secret), so that neither a quit nor a
//   refusal lets the next run read the old sign-in back: until the store takes the removal,
//   the sign-in reads as absent, and the removal goes in at the store's next answer, before
//   anything reads the store's copy.

/** @typedef {import('../guarded-storage.js').KeyValueStore} KeyValueStore */

/**
 * The host's secret commands. Each rejects when the store is missing, locked or refuses; the
 * rejection's text begins with its kind (`secretFailureKind`).
 * @typedef {object} SecretCommands
 * @property {(name: string) => Promise<string|null>} read
 * @property {(name: string, value: string) => Promise<void>} write
 * @property {(name: string) => Promise<void>} remove
 */

/**
 * A store as the client library takes it: every method may answer a promise.
 * @typedef {object} AsyncKeyValueStore
 * @property {(key: string) => Promise<string|null>} getItem
 * @property {(key: string, value: string) => Promise<void>} setItem
 * @property {(key: string) => Promise<void>} removeItem
 */

/**
 * What this run knows of the credential store: `unknown` before its first answer, `store`
 * while it answers, `local` when there is none (the run keeps to local storage), `locked`
 * while it is there but did not answer the last call.
 * @typedef {'unknown'|'store'|'local'|'locked'} SecretStoreState
 */

/**
 * @typedef {AsyncKeyValueStore & {
 *   state: () => SecretStoreState,
 *   retry: () => Promise<void>,
 *   retryNow: () => Promise<void>,
 * }} SignInStorage
 */

// At most one call that may prompt a minute while the store does not answer.
export const secretRetryMs = 60000;
// How long a read waits for the store's first answer before it answers as "not known yet";
// the call goes on, and its answer is taken when it comes.
export const secretFirstAnswerMs = 3000;

/** Thrown by a read while the store holds the sign-in but does not answer. */
export class SecretStoreLockedError extends Error {
  constructor() {
    super('The credential store is locked; the sign-in is not known yet');
    this.name = 'SecretStoreLockedError';
  }
}

/**
 * The kind of a secret command's failure, from the first word of its text: `unavailable` (no
 * store at all), `locked`, `cancelled` (the unlock prompt was dismissed), `timeout`, or
 * `refused` (anything else, including failures that never reached the host).
 * @param {unknown} failure
 * @returns {'unavailable'|'locked'|'cancelled'|'timeout'|'refused'}
 */
export function secretFailureKind(failure) {
  const text =
    typeof failure === 'string'
      ? failure
      : typeof (/** @type {any} */ (failure)?.message) === 'string'
        ? /** @type {any} */ (failure).message
        : '';
  const word = /^(unavailable|locked|cancelled|timeout|refused):/.exec(text)?.[1];
  return /** @type {any} */ (word ?? 'refused');
}

/**
 * Keeps `secretKey` in the credential store and every other key in `local`.
 * @param {{secretKey: string, local: KeyValueStore, secrets: SecretCommands|null,
 *   purgeLocal?: () => Promise<unknown>,
 *   now?: () => number, wait?: (ms: number) => Promise<void>,
 *   log?: {error: (...args: any[]) => void}}} options
 *   `local` must already be guarded; `secrets` null keeps everything in `local`; `purgeLocal`
 *   is called once a sign-in kept in `local` has moved into the store and left `local`;
 *   `now` and `wait` are the clock and timer (tests pass their own)
 * @returns {SignInStorage}
 */
export function signInStorage({
  secretKey,
  local,
  secrets,
  purgeLocal = async () => {},
  now = () => Date.now(),
  wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  log = console,
}) {
  /** @type {SecretStoreState} */
  let state = secrets === null ? 'local' : 'unknown';
  // The sign-in as this run knows it once the store answered or was given one.
  /** @type {{value: string|null}|null} */
  let known = null;
  // A removal the store has not taken yet; kept in `local` across runs.
  const owedKey = `${secretKey}-removal-owed`;
  let removalOwed = local.getItem(owedKey) !== null;
  if (removalOwed && secrets !== null) known = { value: null };
  /** @type {Promise<void>|null} */
  let calling = null;
  let lastTryAt = -Infinity;
  let told = false;

  /**
   * Runs one store call at a time; a failure marks the store locked (or absent).
   * @template T
   * @param {() => Promise<T>} call
   * @returns {Promise<{ok: true, value: T}|{ok: false}>}
   */
  async function ask(call, { writing = false } = {}) {
    lastTryAt = now();
    try {
      const value = await call();
      told = false;
      return { ok: true, value };
    } catch (failure) {
      const kind = secretFailureKind(failure);
      // Told once until the store answers again, not at every try.
      if (!told) log.error('credential store', failure);
      told = true;
      // A store that answers but refuses a write is there and unlocked: the local copy keeps
      // the sign-in, and nothing is owed to a prompt.
      if (kind === 'unavailable') state = 'local';
      else if (!(writing && kind === 'refused' && state === 'store')) state = 'locked';
      return { ok: false };
    }
  }

  /** The store's first answer of the run, or its answer after it was locked. */
  async function settle() {
    const read = await ask(() => /** @type {SecretCommands} */ (secrets).read(secretKey));
    if (!read.ok) return;
    state = 'store';
    const left = local.getItem(secretKey);
    if (left !== null) {
      known = { value: left };
      await put(left);
    } else if (removalOwed) {
      known = { value: null };
      await clear();
    } else if (known === null) {
      known = { value: typeof read.value === 'string' ? read.value : null };
    }
  }

  /**
   * Writes to the store; the local copy goes once it has taken the value, and stays (or comes)
   * otherwise.
   * @param {string} value
   */
  async function put(value) {
    for (let next = value; ;) {
      const written = await ask(
        () => /** @type {SecretCommands} */ (secrets).write(secretKey, next),
        { writing: true },
      );
      if (!written.ok) {
        if (typeof known?.value === 'string') local.setItem(secretKey, known.value);
        return;
      }
      // A sign-in given while this write was out is newer, and goes in after it; one removed
      // meanwhile goes too.
      const newest = known?.value;
      if (newest === null) {
        await clear();
        return;
      }
      if (typeof newest !== 'string' || newest === next) {
        const wasLocal = local.getItem(secretKey) !== null;
        local.removeItem(secretKey);
        if (wasLocal) await forgetLocalCopy();
        return;
      }
      next = newest;
    }
  }

  /** @param {boolean} owed */
  function oweRemoval(owed) {
    removalOwed = owed;
    if (owed) local.setItem(owedKey, '1');
    else local.removeItem(owedKey);
  }

  async function forgetLocalCopy() {
    try {
      await purgeLocal();
    } catch (failure) {
      log.error('web storage', failure);
    }
  }

  async function clear() {
    const removed = await ask(() => /** @type {SecretCommands} */ (secrets).remove(secretKey), {
      writing: true,
    });
    oweRemoval(!removed.ok);
    // A sign-in given while the removal was out goes in after it.
    const newest = known?.value;
    if (removed.ok && typeof newest === 'string') await put(newest);
  }

  /**
   * Starts a call unless one is out; waits for it at most `limit` ms.
   * @param {() => Promise<void>} call
   * @param {number} limit
   */
  async function startCall(call, limit = Infinity) {
    calling ??= call().finally(() => {
      calling = null;
    });
    const out = calling;
    if (limit === Infinity) await out;
    else await Promise.race([out, wait(limit)]);
  }

  const retryDue = () => calling === null && now() - lastTryAt >= secretRetryMs;

  /** What a read answers while the store does not. */
  function withoutStore() {
    const kept = local.getItem(secretKey);
    if (kept !== null || state === 'local' || removalOwed) return kept;
    if (known !== null) return known.value;
    throw new SecretStoreLockedError();
  }

  /** @type {SignInStorage} */
  const storage = {
    async getItem(key) {
      if (key !== secretKey || state === 'local') return local.getItem(key);
      if (state === 'unknown') {
        await startCall(settle, secretFirstAnswerMs);
        // No answer yet (a prompt is open, say): locked until the call comes back.
        if (state === 'unknown') state = 'locked';
      }
      if (state === 'store' && known !== null) return known.value;
      return withoutStore();
    },
    async setItem(key, value) {
      if (key !== secretKey || state === 'local') {
        local.setItem(key, value);
        return;
      }
      known = { value };
      oweRemoval(false);
      if (state === 'store' && calling === null) {
        await startCall(() => put(value));
        return;
      }
      // Locked, or a call is out: the local copy is what the store takes when it answers.
      local.setItem(key, value);
      if (state === 'unknown') await startCall(settle, secretFirstAnswerMs);
    },
    async removeItem(key) {
      local.removeItem(key);
      if (key !== secretKey || secrets === null) return;
      known = { value: null };
      if (state === 'store' && calling === null) {
        await startCall(clear);
        return;
      }
      // Without a store this run, one that appears in a later run may still hold the sign-in.
      oweRemoval(true);
    },
    state: () => state,
    async retry() {
      // A removal the store refused while answering is asked again as well: left alone, the
      // old sign-in would wait there for the next run. Nothing in it calls for an unlock.
      const owedToStore = state === 'store' && removalOwed;
      if ((state === 'locked' || owedToStore) && retryDue()) await startCall(settle);
    },
    // After the user unlocked the store: asked at once, or the call already out is awaited.
    async retryNow() {
      if (state === 'locked') await startCall(settle);
    },
  };
  return storage;
}
