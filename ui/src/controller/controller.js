// The UI document's main program: builds the companion's parts and runs the one-second tick.
// Each tick works out the phase the companion is in and runs that phase's step; each part
// keeps its own concern (linking, following sessions, delivering segments, unlinking, the
// account, the keyring, start at login, the last session's record, this computer's view), and
// all of them share the one state the drawing reads. Everything it reaches outside itself
// (clock, timers, host, pairing, backend, trackers, screens, the page's visibility) comes in as
// a dependency, so the whole of it runs against fakes in tests.

import { alwaysShown } from '../screens/visibility.js';
import { createDrawing } from '../screens/drawing.js';
import { messages, shellExtensionNotice } from '../screens/messages.js';
import { Phase, createControllerState, phaseOf } from './controller-state.js';
import { createLinking } from './linking.js';
import { createSessionFollowing } from './session-following.js';
import { createDelivery } from './delivery.js';
import { createUnlinking } from './unlinking.js';
import { createAccount } from './account.js';
import { createKeyring } from './keyring.js';
import { createStartAtLogin } from './start-at-login.js';
import { createLastSessionKeeper } from './last-session-keeper.js';
import { createThisComputer } from './this-computer.js';
import { listenForEscape } from './escape-key.js';

/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */
/** @typedef {import('../types.js').Approval} Approval */
/** @typedef {import('../types.js').ApprovalInProgress} ApprovalInProgress */
/** @typedef {import('../types.js').PairingAnswer} PairingAnswer */
/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').PairingTicket} PairingTicket */
/** @typedef {import('../types.js').Session} Session */
/** @typedef {import('../host/host.js').Host} Host */
/** @typedef {import('../screens/visibility.js').Visibility} Visibility */

export const tickDelayMs = 1000;

/**
 * @typedef {object} ControllerBackend
 * @property {() => Promise<object|null>} getSession  the stored sign-in; throws when it cannot be read
 * @property {() => Promise<void>} signOutLocal
 * @property {(deviceId: string) => Promise<{server_now: string, session: any}>} desktopPoll
 * @property {(deviceId: string) => Promise<void>} unlinkDevice
 * @property {(deviceId: string, sessionId: string,
 *   segments: import('../backend/backend-client.js').WireSegment[]) => Promise<void>} pushDesktopSegments
 * @property {() => Promise<{id?: string, email?: string|null}|null>} getUser
 * @property {(userId: string) => Promise<{username?: string|null}|null>} readProfile
 * @property {boolean} [keyringLocked]  the credential store holds the sign-in but does not
 *   answer; the link is kept meanwhile
 * @property {() => Promise<void>} [retryKeyring]  asks a locked store again when due
 * @property {() => Promise<void>} [retryKeyringNow]  asks a locked store again at once
 */

/**
 * @typedef {object} ControllerPairing
 * @property {() => string|null} loadDeviceId
 * @property {(id: string|null) => void} storeDeviceId
 * @property {() => boolean} isLinked
 * @property {(platform: string, name: string) => Promise<{ticket: PairingTicket, serverNow: number|null}>} startPairing
 * @property {(ticket: PairingTicket) => Promise<PairingAnswer>} pollPairing
 * @property {(approval: Approval) => Promise<void>} signInWithApproval
 * @property {(approval: Approval) => Promise<void>} linkApprovedDevice   stores the device id last
 */

/**
 * @typedef {object} ControllerDeps
 * @property {Element} root   the document's `main#app`
 * @property {Host} host
 * @property {ControllerPairing} pairing
 * @property {ControllerBackend} backend
 * @property {(session: Session, offsetMs: number) => ActiveTracker} createTracker
 * @property {{renderLinkScreen: Function, renderStatusScreen: Function,
 *   renderComputerScreen?: Function}} screens
 * @property {{now: () => number}} [clock]
 * @property {(fn: () => void, ms: number) => unknown} [schedule]
 * @property {{error: (...args: any[]) => void}} [log]
 * @property {Visibility} [visibility]  while the page is hidden, renders are put off until it
 *   is shown; always visible when left out
 * @property {ControllerState} [state]  a fresh state when left out; a test hands in its own
 *   to look at
 * @property {import('./unsent-segments.js').UnsentSegments} unsent  segments not yet accepted
 * @property {Pick<Storage, 'getItem'|'setItem'|'removeItem'>|null} recordStorage  where the
 *   last ended session's record is kept; null keeps none
 */

/**
 * @typedef {object} Controller
 * @property {() => Promise<void>} boot   start-up, then the tick loop; call once
 * @property {() => Promise<void>} requestCode   the link screen's "New code"
 * @property {() => Promise<void>} unlinkComputer   the status screen's "Unlink this computer"
 * @property {() => Promise<void>} toggleStartAtLogin   the status screen's start-at-login box
 * @property {() => Promise<void>} unlockKeyring   the "Unlock the keyring" button and tray item:
 *   the system's unlock prompt, then everything that waited for the sign-in is read at once
 * @property {() => Promise<void>} prepareToQuit   the program is about to end: the tick stops,
 *   the running session's last samples are pushed, and what is still unsent is stored
 */

/**
 * Builds the controller. Nothing runs until `boot`.
 * @param {ControllerDeps} deps
 * @returns {Controller}
 */
export function createController(deps) {
  const { root, host, pairing, backend, createTracker, screens } = deps;
  const clock = deps.clock ?? { now: () => Date.now() };
  const schedule = deps.schedule ?? ((fn, ms) => setTimeout(fn, ms));
  const log = deps.log ?? console;
  const state = deps.state ?? createControllerState();
  /** @type {Promise<void>|null} */
  let runningTick = null;
  /** @type {Promise<void>|null} */
  let quitting = null;

  /**
   * Starts a user action without waiting for it; its failure goes to the console.
   * @param {() => Promise<void>} action
   * @param {string} label
   */
  const userAction = (action, label) => () => {
    action().catch((failure) => log.error(label, failure));
  };
  const render = () => drawing.render();

  const account = createAccount({ state, backend, log });
  const thisComputer = createThisComputer({ state, host, clock, log, render });
  const lastSession = createLastSessionKeeper({
    state,
    storage: deps.recordStorage,
    log,
    render,
  });
  const startAtLogin = createStartAtLogin({ state, host, redraw: () => drawing.redraw() });
  const delivery = createDelivery({ state, backend, unsent: deps.unsent, lastSession, clock, log });
  const linking = createLinking({
    state,
    pairing,
    backend,
    clock,
    log,
    render,
    signOut: account.signOut,
    onLinked: finishLinking,
    onServiceContact: thisComputer.noteServiceContact,
  });
  const { requestCode, requestCodeWhenDue, followApproval, completeApprovalWhenDue } = linking;
  const unlinking = createUnlinking({
    state,
    host,
    pairing,
    backend,
    delivery,
    lastSession,
    startAtLogin,
    signOut: account.signOut,
    requestCode,
    render,
    log,
  });
  const following = createSessionFollowing({
    state,
    backend,
    createTracker,
    delivery,
    readSignIn: account.readSignIn,
    noteServiceContact: thisComputer.noteServiceContact,
    resetLink: unlinking.resetLink,
    clock,
    log,
  });
  const keyring = createKeyring({
    state,
    host,
    backend,
    pollAnswered: following.pollAnswered,
    readAgain: readAgainAfterUnlock,
    readFacts: thisComputer.readFacts,
    render,
    log,
  });
  const drawing = createDrawing({
    root,
    screens,
    isLinked: pairing.isLinked,
    clock,
    visibility: deps.visibility ?? alwaysShown,
    state,
    actions: {
      onNewCode: userAction(requestCode, 'pairing start'),
      onUnlink: userAction(unlinking.unlinkComputer, 'unlink'),
      onToggleStartAtLogin: userAction(startAtLogin.toggle, 'autostart'),
      onShowSent: () => lastSession.show(true),
      onHideSent: () => lastSession.show(false),
      onShowComputer: () => thisComputer.show(true),
      onHideComputer: () => thisComputer.show(false),
      onUnlockKeyring: userAction(keyring.unlock, 'credential store'),
    },
  });
  listenForEscape(root, {
    state,
    hideComputer: () => thisComputer.show(false),
    hideSent: () => lastSession.show(false),
  });

  // Start-up

  async function boot() {
    try {
      await readDeviceInfo();
      state.desktopNotice = shellExtensionNotice(await host.shellExtensionState());
      const signIn = await account.readSignIn();
      const deviceId = pairing.loadDeviceId();
      if (signIn === 'no' || !deviceId) {
        await unlinking.dropHalfLink(signIn);
      } else {
        delivery.restore(deviceId);
        lastSession.restore();
        await account.loadLabelLogged();
      }
      await startAtLogin.read();
      await thisComputer.readFacts();
      keyring.follow();
      render();
    } catch (failure) {
      log.error('start-up', failure);
    }
    startTickLoop();
  }

  async function readDeviceInfo() {
    try {
      const info = await host.deviceInfo();
      if (info && typeof info === 'object') {
        state.deviceInfo = { platform: String(info.platform), name: String(info.name) };
      }
    } catch (failure) {
      log.error('device info', failure);
    }
  }

  function startTickLoop() {
    const loop = async () => {
      if (quitting) return;
      runningTick = tick();
      try {
        await runningTick;
      } catch (failure) {
        log.error('tick', failure);
      }
      runningTick = null;
      if (!quitting) schedule(loop, tickDelayMs);
    };
    void loop();
  }

  // The tick: one step of the phase the companion is in, then the screen

  async function tick() {
    const deviceId = pairing.loadDeviceId();
    const t = clock.now();
    switch (phaseOf(state, deviceId)) {
      case Phase.noCode:
        await requestCodeWhenDue(t);
        break;
      case Phase.awaitingApproval:
        await followApproval(/** @type {PairingTicket} */ (state.ticket), t);
        break;
      case Phase.completingApproval:
        await completeApprovalWhenDue(/** @type {ApprovalInProgress} */ (state.approval), t);
        break;
      case Phase.linkedIdle:
      case Phase.tracking:
        await followLink(/** @type {string} */ (deviceId), t);
        break;
      case Phase.unlinking:
        // The unlink under way finishes on its own; nothing more is asked for this device.
        break;
    }
    keyring.follow();
    if (state.showingComputer) await thisComputer.readFactsWhenDue(clock.now());
    render();
  }

  /**
   * Linked, with or without a session: the poll comes first, since it may start, end or
   * replace the session; the tracker it leaves, if any, collects in this same tick.
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function followLink(deviceId, t) {
    await following.pollWhenDue(deviceId, t);
    await delivery.pushRunningWhenDue(deviceId, t);
    if (!pairing.loadDeviceId() || state.link.ending) return;
    await delivery.sendWaiting(deviceId);
  }

  /** The approval is complete and the device id stored. Never fails. */
  async function finishLinking() {
    try {
      state.ticket = null;
      state.signedOutNotice = null;
      await startAtLogin.switchOn();
      await account.loadLabel();
      // This poll is the link's first answer; it does not count towards the poll interval.
      const deviceId = pairing.loadDeviceId();
      if (deviceId) await following.poll(deviceId);
    } catch (failure) {
      log.error('linking', failure);
      state.pairingError = messages.pairingUnreachable;
    }
  }

  /** The account label and the session poll waited for the sign-in: both go now. */
  function readAgainAfterUnlock() {
    if (!pairing.loadDeviceId()) return;
    following.pollSoon();
    account.loadLabelLogged().then(render);
  }

  async function prepareToQuit() {
    quitting ??= (async () => {
      // A tick still waiting on the backend may outlast the host's grace period.
      const linkedId = pairing.loadDeviceId();
      if (linkedId && !state.link.ending) delivery.save(linkedId);
      try {
        await runningTick;
      } catch {
        // The tick's own failure was reported by the loop.
      }
      const deviceId = pairing.loadDeviceId();
      if (!deviceId || state.link.ending) return;
      await delivery.lastPush(deviceId);
    })();
    return quitting;
  }

  return {
    boot,
    requestCode,
    unlinkComputer: unlinking.unlinkComputer,
    toggleStartAtLogin: startAtLogin.toggle,
    unlockKeyring: keyring.unlock,
    prepareToQuit,
  };
}
