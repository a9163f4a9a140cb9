// Ending a link: the user's unlink, the backend's word that it no longer knows this computer
// or its sign-in, and the half link a start-up finds. Each ends with a new code being asked for.

import { endLink, linkForgotten } from './controller-state.js';

/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * @typedef {object} Unlinking
 * @property {() => Promise<void>} unlinkComputer   the status screen's "Unlink this computer"
 * @property {() => Promise<void>} resetLink   the backend no longer knows this computer or its
 *   sign-in
 * @property {(signIn: 'yes'|'no'|'unknown') => Promise<void>} dropHalfLink   at start-up
 */

/**
 * @typedef {object} UnlinkingDeps
 * @property {ControllerState} state
 * @property {Pick<import('../host/host.js').Host, 'stopTracking'>} host
 * @property {Pick<import('./controller.js').ControllerPairing, 'loadDeviceId'|'storeDeviceId'>} pairing
 * @property {Pick<import('./controller.js').ControllerBackend, 'unlinkDevice'>} backend
 * @property {Pick<import('./delivery.js').Delivery, 'forget'>} delivery
 * @property {Pick<import('./last-session-keeper.js').LastSessionKeeper, 'forget'>} lastSession
 * @property {Pick<import('./start-at-login.js').StartAtLogin, 'switchOff'>} startAtLogin
 * @property {() => Promise<void>} signOut
 * @property {() => Promise<void>} requestCode
 * @property {() => void} render
 * @property {{error: (...args: any[]) => void}} log
 */

/**
 * @param {UnlinkingDeps} deps
 * @returns {Unlinking}
 */
export function createUnlinking(deps) {
  const { state, host, pairing, backend, delivery, lastSession, startAtLogin } = deps;
  const { signOut, requestCode, render, log } = deps;

  async function unlinkComputer() {
    const deviceId = pairing.loadDeviceId();
    endLink(state);
    await stopTracking();
    if (deviceId) {
      try {
        await backend.unlinkDevice(deviceId);
      } catch (failure) {
        log.error('unlink', failure);
      }
    }
    await forgetLink();
    render();
  }

  async function resetLink() {
    endLink(state);
    await forgetLink();
  }

  /**
   * A device id without a sign-in, or a sign-in without a device id, is half a link: both go.
   * Start at login is left as it is on this path.
   * @param {'yes'|'no'|'unknown'} signIn
   */
  async function dropHalfLink(signIn) {
    pairing.storeDeviceId(null);
    delivery.forget();
    if (signIn !== 'no') await signOut();
    await requestCode();
  }

  /**
   * The local half of every unlink, after `endLink`. It finishes while the new code request is
   * still under way; the link screen shows the code as not yet known until that ends.
   */
  async function forgetLink() {
    await stopTracking();
    pairing.storeDeviceId(null);
    delivery.forget();
    lastSession.forget();
    linkForgotten(state);
    await startAtLogin.switchOff();
    await signOut();
    state.ticket = null;
    requestCode().catch((failure) => log.error('pairing start', failure));
  }

  /**
   * Tracking is ended even without a tracker: a tracker detached by a poll may still be
   * stopping, and an unlink must not finish while the host is still sampling for it.
   */
  async function stopTracking() {
    try {
      await host.stopTracking();
    } catch (failure) {
      log.error('stop tracking', failure);
    }
  }

  return { unlinkComputer, resetLink, dropHalfLink };
}
