// The UI document's main program: runs the one-second tick that pairs, follows sessions,
// tracks and reports. Each tick works out the phase the companion is in and runs that phase's
// step; the state lives in controller-state.js, the linking steps in linking.js and the drawing
// in drawing.js. Everything it reaches outside itself (clock, timers, host, pairing, backend,
// trackers, screens, the page's visibility) comes in as a dependency, so the whole of it runs
// against fakes in tests.

import { alwaysShown } from '../screens/visibility.js';
import { withReportedEnd } from '../rules/session-span.js';
import { createDrawing } from '../screens/drawing.js';
import { createLinking } from './linking.js';
import { messages, shellExtensionNotice } from '../screens/messages.js';
import { acceptedLater, lastSessionOf, loadLastSession, saveLastSession } from './last-session.js';
import {
  Phase,
  createControllerState,
  endLink,
  isCurrentLink,
  linkForgotten,
  noteServerClock,
  phaseOf,
} from './controller-state.js';

/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */
/** @typedef {import('../types.js').Approval} Approval */
/** @typedef {import('../types.js').ApprovalInProgress} ApprovalInProgress */
/** @typedef {import('../types.js').PairingAnswer} PairingAnswer */
/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').PairingTicket} PairingTicket */
/** @typedef {import('../types.js').Session} Session */
/** @typedef {import('../host/host.js').Host} Host */
/** @typedef {import('../screens/visibility.js').Visibility} Visibility */

export const pollIntervalMs = 5000;
export const pushIntervalMs = 5000;
export const tickDelayMs = 1000;
// How often the "This computer" view asks the host again while it is open.
export const desktopFactsIntervalMs = 5000;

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
  const { unsent, recordStorage } = deps;
  /** @type {Promise<void>|null} */
  let runningTick = null;
  /** @type {Promise<void>|null} */
  let quitting = null;
  // Whether the last session poll was answered: with the keyring locked, it tells whether the
  // sign-in is known anyway (a copy in this app's storage) or every call waits for the keyring.
  let lastPollAnswered = false;
  let keyringWasLocked = false;
  /** @type {Promise<void>|null} */
  let unlocking = null;

  /**
   * Starts a user action without waiting for it; its failure goes to the console.
   * @param {() => Promise<void>} action
   * @param {string} label
   */
  const userAction = (action, label) => () => {
    action().catch((failure) => log.error(label, failure));
  };
  const linking = createLinking({
    state,
    pairing,
    backend,
    clock,
    log,
    render: () => drawing.render(),
    signOut,
    onLinked: finishLinking,
    onServiceContact: noteServiceContact,
  });
  const { requestCode, requestCodeWhenDue, followApproval, completeApprovalWhenDue } = linking;
  const drawing = createDrawing({
    root,
    screens,
    isLinked: pairing.isLinked,
    clock,
    visibility: deps.visibility ?? alwaysShown,
    state,
    actions: {
      onNewCode: userAction(requestCode, 'pairing start'),
      onUnlink: userAction(unlinkComputer, 'unlink'),
      onToggleStartAtLogin: userAction(toggleStartAtLogin, 'autostart'),
      onShowSent: () => showSent(true),
      onHideSent: () => showSent(false),
      onShowComputer: () => showComputer(true),
      onHideComputer: () => showComputer(false),
      onUnlockKeyring: userAction(unlockKeyring, 'credential store'),
    },
  });
  const { render } = drawing;
  listenForEscape();

  // Start-up

  async function boot() {
    try {
      await readDeviceInfo();
      state.desktopNotice = shellExtensionNotice(await host.shellExtensionState());
      const signIn = await readSignIn();
      const deviceId = pairing.loadDeviceId();
      if (signIn === 'no' || !deviceId) {
        await startUnlinked(signIn);
      } else {
        unsent.restore(deviceId);
        state.lastSession = recordStorage ? loadLastSession(recordStorage) : null;
        await loadAccountLabelLogged();
      }
      await readStartAtLogin();
      await readDesktopFacts();
      followKeyring();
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

  /**
   * A device id without a sign-in, or a sign-in without a device id, is half a link: both go.
   * Start at login is left as it is on this path.
   * @param {'yes'|'no'|'unknown'} signIn
   */
  async function startUnlinked(signIn) {
    pairing.storeDeviceId(null);
    unsent.clear();
    if (signIn !== 'no') await signOut();
    await requestCode();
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
    followKeyring();
    if (state.showingComputer) await readDesktopFactsWhenDue(clock.now());
    render();
  }

  /**
   * While the credential store does not answer, its notice stands in for the connection
   * message, saying what is at stake, and the store is asked again when due; the tick does not
   * wait for that. Once it answers, what waited for it is read again at once.
   */
  function followKeyring() {
    const locked = Boolean(backend.keyringLocked);
    state.keyringLocked = locked;
    if (locked) {
      keyringWasLocked = true;
      state.connectionError = lastPollAnswered
        ? messages.keyringLockedSignInKept
        : messages.keyringLocked;
      backend.retryKeyring?.().catch((failure) => log.error('credential store', failure));
      return;
    }
    const notice = state.connectionError;
    if (notice === messages.keyringLocked || notice === messages.keyringLockedSignInKept) {
      state.connectionError = null;
    }
    if (keyringWasLocked) {
      keyringWasLocked = false;
      readAgainAfterUnlock();
    }
  }

  /** The account label and the session poll waited for the sign-in: both go now. */
  function readAgainAfterUnlock() {
    if (!pairing.loadDeviceId()) return;
    state.lastPollAt = -Infinity;
    loadAccountLabelLogged().then(render);
  }

  /** One unlock prompt at a time; a dismissed prompt leaves the notice as it was. */
  async function unlockKeyring() {
    unlocking ??= (async () => {
      try {
        let unlocked = false;
        try {
          unlocked = await host.unlockSecretStore();
        } finally {
          // The view's sign-in row says what the store answered, unlocked or not.
          if (state.showingComputer) await readDesktopFacts().catch(() => {});
        }
        if (!unlocked) return render();
        await backend.retryKeyringNow?.();
        followKeyring();
        render();
      } finally {
        unlocking = null;
      }
    })();
    return unlocking;
  }

  /**
   * Linked, with or without a session: the poll comes first, since it may start, end or
   * replace the session; the tracker it leaves, if any, collects in this same tick.
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function followLink(deviceId, t) {
    await pollWhenDue(deviceId, t);
    await trackWhenTracking(deviceId, t);
    if (!pairing.loadDeviceId() || state.link.ending) return;
    await unsent.sendDue(async (sessionId, segments) => {
      await backend.pushDesktopSegments(deviceId, sessionId, segments);
      noteAcceptedLater(sessionId, segments);
    }, clock.now());
    saveUnsent(deviceId, clock.now());
  }

  /**
   * What a quit or a crash from here on would lose goes to storage: the segments of ended
   * sessions still waiting and those the running tracker has not had accepted.
   * @param {string} deviceId
   * @param {number|null} [now] null before a quit: every change is written at once
   */
  function saveUnsent(deviceId, now = null) {
    const tracker = state.activeTracker;
    const running = tracker ? { sessionId: tracker.session.id, segments: tracker.unsent() } : null;
    unsent.save(deviceId, running, now);
  }

  async function prepareToQuit() {
    quitting ??= (async () => {
      // A tick still waiting on the backend may outlast the host's grace period.
      const linkedId = pairing.loadDeviceId();
      if (linkedId && !state.link.ending) saveUnsent(linkedId);
      try {
        await runningTick;
      } catch {
        // The tick's own failure was reported by the loop.
      }
      const deviceId = pairing.loadDeviceId();
      const tracker = state.activeTracker;
      if (!deviceId || state.link.ending) return;
      if (tracker) {
        try {
          await tracker.collect();
          await tracker.push(deviceId);
        } catch (failure) {
          log.error('push', failure);
        }
      }
      saveUnsent(deviceId);
    })();
    return quitting;
  }

  // Linked: what follows a completed approval

  /** The approval is complete and the device id stored. Never fails. */
  async function finishLinking() {
    try {
      state.ticket = null;
      state.signedOutNotice = null;
      await host.setStartAtLogin(true);
      await readStartAtLogin();
      await loadAccountLabel();
      // This poll is the link's first answer; it does not count towards the poll interval.
      const deviceId = pairing.loadDeviceId();
      if (deviceId) await pollBackend(deviceId);
    } catch (failure) {
      log.error('linking', failure);
      state.pairingError = messages.pairingUnreachable;
    }
  }

  /**
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function pollWhenDue(deviceId, t) {
    if (t - state.lastPollAt < pollIntervalMs) return;
    state.lastPollAt = t;
    await pollBackend(deviceId);
  }

  /**
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function trackWhenTracking(deviceId, t) {
    const tracker = state.activeTracker;
    if (!tracker) return;
    await tracker.collect();
    // An unlink or a poll may have dropped the tracker while the host was draining.
    if (state.activeTracker !== tracker || t - state.lastPushAt < pushIntervalMs) return;
    state.lastPushAt = t;
    try {
      await tracker.push(deviceId);
    } catch (failure) {
      log.error('push', failure);
      state.connectionError = messages.pushFailed;
    }
  }

  // Following the backend

  /** @param {string} deviceId */
  async function pollBackend(deviceId) {
    const epoch = state.link.epoch;
    const t0 = clock.now();
    let answer;
    try {
      answer = await backend.desktopPoll(deviceId);
    } catch (failure) {
      lastPollAnswered = false;
      if (isCurrentLink(state, epoch)) await pollFailed(failure, epoch);
      return;
    }
    lastPollAnswered = true;
    if (!isCurrentLink(state, epoch)) return;
    state.connectionError = null;
    noteServiceContact(true);
    noteServerClock(state, Date.parse(answer?.server_now), t0, clock.now());
    state.activeTracker?.setOffset(state.clockOffsetMs);
    const running = runningSession(answer?.session, clock.now() + state.clockOffsetMs);
    // The tracker's last push must not reach past the end the phone gave the session.
    const tracked = state.activeTracker;
    if (tracked) tracked.session = withReportedEnd(tracked.session, answer?.session);
    await followSession(running, deviceId, epoch);
  }

  /**
   * Ends a tracker whose session is over or replaced, then tracks the running one. The old
   * tracker is detached before it stops, so a screen drawn meanwhile shows the waiting card.
   * @param {Session|null} running
   * @param {string} deviceId
   * @param {number} epoch
   */
  async function followSession(running, deviceId, epoch) {
    const current = state.activeTracker;
    if (current && (!running || current.session.id !== running.id)) {
      state.activeTracker = null;
      try {
        await current.stop(deviceId);
      } finally {
        // A refused last push is sent on until the backend takes it.
        if (isCurrentLink(state, epoch)) {
          unsent.add(current.session.id, current.unsent());
          keepLastSession(current);
        }
      }
      if (!isCurrentLink(state, epoch)) return;
    }
    if (!running || state.activeTracker) return;
    const tracker = createTracker(running, state.clockOffsetMs);
    state.activeTracker = tracker;
    await tracker.start();
  }

  /**
   * @param {any} failure
   * @param {number} epoch
   */
  async function pollFailed(failure, epoch) {
    log.error('backend poll', failure);
    noteServiceContact(false);
    const code = typeof failure?.code === 'string' ? failure.code : '';
    if (code === 'P0002') {
      await resetLink();
      return;
    }
    // Only a sign-in refused for good, or none left at all, ends the link: a refusal of a call
    // that went out while the sign-in waited to be renewed keeps the link and its segments.
    const signIn = await readSignIn();
    if (!isCurrentLink(state, epoch)) return;
    if (signIn === 'no' || failure?.signedOut === true) {
      state.signedOutNotice = messages.signedOut;
      await resetLink();
      return;
    }
    state.connectionError = messages.noConnection;
  }

  // Ending a link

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

  /** The backend no longer knows this computer or its sign-in. */
  async function resetLink() {
    endLink(state);
    await forgetLink();
  }

  /**
   * The local half of every unlink, after `endLink`. It finishes while the new code request is
   * still under way; the link screen shows the code as not yet known until that ends.
   */
  async function forgetLink() {
    await stopTracking();
    pairing.storeDeviceId(null);
    unsent.clear();
    forgetLastSession();
    linkForgotten(state);
    await host.setStartAtLogin(false);
    state.startAtLogin = 'off';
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

  // Sign-in, account and start at login

  /** @returns {Promise<'yes'|'no'|'unknown'>} */
  async function readSignIn() {
    try {
      return (await backend.getSession()) ? 'yes' : 'no';
    } catch (failure) {
      log.error('sign-in', failure);
      return isUnreachable(failure) ? 'unknown' : 'no';
    }
  }

  async function signOut() {
    try {
      await backend.signOutLocal();
    } catch (failure) {
      // The stored session is gone either way; only the backend was not told.
      log.error('sign-out', failure);
    }
  }

  async function loadAccountLabel() {
    const user = await backend.getUser();
    if (!user?.id) return;
    const row = await backend.readProfile(user.id);
    if (typeof row?.username === 'string' && row.username !== '') {
      state.accountLabel = `@${row.username}`;
    } else if (typeof user.email === 'string' && user.email !== '') {
      state.accountLabel = user.email;
    }
  }

  async function loadAccountLabelLogged() {
    try {
      await loadAccountLabel();
    } catch (failure) {
      log.error('account', failure);
    }
  }

  async function readStartAtLogin() {
    state.startAtLogin = (await host.readStartAtLogin()) ? 'on' : 'off';
  }

  async function toggleStartAtLogin() {
    await host.setStartAtLogin(state.startAtLogin !== 'on');
    await readStartAtLogin();
    // The click has already flipped the box on the screen; when the host refused, the state
    // and so the screen's key are unchanged, and only a fresh drawing puts the box back.
    drawing.redraw();
  }

  // What was sent: the last ended session's record and the view of it

  /**
   * The stopped tracker's record becomes the last session's, in memory and in storage.
   * @param {ActiveTracker} tracker
   */
  function keepLastSession(tracker) {
    state.lastSession = lastSessionOf(tracker);
    storeLastSession();
  }

  /**
   * The backend took segments of an ended session that had waited.
   * @param {string} sessionId
   * @param {import('../backend/backend-client.js').WireSegment[]} segments
   */
  function noteAcceptedLater(sessionId, segments) {
    const before = state.lastSession;
    state.lastSession = acceptedLater(before, sessionId, segments);
    if (state.lastSession !== before) storeLastSession();
  }

  /** An unlinked computer shows nothing of the account it was linked to. */
  function forgetLastSession() {
    state.lastSession = null;
    state.showingSent = false;
    if (recordStorage) saveLastSession(recordStorage, null);
  }

  function storeLastSession() {
    if (recordStorage && !saveLastSession(recordStorage, state.lastSession)) {
      log.error('last session', new Error('local storage refused the record'));
    }
  }

  /** @param {boolean} shown */
  function showSent(shown) {
    if (state.showingSent === shown) return;
    state.showingSent = shown;
    render();
  }

  // This computer: the host's facts, asked for at start and every few seconds while the
  // view is open

  async function readDesktopFacts() {
    state.desktopFactsAt = clock.now();
    try {
      const facts = await host.desktopFacts?.();
      if (facts && typeof facts === 'object') state.desktopFacts = facts;
    } catch (failure) {
      log.error('desktop facts', failure);
    }
  }

  /** @param {number} t */
  async function readDesktopFactsWhenDue(t) {
    if (t - state.desktopFactsAt >= desktopFactsIntervalMs) await readDesktopFacts();
  }

  /** @param {boolean} reached */
  function noteServiceContact(reached) {
    const now = clock.now();
    if (reached) {
      state.service = { lastReachedAt: now, failingSince: null };
    } else if (state.service.failingSince === null) {
      state.service = { ...state.service, failingSince: now };
    }
  }

  /** @param {boolean} shown */
  function showComputer(shown) {
    if (state.showingComputer === shown) return;
    state.showingComputer = shown;
    if (shown) {
      state.showingSent = false;
      readDesktopFacts().then(render, (failure) => log.error('desktop facts', failure));
    }
    render();
  }

  // Escape leaves a view wherever the focus is, also after a click on its text.
  function listenForEscape() {
    root.ownerDocument?.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (state.showingComputer) {
        event.preventDefault();
        showComputer(false);
      } else if (state.showingSent) {
        event.preventDefault();
        showSent(false);
      }
    });
  }

  return { boot, requestCode, unlinkComputer, toggleStartAtLogin, unlockKeyring, prepareToQuit };
}

/**
 * The session of a poll answer when it is running on the server's clock, else null.
 * @param {any} wire the answer's `session` record
 * @param {number} serverNow
 * @returns {Session|null}
 */
export function runningSession(wire, serverNow) {
  if (!wire || typeof wire !== 'object' || wire.ended_at) return null;
  const endsAt = Date.parse(wire.ends_at);
  if (!(endsAt > serverNow)) return null;
  return {
    id: wire.id,
    profile: wire.profile,
    startedAt: Date.parse(wire.started_at),
    endsAt,
    endedAt: null,
  };
}
