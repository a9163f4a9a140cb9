// The controller's state and the phase it is in. The phase is never stored: it follows from
// whether a device id is stored, a ticket or an approval is held, a tracker runs and an unlink
// is under way, so no field can disagree with it.

/** @typedef {import('../types.js').ControllerState} ControllerState */

/** @enum {string} */
export const Phase = Object.freeze({
  /** Unlinked and no pairing code held: a code is requested when one is due. */
  noCode: 'no code',
  /** Unlinked with a code shown: the code is polled until the phone approves it. */
  awaitingApproval: 'awaiting approval',
  /** The phone approved the code: signing in and linking the device, again after a failure. */
  completingApproval: 'completing approval',
  /** Linked, no session tracked: the backend is asked whether one runs. */
  linkedIdle: 'linked idle',
  /** Linked with a session tracked: samples are collected and segments pushed. */
  tracking: 'tracking',
  /** An unlink has begun but the device id is still stored: nothing more is asked for it. */
  unlinking: 'unlinking',
});

/** @returns {ControllerState} */
export function createControllerState() {
  return {
    deviceInfo: { platform: 'other', name: 'Computer' },
    ticket: null,
    approval: null,
    pairingError: null,
    signedOutNotice: null,
    accountLabel: 'your account',
    activeTracker: null,
    clockOffsetMs: 0,
    connectionError: null,
    keyringLocked: false,
    desktopNotice: null,
    lastPollAt: 0,
    lastPushAt: 0,
    lastCodeRequestAt: 0,
    startAtLogin: 'unread',
    link: { epoch: 0, ending: false },
    lastSession: null,
    showingSent: false,
    showingComputer: false,
    desktopFacts: null,
    desktopFactsAt: -Infinity,
    service: { lastReachedAt: null, failingSince: null },
  };
}

/**
 * @param {ControllerState} state
 * @param {string|null} deviceId the device id stored now
 * @returns {Phase}
 */
export function phaseOf(state, deviceId) {
  if (!deviceId) {
    if (state.approval) return Phase.completingApproval;
    return state.ticket ? Phase.awaitingApproval : Phase.noCode;
  }
  if (state.link.ending) return Phase.unlinking;
  return state.activeTracker ? Phase.tracking : Phase.linkedIdle;
}

/**
 * Ends the current link. Every backend answer asked for before this belongs to no link any
 * more, and from here on no request is begun for the device until it is forgotten.
 * @param {ControllerState} state
 */
export function endLink(state) {
  state.link.epoch += 1;
  state.link.ending = true;
  state.activeTracker = null;
}

/**
 * The device id is forgotten (or a new one stored): the ended link is over.
 * @param {ControllerState} state
 */
export function linkForgotten(state) {
  state.link.ending = false;
}

/**
 * Whether an answer asked for under `epoch` still belongs to the current link.
 * @param {ControllerState} state
 * @param {number} epoch
 */
export function isCurrentLink(state, epoch) {
  return state.link.epoch === epoch;
}

/**
 * Takes the server's clock reading of an answer asked for at t0 and received at t1 as read
 * halfway between. A missing or unreadable reading keeps the last estimate.
 * @param {ControllerState} state
 * @param {number|null} serverNow
 * @param {number} t0
 * @param {number} t1
 */
export function noteServerClock(state, serverNow, t0, t1) {
  if (typeof serverNow === 'number' && Number.isFinite(serverNow)) {
    state.clockOffsetMs = serverNow - (t0 + t1) / 2;
  }
}
