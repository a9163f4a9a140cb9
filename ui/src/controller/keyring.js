// The credential store that holds the sign-in but does not answer. While it is locked its
// notice stands in for the connection message, saying what is at stake, and the store is asked
// again when due; the tick does not wait for that. Once it answers, what waited for it is read
// again at once.

import { messages } from '../screens/messages.js';

/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * @typedef {object} Keyring
 * @property {() => void} follow   once a tick and after an unlock
 * @property {() => Promise<void>} unlock   the system's unlock prompt, one at a time; a
 *   dismissed prompt leaves the notice as it was
 */

/**
 * @typedef {object} KeyringDeps
 * @property {ControllerState} state
 * @property {import('../host/host.js').Host} host
 * @property {Pick<import('./controller.js').ControllerBackend,
 *   'keyringLocked'|'retryKeyring'|'retryKeyringNow'>} backend
 * @property {() => boolean} pollAnswered   whether the last session poll was answered: with
 *   the store locked, it tells whether the sign-in is known anyway (a copy in this app's
 *   storage) or every call waits for the store
 * @property {() => void} readAgain   what waited for the sign-in
 * @property {() => Promise<void>} readFacts   the "This computer" view's facts
 * @property {() => void} render
 * @property {{error: (...args: any[]) => void}} log
 */

/**
 * @param {KeyringDeps} deps
 * @returns {Keyring}
 */
export function createKeyring({
  state,
  host,
  backend,
  pollAnswered,
  readAgain,
  readFacts,
  render,
  log,
}) {
  let wasLocked = false;
  /** @type {Promise<void>|null} */
  let unlocking = null;

  function follow() {
    const locked = Boolean(backend.keyringLocked);
    state.keyringLocked = locked;
    if (locked) {
      wasLocked = true;
      state.connectionError = pollAnswered()
        ? messages.keyringLockedSignInKept
        : messages.keyringLocked;
      backend.retryKeyring?.().catch((failure) => log.error('credential store', failure));
      return;
    }
    const notice = state.connectionError;
    if (notice === messages.keyringLocked || notice === messages.keyringLockedSignInKept) {
      state.connectionError = null;
    }
    if (wasLocked) {
      wasLocked = false;
      readAgain();
    }
  }

  async function unlock() {
    unlocking ??= (async () => {
      try {
        let unlocked = false;
        try {
          unlocked = await host.unlockSecretStore();
        } finally {
          // The view's sign-in row says what the store answered, unlocked or not.
          if (state.showingComputer) await readFacts().catch(() => {});
        }
        if (!unlocked) return render();
        await backend.retryKeyringNow?.();
        follow();
        render();
      } finally {
        unlocking = null;
      }
    })();
    return unlocking;
  }

  return { follow, unlock };
}
