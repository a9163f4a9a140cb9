// The last ended session as this computer reported it: its span, what the backend accepted and
// what still waits to be sent. It backs the summary on the waiting card and the view of what
// was sent, and is kept in local storage so that both survive a restart. Only times and states
// are in it, as in the pushes themselves.

import { sessionEnd } from '../rules/session-span.js';
import { waitingPart, withAccepted } from '../rules/sent-record.js';

/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */
/** @typedef {import('../types.js').ActiveTracker} ActiveTracker */

/**
 * @typedef {object} LastSession
 * @property {string} id
 * @property {number} startedAt   ms, server clock
 * @property {number} endedAt   ms, server clock: when it ended, else when it was to end
 * @property {WireSegment[]} accepted
 * @property {WireSegment[]} waiting
 */

export const lastSessionKey = 'korvane-last-session';

// A session of many short switches could make thousands of segments; storage keeps the latest
// ones. The totals are worked out from what is kept, so a long record is cut from the front.
export const storedSegmentsMax = 400;

/**
 * The record of a tracker that has just stopped.
 * @param {ActiveTracker} tracker
 * @returns {LastSession}
 */
export function lastSessionOf(tracker) {
  const { session } = tracker;
  return {
    id: session.id,
    startedAt: session.startedAt,
    endedAt: sessionEnd(session),
    accepted: tracker.sent(),
    waiting: tracker.waiting(),
  };
}

/**
 * The record once the backend accepted `pushed` for session `sessionId`; another session's
 * push leaves it as it is.
 * @param {LastSession|null} record
 * @param {string} sessionId
 * @param {WireSegment[]} pushed
 * @returns {LastSession|null}
 */
export function acceptedLater(record, sessionId, pushed) {
  if (!record || record.id !== sessionId) return record;
  const accepted = withAccepted(record.accepted, pushed);
  return { ...record, accepted, waiting: waitingPart(accepted, record.waiting) };
}

/** @param {any} value */
function isWireSegment(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    typeof value.start_at === 'string' &&
    typeof value.end_at === 'string' &&
    typeof value.state === 'string' &&
    Number.isFinite(Date.parse(value.start_at)) &&
    Number.isFinite(Date.parse(value.end_at))
  );
}

/**
 * The stored record, or null when there is none or it is unreadable.
 * @param {Pick<Storage, 'getItem'>} storage
 * @returns {LastSession|null}
 */
export function loadLastSession(storage) {
  let value;
  try {
    value = JSON.parse(storage.getItem(lastSessionKey) ?? 'null');
  } catch {
    return null;
  }
  if (
    !value ||
    typeof value.id !== 'string' ||
    !Number.isFinite(value.startedAt) ||
    !Number.isFinite(value.endedAt) ||
    !Array.isArray(value.accepted) ||
    !Array.isArray(value.waiting)
  ) {
    return null;
  }
  return {
    id: value.id,
    startedAt: value.startedAt,
    endedAt: value.endedAt,
    accepted: value.accepted.filter(isWireSegment),
    waiting: value.waiting.filter(isWireSegment),
  };
}

/**
 * Stores the record, the latest `storedSegmentsMax` segments of it; null removes it. A storage
 * that refuses leaves the record in memory only.
 * @param {Pick<Storage, 'setItem'|'removeItem'>} storage
 * @param {LastSession|null} record
 * @returns {boolean} whether storage took it
 */
export function saveLastSession(storage, record) {
  try {
    if (!record) {
      storage.removeItem(lastSessionKey);
      return true;
    }
    const waiting = record.waiting.slice(-storedSegmentsMax);
    const room = storedSegmentsMax - waiting.length;
    const accepted = room > 0 ? record.accepted.slice(-room) : [];
    storage.setItem(lastSessionKey, JSON.stringify({ ...record, accepted, waiting }));
    return true;
  } catch {
    return false;
  }
}
