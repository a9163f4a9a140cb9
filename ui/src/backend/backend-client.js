// The companion's only connection to the Korvane backend. It needs `fetch` to the backend's
// origin (the page's security policy must admit it), the host's credential store, where the
// signed-in session survives restarts, and the web view's local storage for the rest (and for
// the sign-in where there is no credential store; sign-in-storage.js).
//
// Every call the rest of the UI makes goes through one of the thin methods below. The client
// library reports failures as values; each method turns a reported error into a thrown
// `BackendError` that carries the library's error object unchanged, so callers can tell a
// sign-in refused for good (`signedOut`), an unknown device ("P0002") and a lost connection
// (empty code) apart.
//
// The remote procedures are sent with the access token read here rather than by the library:
// when the library cannot renew an expired token it hands out no session, and its own read
// would send the call with the publishable key alone, which the backend refuses as it refuses
// a signed-out computer. Reading the token here lets such a call wait for the connection
// instead of ending the link.

import { isAuthRetryableFetchError, isAuthSessionMissingError } from '@supabase/auth-js';
import { createLibraryClient } from './backend-library.js';
import { buildSettings, checkSettings } from './backend-settings.js';
import { guardedStorage } from '../guarded-storage.js';
import { signInStorage } from './sign-in-storage.js';
import { purgeLocalStorage } from './web-storage-purge.js';

export const authStorageKey = 'korvane-desktop-auth';

// Refusals of the access token a call carried: expired (a renewal late by clock skew), not
// accepted (a replaced signing key), or not allowed. Each is worth one renewal and one repeat.
const tokenRefusals = new Set(['PGRST303', 'PGRST301', '42501']);
// Refusals that, after a renewal, still say this computer's sign-in is not accepted.
const signInRefusals = new Set(['PGRST301', '42501']);

/**
 * A failure the backend (or the way to it) reported.
 * `code` is the error's text code, empty when it has none (a transport failure);
 * `error` (also `cause`) is the error object exactly as the client library gave it;
 * `signedOut` is true only when this computer's sign-in is gone for good: nothing is stored
 * to sign in with, the renewal of a refused token was itself refused, or the token was
 * refused again after a renewal.
 */
export class BackendError extends Error {
  /**
   * @param {any} error the reported error object
   * @param {{fallbackMessage?: string, signedOut?: boolean}} [options]
   */
  constructor(
    error,
    { fallbackMessage = 'The backend reported an error', signedOut = false } = {},
  ) {
    super(messageOf(error) || fallbackMessage, { cause: error });
    this.name = 'BackendError';
    /** @type {string} */
    this.code = typeof error?.code === 'string' ? error.code : '';
    this.error = error;
    /** @type {boolean} */
    this.signedOut = signedOut;
  }
}

/**
 * @typedef {object} BackendOptions
 * @property {string} [url]     the backend's base URL; the build setting when left out
 * @property {string} [key]     its publishable key; the build setting when left out
 * @property {typeof fetch} [fetch]  the fetch to send requests with (tests inject one)
 * @property {import('../guarded-storage.js').KeyValueStore} [storage]  what stands for local
 *   storage; the page's own when left out. Always used through the guard.
 * @property {import('./sign-in-storage.js').SecretCommands|null} [secrets]  the credential
 *   store the sign-in goes to; null (the default) keeps it in `storage`
 * @property {(keep: Record<string, string>) => Promise<void>} [clearWebStorage]  the host's
 *   removal of local storage's files, asked once a sign-in left in `storage` has moved into
 *   the store; `storage` is then listed for what to write back
 * @property {() => number} [now]  the clock the credential store's retries go by
 */

/**
 * A wire segment as `push_desktop_segments` takes it.
 * @typedef {object} WireSegment
 * @property {string} start_at  ISO 8601, UTC, milliseconds, server clock
 * @property {string} end_at
 * @property {import('../types.js').ActivityState} state
 */

/**
 * The backend as the companion uses it. Build one with `createBackend`.
 */
export class Backend {
  #client;
  #storage;

  /**
   * @param {import('./backend-library.js').LibraryClient} client
   * @param {import('./sign-in-storage.js').SignInStorage} storage where the client keeps
   *   the sign-in
   */
  constructor(client, storage) {
    this.#client = client;
    this.#storage = storage;
  }

  /** The underlying client library instance. */
  get client() {
    return this.#client;
  }

  /**
   * Whether the credential store holds the sign-in but does not answer (locked, its prompt
   * cancelled or not answered in time). The link is kept meanwhile.
   */
  get keyringLocked() {
    return this.#storage.state() === 'locked';
  }

  /** Asks a locked credential store again when its time has come; never rejects. */
  async retryKeyring() {
    await this.#storage.retry();
  }

  /** Asks a locked credential store again at once (the user has just unlocked it). */
  async retryKeyringNow() {
    await this.#storage.retryNow();
  }

  /**
   * Calls the pairing edge function.
   * @param {object} body `{action: "start", platform, name}` or `{action: "poll", code, secret}`
   * @returns {Promise<any>} the function's answer (null when it gave none)
   */
  async pairDevice(body) {
    const { data, error } = await this.#client.functions.invoke('pair_device', { body });
    if (error) throw new BackendError(error);
    return data ?? null;
  }

  /**
   * Signs in with the token hash of an approved pairing; the client stores the session.
   * An answer that carries no session counts as a refusal: the library reports it as success.
   * @param {string} tokenHash
   * @returns {Promise<object>} the new session
   */
  async verifyMagicLink(tokenHash) {
    const { data, error } = await this.#client.auth.verifyOtp({
      token_hash: tokenHash,
      type: 'magiclink',
    });
    if (error) throw new BackendError(error);
    if (!data?.session) {
      throw new BackendError({ message: 'The sign-in gave no session', code: '' });
    }
    return data.session;
  }

  /**
   * Ties the current sign-in to the device.
   * @param {string} deviceId
   * @returns {Promise<void>}
   */
  async linkDeviceSession(deviceId) {
    await this.#rpc('link_device_session', { p_device: deviceId });
  }

  /**
   * Asks for the device's running session.
   * @param {string} deviceId
   * @returns {Promise<{server_now: string, session: object|null}>}
   */
  async desktopPoll(deviceId) {
    return this.#rpc('desktop_poll', { p_device: deviceId });
  }

  /**
   * Sends timed segments of a session.
   * @param {string} deviceId
   * @param {string} sessionId
   * @param {WireSegment[]} segments in time order
   * @returns {Promise<void>}
   */
  async pushDesktopSegments(deviceId, sessionId, segments) {
    await this.#rpc('push_desktop_segments', {
      p_device: deviceId,
      p_session: sessionId,
      p_segments: segments,
    });
  }

  /**
   * Tells the backend to forget the device.
   * @param {string} deviceId
   * @returns {Promise<void>}
   */
  async unlinkDevice(deviceId) {
    await this.#rpc('unlink_device', { p_device: deviceId });
  }

  /**
   * Reads the user's profile row.
   * @param {string} userId
   * @returns {Promise<{username: string|null}|null>} null when there is no such row
   */
  async readProfile(userId) {
    const { data, error } = await this.#client
      .from('profiles')
      .select('username')
      .eq('id', userId)
      .maybeSingle();
    if (error) throw new BackendError(error);
    return data ?? null;
  }

  /**
   * Asks the backend who is signed in.
   * @returns {Promise<{id: string, email?: string}|null>} null when nobody is signed in here
   */
  async getUser() {
    const { data, error } = await this.#client.auth.getUser();
    if (error && !isAuthSessionMissingError(error)) throw new BackendError(error);
    return data?.user ?? null;
  }

  /**
   * The stored sign-in, renewed first when it is about to expire.
   * @returns {Promise<object|null>}
   */
  async getSession() {
    const { data, error } = await this.#client.auth.getSession();
    if (error) throw new BackendError(error);
    return data?.session ?? null;
  }

  /**
   * Signs out on this computer only. An unreachable or refusing backend only means the
   * sign-in was not revoked there; that is not a failure of signing out here, and the stored
   * sign-in is removed all the same. Fails only when a sign-in is still
   * stored afterwards (reading it failed, so nothing was removed).
   * @returns {Promise<void>}
   */
  async signOutLocal() {
    const { error } = await this.#client.auth.signOut({ scope: 'local' });
    if (!error) return;
    // The library keeps the sign-in when the backend could not be told; it goes here anyway.
    await this.#storage.removeItem(authStorageKey);
    if ((await this.#storage.getItem(authStorageKey)) !== null) {
      throw new BackendError(error);
    }
  }

  /**
   * Calls a remote procedure with the user's access token. A refused token is renewed once
   * and the call repeated once; what the repeat answers stands.
   * @param {string} name
   * @param {object} args
   */
  async #rpc(name, args) {
    const token = await this.#accessToken();
    const first = await this.#send(name, args, token);
    if (!first.error) return first.data ?? null;
    if (token === null) {
      // Nothing is stored to sign in with: whatever the backend says, this computer is
      // signed out. A call that never arrived says nothing yet.
      throw new BackendError(first.error, { signedOut: isRefusal(first.error) });
    }
    if (!tokenRefusals.has(first.error.code)) throw new BackendError(first.error);
    const renewed = await this.#renew(first.error);
    const second = await this.#send(name, args, renewed);
    if (!second.error) return second.data ?? null;
    throw new BackendError(second.error, { signedOut: signInRefusals.has(second.error.code) });
  }

  /**
   * @param {string} name
   * @param {object} args
   * @param {string|null} token null sends the call as the library would signed out
   */
  async #send(name, args, token) {
    const call = this.#client.rpc(name, args);
    if (token !== null) call.setHeader('Authorization', `Bearer ${token}`);
    return call;
  }

  /**
   * The access token to send; null when no sign-in is stored. A sign-in that is stored but
   * cannot be renewed for now (the backend unreachable, or the library still waiting before
   * it tries again) fails as a lost connection.
   * @returns {Promise<string|null>}
   */
  async #accessToken() {
    const { data, error } = await this.#client.auth.getSession();
    const token = data?.session?.access_token;
    if (typeof token === 'string' && token !== '') return token;
    if ((await this.#storage.getItem(authStorageKey)) === null) return null;
    throw new BackendError(
      error ?? { message: 'The stored sign-in could not be renewed yet', code: '' },
    );
  }

  /**
   * Renews the session after the backend refused its access token.
   * @param {any} refusal the backend's refusal, kept when the renewal is refused as well
   * @returns {Promise<string>} the new access token
   */
  async #renew(refusal) {
    const { data, error } = await this.#client.auth.refreshSession();
    const token = data?.session?.access_token;
    if (typeof token === 'string' && token !== '') return token;
    if (error && (isAuthRetryableFetchError(error) || error.name === 'AuthRefreshDiscardedError')) {
      // Unreachable, or another renewal won the race: try again at the next call.
      throw new BackendError(error);
    }
    throw new BackendError(refusal, { signedOut: true });
  }
}

/**
 * Whether the backend answered with a refusal rather than the call failing on the way.
 * @param {any} error
 */
function isRefusal(error) {
  return typeof error?.code === 'string' && error.code !== '';
}

/**
 * Builds a backend connection. Throws when the URL is not a usable http(s) URL or the key is
 * empty, so a bad build fails at once instead of at the first request.
 * @param {BackendOptions} [options]
 * @returns {Backend}
 */
export function createBackend(options = {}) {
  const settings = buildSettings();
  const { url, key } = checkSettings({
    url: options.url ?? settings.url,
    key: options.key ?? settings.key,
  });
  const given = options.storage;
  const clearWebStorage = options.clearWebStorage;
  const storage = signInStorage({
    secretKey: authStorageKey,
    local: guardedStorage(given ? () => given : undefined),
    secrets: options.secrets ?? null,
    ...(clearWebStorage
      ? {
          purgeLocal: () =>
            purgeLocalStorage({
              storage: () => /** @type {any} */ (given ?? globalThis.localStorage),
              drop: [authStorageKey],
              clear: clearWebStorage,
            }),
        }
      : {}),
    ...(options.now ? { now: options.now } : {}),
  });
  const client = createLibraryClient(url, key, {
    auth: {
      storageKey: authStorageKey,
      storage,
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: false,
    },
    fetch: options.fetch,
  });
  return new Backend(client, storage);
}

/** @param {any} error */
function messageOf(error) {
  if (typeof error === 'string') return error;
  return typeof error?.message === 'string' ? error.message : '';
}
