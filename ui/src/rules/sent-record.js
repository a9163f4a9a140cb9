// The record of what the backend accepted for a session, as this computer sent it. The backend
// keeps one segment per start: a segment sent again with the same start replaces the one it
// holds, so the record does the same. Pure functions; everything is on the server's clock, in
// the wire form the pushes carried.

/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */
/** @typedef {import('../types.js').ActivityState} ActivityState */
/** @typedef {import('../types.js').StateTotals} StateTotals */

/**
 * The record after the backend accepted `pushed`.
 * @param {WireSegment[]} record in time order
 * @param {WireSegment[]} pushed the accepted batch, in time order
 * @returns {WireSegment[]} a new list in time order
 */
export function withAccepted(record, pushed) {
  const byStart = new Map(record.map((segment) => [segment.start_at, segment]));
  for (const segment of pushed) {
    byStart.set(segment.start_at, {
      start_at: segment.start_at,
      end_at: segment.end_at,
      state: segment.state,
    });
  }
  return [...byStart.values()].sort((a, b) => Date.parse(a.start_at) - Date.parse(b.start_at));
}

/**
 * What of `unsent` the backend does not hold yet. A segment it holds with an earlier end (the
 * open last one, accepted while it still grew) waits only from that end on; one it holds as it
 * stands does not wait at all.
 * @param {WireSegment[]} accepted
 * @param {WireSegment[]} unsent
 * @returns {WireSegment[]}
 */
export function waitingPart(accepted, unsent) {
  const held = new Map(accepted.map((segment) => [segment.start_at, segment]));
  /** @type {WireSegment[]} */
  const waiting = [];
  for (const segment of unsent) {
    const known = held.get(segment.start_at);
    if (!known) {
      waiting.push(segment);
      continue;
    }
    if (Date.parse(segment.end_at) > Date.parse(known.end_at)) {
      waiting.push({ start_at: known.end_at, end_at: segment.end_at, state: segment.state });
    }
  }
  return waiting;
}

/**
 * Seconds per state over the segments.
 * @param {WireSegment[]} segments
 * @returns {StateTotals}
 */
export function segmentTotals(segments) {
  const totals = { work: 0, neutral: 0, distract: 0, unknown: 0, idle: 0 };
  for (const segment of segments) {
    if (!Object.hasOwn(totals, segment.state)) continue;
    const seconds = (Date.parse(segment.end_at) - Date.parse(segment.start_at)) / 1000;
    if (seconds > 0) totals[/** @type {ActivityState} */ (segment.state)] += seconds;
  }
  return totals;
}

/**
 * One line of the view of what was sent, on the computer's clock.
 * @typedef {object} SentRow
 * @property {number} startMs   ms since the Unix epoch, computer clock
 * @property {number} endMs
 * @property {ActivityState} state
 * @property {boolean} waiting   not accepted by the backend yet
 */

/**
 * The accepted and the waiting segments as one list in time order, moved onto the computer's
 * clock by the offset (server minus computer).
 * @param {WireSegment[]} accepted
 * @param {WireSegment[]} waiting
 * @param {number} offsetMs
 * @returns {SentRow[]}
 */
export function sentRows(accepted, waiting, offsetMs) {
  const shift = Number.isFinite(offsetMs) ? offsetMs : 0;
  /** @param {boolean} isWaiting */
  const rows = (isWaiting) => (/** @type {WireSegment} */ segment) => ({
    startMs: Date.parse(segment.start_at) - shift,
    endMs: Date.parse(segment.end_at) - shift,
    state: /** @type {ActivityState} */ (segment.state),
    waiting: isWaiting,
  });
  return [...accepted.map(rows(false)), ...waiting.map(rows(true))].sort(
    (a, b) => a.startMs - b.startMs || Number(a.waiting) - Number(b.waiting),
  );
}
