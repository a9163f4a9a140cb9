// Linking this computer while it is unlinked: code requests, following the code until the phone
// approves it, then the sign-in and the device link, tried again after a failure while the code
// lives. What happens once the computer is linked is the controller's (`onLinked`).

import { messages } from '../screens/messages.js';
import { noteServerClock } from './controller-state.js';

/** @typedef {import('../types.js').ApprovalInProgress} ApprovalInProgress */
/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').PairingAnswer} PairingAnswer */
/** @typedef {import('../types.js').PairingTicket} PairingTicket */

export const codeRetryMs = 10000;
// After a failed step of completing an approval, the next try waits this long, doubling with
// each failure up to the cap.
export const approvalRetryFirstMs = 1000;
export const approvalRetryMaxMs = 8000;

/**
 * @typedef {object} LinkingDeps
 * @property {ControllerState} state
 * @property {import('./controller.js').ControllerPairing} pairing
 * @property {Pick<import('./controller.js').ControllerBackend, 'unlinkDevice'>} backend
 * @property {{now: () => number}} clock
 * @property {{error: (...args: any[]) => void}} log
 * @property {() => void} render
 * @property {() => Promise<void>} signOut   never fails
 * @property {() => Promise<void>} onLinked   the device id is stored; never fails
 * @property {(reached: boolean) => void} [onServiceContact]   told whether each call to the
 *   backend reached it
 */

/**
 * @typedef {object} Linking
 * @property {() => Promise<void>} requestCode   a new code now; never fails
 * @property {(now: number) => Promise<void>} requestCodeWhenDue
 * @property {(ticket: PairingTicket, now: number) => Promise<void>} followApproval
 * @property {(progress: ApprovalInProgress, now: number) => Promise<void>} completeApprovalWhenDue
 */

/**
 * @param {LinkingDeps} deps
 * @returns {Linking}
 */
export function createLinking({
  state,
  pairing,
  backend,
  clock,
  log,
  render,
  signOut,
  onLinked,
  onServiceContact = () => {},
}) {
  /** @param {number} now */
  async function requestCodeWhenDue(now) {
    if (now - state.lastCodeRequestAt >= codeRetryMs) await requestCode();
  }

  /**
   * @param {PairingTicket} ticket
   * @param {number} now
   */
  async function followApproval(ticket, now) {
    // A code is replaced no sooner than the retry interval, whatever the two clocks say: a
    // wrong estimate of the server's clock must not turn into a code request every tick.
    const replaceable = now - state.lastCodeRequestAt >= codeRetryMs;
    if (replaceable && !(ticket.expiresAt > now + state.clockOffsetMs)) {
      await requestCode();
      return;
    }
    const t0 = clock.now();
    /** @type {PairingAnswer} */
    let answer;
    try {
      answer = await pairing.pollPairing(ticket);
    } catch (failure) {
      log.error('pairing poll', failure);
      onServiceContact(false);
      state.pairingError = messages.pairingUnreachable;
      return;
    }
    onServiceContact(true);
    noteServerClock(state, answer.serverNow, t0, clock.now());
    if (answer.approval) {
      state.approval = {
        approval: answer.approval,
        signedIn: false,
        failures: 0,
        nextAttemptAt: 0,
        giveUpAt: ticket.expiresAt - state.clockOffsetMs,
      };
      await completeApprovalWhenDue(state.approval, clock.now());
      return;
    }
    // A "New code" click while this poll was out has replaced the ticket; leave the new one.
    if (answer.status === 'expired' && state.ticket === ticket && replaceable) await requestCode();
  }

  /**
   * The backend hands an approval out once, so a failed step is tried again with the same
   * approval until the code's life is over; the sign-in is not repeated once it succeeded.
   * @param {ApprovalInProgress} progress
   * @param {number} now
   */
  async function completeApprovalWhenDue(progress, now) {
    if (now < progress.nextAttemptAt) return;
    try {
      if (!progress.signedIn) {
        await pairing.signInWithApproval(progress.approval);
        progress.signedIn = true;
      }
      await pairing.linkApprovedDevice(progress.approval);
    } catch (failure) {
      log.error('linking', failure);
      progress.failures += 1;
      const retryAt = clock.now() + approvalRetryDelayMs(progress.failures);
      if (isFinalApprovalFailure(failure) || retryAt >= progress.giveUpAt) {
        await abandonApproval(progress);
        return;
      }
      progress.nextAttemptAt = retryAt;
      state.pairingError = messages.pairingUnreachable;
      return;
    }
    if (state.approval === progress) state.approval = null;
    await onLinked();
  }

  /**
   * Gives an approval up. The backend made a device for it; once signed in, that device is
   * removed again, so that no unlinked device is left in the account.
   * @param {ApprovalInProgress} progress
   */
  async function abandonApproval(progress) {
    if (state.approval === progress) state.approval = null;
    if (progress.signedIn) {
      try {
        await backend.unlinkDevice(progress.approval.deviceId);
      } catch (failure) {
        log.error('unlink', failure);
      }
      await signOut();
    }
    state.ticket = null;
    await requestCodeWhenDue(clock.now());
  }

  async function requestCode() {
    state.lastCodeRequestAt = clock.now();
    state.pairingError = null;
    try {
      if (state.deviceInfo.platform === 'other') throw new Error(messages.unsupported);
      const t0 = clock.now();
      const started = await pairing.startPairing(state.deviceInfo.platform, state.deviceInfo.name);
      state.ticket = started.ticket;
      onServiceContact(true);
      noteServerClock(state, started.serverNow, t0, clock.now());
    } catch (failure) {
      log.error('pairing start', failure);
      if (state.deviceInfo.platform !== 'other') onServiceContact(false);
      state.ticket = null;
      state.pairingError = messages.codeFailed;
    }
    render();
  }

  return { requestCode, requestCodeWhenDue, followApproval, completeApprovalWhenDue };
}

/**
 * The wait before the next try of a failed approval step.
 * @param {number} failures failed tries so far, at least 1
 */
export function approvalRetryDelayMs(failures) {
  return Math.min(approvalRetryMaxMs, approvalRetryFirstMs * 2 ** (failures - 1));
}

/**
 * A failure that trying the same approval again cannot mend: the sign-in token was refused
 * (used or run out), or the backend refused the device or the sign-in for good.
 * @param {any} failure
 */
function isFinalApprovalFailure(failure) {
  const status = failure?.error?.status;
  const refused = typeof status === 'number' && status >= 400 && status < 500;
  return refused || failure?.signedOut === true || failure?.code === 'P0002';
}
