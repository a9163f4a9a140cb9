// The sign-in as the companion reads it, and the account the status screen names.

/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * A sign-in read that failed for want of a connection (the client could not renew an expired
 * token) says nothing about whether this computer is still signed in.
 * @param {any} failure
 */
function isUnreachable(failure) {
  const inner = failure?.error ?? failure?.cause ?? failure;
  // A locked credential store has not said either.
  return inner?.name === 'AuthRetryableFetchError' || inner?.name === 'SecretStoreLockedError';
}

/**
 * @typedef {object} Account
 * @property {() => Promise<'yes'|'no'|'unknown'>} readSignIn   whether a sign-in is stored;
 *   unknown when the answer could not be had. Never fails.
 * @property {() => Promise<void>} signOut   forgets the stored sign-in. Never fails.
 * @property {() => Promise<void>} loadLabel   the account's user name, else its address;
 *   fails with the backend's error
 * @property {() => Promise<void>} loadLabelLogged   the same; a failure goes to the log
 */

/**
 * @param {{state: ControllerState,
 *   backend: Pick<import('./controller.js').ControllerBackend,
 *     'getSession'|'signOutLocal'|'getUser'|'readProfile'>,
 *   log: {error: (...args: any[]) => void}}} deps
 * @returns {Account}
 */
export function createAccount({ state, backend, log }) {
  async function loadLabel() {
    const user = await backend.getUser();
    if (!user?.id) return;
    const row = await backend.readProfile(user.id);
    if (typeof row?.username === 'string' && row.username !== '') {
      state.accountLabel = `@${row.username}`;
    } else if (typeof user.email === 'string' && user.email !== '') {
      state.accountLabel = user.email;
    }
  }

  return {
    async readSignIn() {
      try {
        return (await backend.getSession()) ? 'yes' : 'no';
      } catch (failure) {
        log.error('sign-in', failure);
        return isUnreachable(failure) ? 'unknown' : 'no';
      }
    },
    async signOut() {
      try {
        await backend.signOutLocal();
      } catch (failure) {
        // The stored session is gone either way; only the backend was not told.
        log.error('sign-out', failure);
      }
    },
    loadLabel,
    async loadLabelLogged() {
      try {
        await loadLabel();
      } catch (failure) {
        log.error('account', failure);
      }
    },
  };
}
