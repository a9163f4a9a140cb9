// The last ended session's record as the companion keeps it: in the state the screens read,
// and in local storage, so that the waiting card's summary and the view of what was sent
// survive a restart. Whether that view is open is kept here too.

import { acceptedLater, lastSessionOf, loadLastSession, saveLastSession } from './last-session.js';

/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */
/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */
/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * @typedef {object} LastSessionKeeper
 * @property {() => void} restore   the record an earlier run stored
 * @property {(tracker: ActiveTracker) => void} keep   the stopped tracker's record becomes the
 *   last session's
 * @property {(sessionId: string, segments: WireSegment[]) => void} acceptedLater   the backend
 *   took segments of an ended session that had waited
 * @property {() => void} forget   an unlinked computer shows nothing of the account it was
 *   linked to
 * @property {(shown: boolean) => void} show   opens or closes the view of what was sent
 */

/**
 * @param {{state: ControllerState,
 *   storage: Pick<Storage, 'getItem'|'setItem'|'removeItem'>|null,
 *   log: {error: (...args: any[]) => void}, render: () => void}} deps
 *   storage: null keeps no record across runs
 * @returns {LastSessionKeeper}
 */
export function createLastSessionKeeper({ state, storage, log, render }) {
  function store() {
    if (storage && !saveLastSession(storage, state.lastSession)) {
      log.error('last session', new Error('local storage refused the record'));
    }
  }

  return {
    restore() {
      state.lastSession = storage ? loadLastSession(storage) : null;
    },
    keep(tracker) {
      state.lastSession = lastSessionOf(tracker);
      store();
    },
    acceptedLater(sessionId, segments) {
      const before = state.lastSession;
      state.lastSession = acceptedLater(before, sessionId, segments);
      if (state.lastSession !== before) store();
    },
    forget() {
      state.lastSession = null;
      state.showingSent = false;
      if (storage) saveLastSession(storage, null);
    },
    show(shown) {
      if (state.showingSent === shown) return;
      state.showingSent = shown;
      render();
    },
  };
}
