// The one way segments leave this computer. The running session's pushes, the batches of ended
// sessions that wait for the backend, the last push of a session that ended and the last push
// before a quit all go through the same send, which alone calls the backend; the tracker and
// the store of unsent segments are handed it and never reach the backend themselves. What a
// refusal leaves waits in that store, and what the backend takes later of an ended session is
// noted on its record.

import { messages } from '../screens/messages.js';
import { isCurrentLink } from './controller-state.js';

/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */
/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */
/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * Hands one session's segments to the backend; fails with the backend's error.
 * @typedef {(sessionId: string, segments: WireSegment[]) => Promise<void>} SegmentSend
 */

export const pushIntervalMs = 5000;

/**
 * @typedef {object} DeliveryDeps
 * @property {ControllerState} state
 * @property {Pick<import('./controller.js').ControllerBackend, 'pushDesktopSegments'>} backend
 * @property {import('./unsent-segments.js').UnsentSegments} unsent
 * @property {Pick<import('./last-session-keeper.js').LastSessionKeeper, 'keep'|'acceptedLater'>} lastSession
 * @property {{now: () => number}} clock
 * @property {{error: (...args: any[]) => void}} log
 */

/**
 * @typedef {object} Delivery
 * @property {(deviceId: string) => SegmentSend} sendFor   the send of every route
 * @property {(deviceId: string, t: number) => Promise<void>} pushRunningWhenDue   collects the
 *   running tracker's samples and pushes when the push interval has passed since `t`'s last
 * @property {(deviceId: string) => Promise<void>} sendWaiting   the ended sessions' batches
 *   that are due, then what a crash would lose goes to storage
 * @property {(tracker: ActiveTracker, deviceId: string, epoch: number) => Promise<void>} endSession
 *   the detached tracker's last push and stop; what is refused waits, unless the link ended
 * @property {(deviceId: string) => Promise<void>} lastPush   before a quit: the running
 *   session's last samples, then everything unsent to storage
 * @property {(deviceId: string, now?: number|null) => void} save
 * @property {(deviceId: string) => void} restore   takes up what an earlier run left
 * @property {() => void} forget   the link ended: nothing of it is sent any more
 */

/**
 * @param {DeliveryDeps} deps
 * @returns {Delivery}
 */
export function createDelivery({ state, backend, unsent, lastSession, clock, log }) {
  /** @param {string} deviceId @returns {SegmentSend} */
  const sendFor = (deviceId) => (sessionId, segments) =>
    backend.pushDesktopSegments(deviceId, sessionId, segments);

  /**
   * @param {string} deviceId
   * @param {number} t the tick's start
   */
  async function pushRunningWhenDue(deviceId, t) {
    const tracker = state.activeTracker;
    if (!tracker) return;
    await tracker.collect();
    // An unlink or a poll may have dropped the tracker while the host was draining.
    if (state.activeTracker !== tracker || t - state.lastPushAt < pushIntervalMs) return;
    state.lastPushAt = t;
    try {
      await tracker.push(sendFor(deviceId));
    } catch (failure) {
      log.error('push', failure);
      state.connectionError = messages.pushFailed;
    }
  }

  /** @param {string} deviceId */
  async function sendWaiting(deviceId) {
    const send = sendFor(deviceId);
    await unsent.sendDue(async (sessionId, segments) => {
      await send(sessionId, segments);
      lastSession.acceptedLater(sessionId, segments);
    }, clock.now());
    save(deviceId, clock.now());
  }

  /**
   * @param {ActiveTracker} tracker
   * @param {string} deviceId
   * @param {number} epoch the link the tracker ran under
   */
  async function endSession(tracker, deviceId, epoch) {
    try {
      await tracker.stop(sendFor(deviceId));
    } finally {
      // A refused last push is sent on until the backend takes it.
      if (isCurrentLink(state, epoch)) {
        unsent.add(tracker.session.id, tracker.unsent());
        lastSession.keep(tracker);
      }
    }
  }

  /** @param {string} deviceId */
  async function lastPush(deviceId) {
    const tracker = state.activeTracker;
    if (tracker) {
      try {
        await tracker.collect();
        await tracker.push(sendFor(deviceId));
      } catch (failure) {
        log.error('push', failure);
      }
    }
    save(deviceId);
  }

  /**
   * What a quit or a crash from here on would lose goes to storage: the segments of ended
   * sessions still waiting and those the running tracker has not had accepted.
   * @param {string} deviceId
   * @param {number|null} [now] null before a quit: every change is written at once
   */
  function save(deviceId, now = null) {
    const tracker = state.activeTracker;
    const running = tracker ? { sessionId: tracker.session.id, segments: tracker.unsent() } : null;
    unsent.save(deviceId, running, now);
  }

  return {
    sendFor,
    pushRunningWhenDue,
    sendWaiting,
    endSession,
    lastPush,
    save,
    restore: (deviceId) => unsent.restore(deviceId),
    forget: () => unsent.clear(),
  };
}
