// Following the phone's sessions: the backend is polled, and a running session gets a tracker
// of its own; a tracker whose session is over or replaced is ended. A poll that fails says
// whether the link is gone or only the connection.

import { withReportedEnd } from '../rules/session-span.js';
import { messages } from '../screens/messages.js';
import { isCurrentLink, noteServerClock } from './controller-state.js';

/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */
/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').Session} Session */

export const pollIntervalMs = 5000;

/**
 * @typedef {object} SessionFollowing
 * @property {(deviceId: string, t: number) => Promise<void>} pollWhenDue
 * @property {(deviceId: string) => Promise<void>} poll   also one that does not count towards
 *   the interval
 * @property {() => void} pollSoon   the next tick polls, whatever the interval
 * @property {() => boolean} pollAnswered   whether the last poll was answered
 */

/**
 * @typedef {object} SessionFollowingDeps
 * @property {ControllerState} state
 * @property {Pick<import('./controller.js').ControllerBackend, 'desktopPoll'>} backend
 * @property {(session: Session, offsetMs: number) => ActiveTracker} createTracker
 * @property {Pick<import('./delivery.js').Delivery, 'endSession'>} delivery
 * @property {() => Promise<'yes'|'no'|'unknown'>} readSignIn
 * @property {(reached: boolean) => void} noteServiceContact
 * @property {() => Promise<void>} resetLink   the backend no longer knows this computer or its
 *   sign-in
 * @property {{now: () => number}} clock
 * @property {{error: (...args: any[]) => void}} log
 */

/**
 * @param {SessionFollowingDeps} deps
 * @returns {SessionFollowing}
 */
export function createSessionFollowing(deps) {
  const { state, backend, createTracker, delivery, readSignIn, noteServiceContact, resetLink } =
    deps;
  const { clock, log } = deps;
  let lastPollAnswered = false;

  /**
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function pollWhenDue(deviceId, t) {
    if (t - state.lastPollAt < pollIntervalMs) return;
    state.lastPollAt = t;
    await poll(deviceId);
  }

  /** @param {string} deviceId */
  async function poll(deviceId) {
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
      await delivery.endSession(current, deviceId, epoch);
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

  return {
    pollWhenDue,
    poll,
    pollSoon() {
      state.lastPollAt = -Infinity;
    },
    pollAnswered: () => lastPollAnswered,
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
