// The UI document's main program: owns the state that outlives a call, runs the one-second
// tick that pairs, follows sessions, tracks and reports, and decides which screen is drawn.
// Everything it reaches outside itself (clock, timers, host, pairing, backend, trackers,
// screens, the page's visibility) comes in as a dependency, so the whole of it runs against
// fakes in tests.

import { alwaysShown } from './visibility.js';
import { linkScreenKey, statusScreenKey } from './render-key.js';

/** @typedef {import('./types.js').DeviceInfo} DeviceInfo */
/** @typedef {import('./types.js').PairingTicket} PairingTicket */
/** @typedef {import('./types.js').Session} Session */
/** @typedef {import('./types.js').StatusModel} StatusModel */
/** @typedef {import('./host.js').Host} Host */
/** @typedef {import('./visibility.js').Visibility} Visibility */

export const pollIntervalMs = 5000;
export const pushIntervalMs = 5000;
export const tickDelayMs = 1000;
export const codeRetryMs = 10000;

export const messages = Object.freeze({
  codeFailed: 'Could not get a code. Check the connection and try again.',
  pairingUnreachable: 'Could not reach Korvane. Retrying...',
  signedOut: 'This computer was signed out. Enter the new code on your phone to link it again.',
  noConnection: 'No connection to Korvane. Retrying...',
  pushFailed: 'Could not send the last minutes. Retrying...',
  unsupported: 'This system is not supported.',
});

/**
 * The tracker surface the controller drives.
 * @typedef {object} Tracker
 * @property {Session} session
 * @property {import('./types.js').CurrentActivity|null} now
 * @property {() => Promise<void>} start
 * @property {() => Promise<void>} collect
 * @property {(deviceId: string) => Promise<void>} push
 * @property {(deviceId: string) => Promise<void>} stop
 * @property {() => import('./types.js').StateTotals} totals
 */

/**
 * @typedef {object} ControllerBackend
 * @property {() => Promise<object|null>} getSession  the stored sign-in; throws when it cannot be read
 * @property {() => Promise<void>} signOutLocal
 * @property {(deviceId: string) => Promise<{server_now: string, session: any}>} desktopPoll
 * @property {(deviceId: string) => Promise<void>} unlinkDevice
 * @property {() => Promise<{id?: string, email?: string|null}|null>} getUser
 * @property {(userId: string) => Promise<{username?: string|null}|null>} readProfile
 */

/**
 * @typedef {object} ControllerPairing
 * @property {() => string|null} loadDeviceId
 * @property {(id: string|null) => void} storeDeviceId
 * @property {() => boolean} isLinked
 * @property {(platform: string, name: string) => Promise<PairingTicket>} startPairing
 * @property {(ticket: PairingTicket) => Promise<string>} pollPairing
 */

/**
 * @typedef {object} ControllerDeps
 * @property {Element} root   the document's `main#app`
 * @property {Host} host
 * @property {ControllerPairing} pairing
 * @property {ControllerBackend} backend
 * @property {(session: Session, offsetMs: number) => Tracker} createTracker
 * @property {{renderLinkScreen: Function, renderStatusScreen: Function}} screens
 * @property {{now: () => number}} [clock]
 * @property {(fn: () => void, ms: number) => unknown} [schedule]
 * @property {{error: (...args: any[]) => void}} [log]
 * @property {Visibility} [visibility]  while the page is hidden, renders are put off until it
 *   is shown; always visible when left out
 */

/**
 * A sign-in read that failed for want of a connection (the client could not renew an expired
 * token) says nothing about whether this computer is still signed in.
 * @param {any} failure
 */
function isUnreachable(failure) {
  const inner = failure?.error ?? failure?.cause ?? failure;
  return inner?.name === 'AuthRetryableFetchError';
}

/**
 * Builds the controller. Nothing runs until `boot`.
 * @param {ControllerDeps} deps
 */
export function createController(deps) {
  const { root, host, pairing, backend, createTracker, screens } = deps;
  const clock = deps.clock ?? { now: () => Date.now() };
  const schedule = deps.schedule ?? ((fn, ms) => setTimeout(fn, ms));
  const log = deps.log ?? console;
  const visibility = deps.visibility ?? alwaysShown;

  const state = {
    /** @type {DeviceInfo} */
    deviceInfo: { platform: 'other', name: 'Computer' },
    /** @type {PairingTicket|null} */
    ticket: null,
    /** @type {string|null} */
    pairingError: null,
    /** @type {string|null} */
    signedOutNotice: null,
    accountLabel: 'your account',
    /** @type {Tracker|null} */
    activeTracker: null,
    clockOffsetMs: 0,
    /** @type {string|null} */
    connectionError: null,
    lastPollAt: 0,
    lastPushAt: 0,
    lastCodeRequestAt: 0,
    /** @type {'unread'|'on'|'off'} */
    autostart: /** @type {'unread'|'on'|'off'} */ ('unread'),
  };

  // Set when a render was put off because the page was hidden; showing the page draws it.
  let renderDeferred = false;
  // The key of the screen now drawn (render-key.js); null when the next render must draw.
  /** @type {string|null} */
  let drawnKey = null;

  // Counts local unlinks. A backend answer that arrives after the link it was asked for has
  // been dropped belongs to no link any more and must not start a tracker or unlink again.
  let linkEpoch = 0;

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

  /**
   * Takes the tracker out of use and ends sampling. Sampling is ended even without a tracker:
   * a tracker detached by a poll may still be stopping, and an unlink must not finish while
   * the host is still sampling for it.
   */
  async function dropTracker() {
    state.activeTracker = null;
    try {
      await host.stopSampling();
    } catch (failure) {
      log.error('stop sampling', failure);
    }
  }

  async function readAutostartState() {
    state.autostart = (await host.readAutostart()) ? 'on' : 'off';
  }

  async function boot() {
    visibility.onShown(() => {
      if (renderDeferred) render();
    });
    try {
      try {
        const info = await host.deviceInfo();
        if (info && typeof info === 'object') {
          state.deviceInfo = { platform: String(info.platform), name: String(info.name) };
        }
      } catch (failure) {
        log.error('device info', failure);
      }
      const signIn = await readSignIn();
      const deviceId = pairing.loadDeviceId();
      if (signIn === 'no' || !deviceId) {
        pairing.storeDeviceId(null);
        if (signIn !== 'no') await signOut();
        await requestCode();
      } else {
        try {
          await loadAccountLabel();
        } catch (failure) {
          log.error('account', failure);
        }
      }
      await readAutostartState();
      render();
    } catch (failure) {
      log.error('start-up', failure);
    }
    startTickLoop();
  }

  function startTickLoop() {
    const loop = async () => {
      try {
        await tick();
      } catch (failure) {
        log.error('tick', failure);
      }
      schedule(loop, tickDelayMs);
    };
    void loop();
  }

  async function tick() {
    const deviceId = pairing.loadDeviceId();
    if (!deviceId) {
      await pairingStep();
      render();
      return;
    }
    const t = clock.now();
    if (t - state.lastPollAt >= pollIntervalMs) {
      state.lastPollAt = t;
      await pollBackend(deviceId);
    }
    const tracker = state.activeTracker;
    if (tracker) {
      await tracker.collect();
      // An unlink or a poll may have dropped the tracker while the host was draining.
      if (state.activeTracker === tracker && t - state.lastPushAt >= pushIntervalMs) {
        state.lastPushAt = t;
        try {
          await tracker.push(deviceId);
        } catch (failure) {
          log.error('push', failure);
          state.connectionError = messages.pushFailed;
        }
      }
    }
    render();
  }

  async function pairingStep() {
    const now = clock.now();
    const ticket = state.ticket;
    if (!ticket) {
      if (now - state.lastCodeRequestAt >= codeRetryMs) await requestCode();
      return;
    }
    if (!(ticket.expiresAt > now)) {
      await requestCode();
      return;
    }
    let outcome;
    try {
      outcome = await pairing.pollPairing(ticket);
    } catch (failure) {
      log.error('pairing poll', failure);
      state.pairingError = messages.pairingUnreachable;
      return;
    }
    if (outcome === 'linked') {
      await finishLinking();
      return;
    }
    // A "New code" click while this poll was out has replaced the ticket; leave the new one.
    if (outcome === 'expired' && state.ticket === ticket) await requestCode();
  }

  async function finishLinking() {
    try {
      state.ticket = null;
      state.signedOutNotice = null;
      await host.setAutostart(true);
      await readAutostartState();
      await loadAccountLabel();
      const deviceId = pairing.loadDeviceId();
      if (deviceId) await pollBackend(deviceId);
    } catch (failure) {
      log.error('linking', failure);
      state.pairingError = messages.pairingUnreachable;
    }
  }

  async function requestCode() {
    state.lastCodeRequestAt = clock.now();
    state.pairingError = null;
    try {
      if (state.deviceInfo.platform === 'other') throw new Error(messages.unsupported);
      state.ticket = await pairing.startPairing(state.deviceInfo.platform, state.deviceInfo.name);
    } catch (failure) {
      log.error('pairing start', failure);
      state.ticket = null;
      state.pairingError = messages.codeFailed;
    }
    render();
  }

  /** @param {string} deviceId */
  async function pollBackend(deviceId) {
    const epoch = linkEpoch;
    const t0 = clock.now();
    let answer;
    try {
      answer = await backend.desktopPoll(deviceId);
    } catch (failure) {
      if (epoch === linkEpoch) await pollFailed(failure, epoch);
      return;
    }
    if (epoch !== linkEpoch) return;
    state.connectionError = null;
    const t1 = clock.now();
    const serverNow = Date.parse(answer?.server_now);
    // An unreadable server time keeps the last estimate instead of turning every time into NaN.
    if (Number.isFinite(serverNow)) state.clockOffsetMs = serverNow - (t0 + t1) / 2;

    const running = runningSession(answer?.session, clock.now() + state.clockOffsetMs);
    const current = state.activeTracker;
    if (current && (!running || current.session.id !== running.id)) {
      state.activeTracker = null;
      await current.stop(deviceId);
      if (epoch !== linkEpoch) return;
    }
    if (running && !state.activeTracker) {
      const tracker = createTracker(running, state.clockOffsetMs);
      state.activeTracker = tracker;
      await tracker.start();
    }
  }

  /**
   * @param {any} failure
   * @param {number} epoch
   */
  async function pollFailed(failure, epoch) {
    log.error('backend poll', failure);
    const code = typeof failure?.code === 'string' ? failure.code : '';
    if (code === 'P0002') {
      await resetLink();
      return;
    }
    const signIn = await readSignIn();
    if (epoch !== linkEpoch) return;
    if (signIn === 'no' || code === '42501' || code === 'PGRST301') {
      state.signedOutNotice = messages.signedOut;
      await resetLink();
      return;
    }
    state.connectionError = messages.noConnection;
  }

  async function unlinkComputer() {
    linkEpoch += 1;
    const deviceId = pairing.loadDeviceId();
    await dropTracker();
    if (deviceId) {
      try {
        await backend.unlinkDevice(deviceId);
      } catch (failure) {
        log.error('unlink', failure);
      }
    }
    await resetLink();
    render();
  }

  async function resetLink() {
    linkEpoch += 1;
    await dropTracker();
    pairing.storeDeviceId(null);
    await host.setAutostart(false);
    state.autostart = 'off';
    await signOut();
    state.ticket = null;
    requestCode().catch((failure) => log.error('pairing start', failure));
  }

  async function toggleAutostart() {
    await host.setAutostart(state.autostart !== 'on');
    await readAutostartState();
    // The click has already flipped the box on the screen; when the host refused, the state
    // and so the key are unchanged, and only a fresh drawing puts the box back.
    drawnKey = null;
    render();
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

  /**
   * Starts a user action without waiting for it; its failure goes to the console.
   * @param {() => Promise<void>} action
   * @param {string} label
   */
  const userAction = (action, label) => () => {
    action().catch((failure) => log.error(label, failure));
  };
  const onNewCode = userAction(requestCode, 'pairing start');
  const onUnlink = userAction(unlinkComputer, 'unlink');
  const onToggleAutostart = userAction(toggleAutostart, 'autostart');

  /**
   * Draws the screen for the current state. While the page is hidden nothing is drawn: the
   * tick goes on polling, collecting and pushing, and the screen is drawn from the state of
   * that moment once the page is shown. A screen that would come out as the one drawn last is
   * left as it is.
   */
  function render() {
    if (visibility.hidden()) {
      renderDeferred = true;
      return;
    }
    renderDeferred = false;
    draw();
  }

  function draw() {
    if (!pairing.isLinked()) {
      const message = state.pairingError ?? state.signedOutNotice ?? null;
      const now = clock.now();
      drawOnce(linkScreenKey(state.ticket, message, now), () =>
        screens.renderLinkScreen(root, state.ticket, message, onNewCode, now),
      );
      return;
    }
    const tracker = state.activeTracker;
    /** @type {StatusModel} */
    const model = {
      account: state.accountLabel,
      platform: state.deviceInfo.platform,
      session: tracker
        ? {
            leftSec: (tracker.session.endsAt - (clock.now() + state.clockOffsetMs)) / 1000,
            now: tracker.now,
            totals: tracker.totals(),
          }
        : null,
      error: state.connectionError,
      autostart: state.autostart,
      onToggleAutostart,
      onUnlink,
    };
    drawOnce(statusScreenKey(model), () => screens.renderStatusScreen(root, model));
  }

  /**
   * Draws unless the screen of this key is the one drawn last. A drawing that fails keeps the
   * old key, so the next render tries again.
   * @param {string} key
   * @param {() => void} drawScreen
   */
  function drawOnce(key, drawScreen) {
    if (key === drawnKey) return;
    drawScreen();
    drawnKey = key;
  }

  return {
    state,
    boot,
    tick,
    requestCode,
    pollBackend,
    unlinkComputer,
    resetLink,
    toggleAutostart,
    loadAccountLabel,
    render,
  };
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
