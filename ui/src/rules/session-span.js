// What the backend may be told about a session: only time within it. The computer's
// segments can run past the session's end (the phone ended it between two polls, or the last
// samples came after ends_at) and, with a clock offset that moved, start before it began.
// Everything here is on the server's clock, the clock the wire segments are written in.

/** @typedef {import('../types.js').Session} Session */
/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */

/**
 * The session's end as far as it is known: when it ended, else when it was to end.
 * @param {Session} session
 * @returns {number} ms, server clock; NaN when neither is known
 */
export function sessionEnd(session) {
  const { endedAt, endsAt } = session;
  return typeof endedAt === 'number' && Number.isFinite(endedAt) ? endedAt : endsAt;
}

/**
 * Cuts each segment to the session's span [startedAt, end]. A segment that shares no time
 * with the span is left out; a zero-length one counts as within when its instant is. A bound
 * that is not a finite number cuts nothing. Segments keep their order and state.
 * @param {WireSegment[]} segments in time order, ISO 8601 UTC with milliseconds
 * @param {Session} session
 * @returns {WireSegment[]} a new list; the given one is not changed
 */
export function clipToSession(segments, session) {
  const from = Number.isFinite(session.startedAt) ? session.startedAt : -Infinity;
  const end = sessionEnd(session);
  const to = Number.isFinite(end) ? end : Infinity;
  /** @type {WireSegment[]} */
  const kept = [];
  for (const segment of segments) {
    const startMs = Date.parse(segment.start_at);
    const endMs = Date.parse(segment.end_at);
    const start = Math.max(startMs, from);
    const stop = Math.min(endMs, to);
    const within = startMs === endMs ? start <= stop : start < stop;
    if (!within) continue;
    kept.push({
      start_at: start === startMs ? segment.start_at : new Date(start).toISOString(),
      end_at: stop === endMs ? segment.end_at : new Date(stop).toISOString(),
      state: segment.state,
    });
  }
  return kept;
}

/**
 * The tracked session with the end a poll reported for it. A poll that reports the same
 * session as ended gives its `ended_at`; any other answer leaves the session as it was.
 * @param {Session} session the tracker's
 * @param {any} wire the poll answer's `session` record
 * @returns {Session}
 */
export function withReportedEnd(session, wire) {
  if (!wire || typeof wire !== 'object' || wire.id !== session.id || !wire.ended_at) return session;
  const endedAt = Date.parse(wire.ended_at);
  return Number.isFinite(endedAt) ? { ...session, endedAt } : session;
}
