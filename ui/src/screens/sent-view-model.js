// What the view of what was sent and the after-session summary show, worked out from the
// controller's state: the running tracker's record of accepted pushes and the last ended
// session's. Pure functions.

import { segmentTotals, sentRows } from '../rules/sent-record.js';

/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').StateTotals} StateTotals */
/** @typedef {import('../rules/sent-record.js').SentRow} SentRow */
/** @typedef {import('../controller/last-session.js').LastSession} LastSession */

/**
 * One session in the view.
 * @typedef {object} SentSessionView
 * @property {'running'|'ended'} kind
 * @property {number} startedAt   computer clock, ms
 * @property {number} endedAt   computer clock, ms; for a running session, when it is to end
 * @property {SentRow[]} rows
 * @property {StateTotals} accepted   seconds per state the backend holds
 * @property {number} waitingSec   seconds not accepted yet
 */

/**
 * @typedef {object} SentView
 * @property {SentSessionView[]} sessions   the running one first
 * @property {() => void} onBack
 */

/**
 * The summary of the last ended session on the waiting card.
 * @typedef {object} SessionSummary
 * @property {number} lengthSec
 * @property {number} endedAt   computer clock, ms
 * @property {StateTotals} totals   seconds per state sent or waiting
 */

/**
 * @param {'running'|'ended'} kind
 * @param {{startedAt: number, endedAt: number}} span server clock
 * @param {import('../backend/backend-client.js').WireSegment[]} accepted
 * @param {import('../backend/backend-client.js').WireSegment[]} waiting
 * @param {number} offsetMs
 * @returns {SentSessionView}
 */
function sessionView(kind, span, accepted, waiting, offsetMs) {
  const waitingTotals = segmentTotals(waiting);
  return {
    kind,
    startedAt: span.startedAt - offsetMs,
    endedAt: span.endedAt - offsetMs,
    rows: sentRows(accepted, waiting, offsetMs),
    accepted: segmentTotals(accepted),
    waitingSec: Object.values(waitingTotals).reduce((sum, s) => sum + s, 0),
  };
}

/**
 * The view's sessions: the running one, then the last ended one.
 * @param {ControllerState} state
 * @param {() => void} onBack
 * @returns {SentView}
 */
export function sentView(state, onBack) {
  const offsetMs = Number.isFinite(state.clockOffsetMs) ? state.clockOffsetMs : 0;
  /** @type {SentSessionView[]} */
  const sessions = [];
  const tracker = state.activeTracker;
  if (tracker) {
    const span = { startedAt: tracker.session.startedAt, endedAt: tracker.session.endsAt };
    sessions.push(sessionView('running', span, tracker.sent(), tracker.waiting(), offsetMs));
  }
  const last = state.lastSession;
  if (last && last.id !== tracker?.session.id) {
    sessions.push(sessionView('ended', last, last.accepted, last.waiting, offsetMs));
  }
  return { sessions, onBack };
}

/**
 * @param {LastSession|null} last
 * @param {number} offsetMs
 * @returns {SessionSummary|null}
 */
export function sessionSummary(last, offsetMs) {
  if (!last) return null;
  const shift = Number.isFinite(offsetMs) ? offsetMs : 0;
  return {
    lengthSec: Math.max(0, (last.endedAt - last.startedAt) / 1000),
    endedAt: last.endedAt - shift,
    totals: segmentTotals([...last.accepted, ...last.waiting]),
  };
}
