// The timeline rule: how one more timed state joins a run of segments.

import { TrackerSettings } from './classifier.js';

/** @typedef {import('../types.js').Segment} Segment */
/** @typedef {import('../types.js').TimedState} TimedState */
/** @typedef {import('../types.js').TrackerSettingsRecord} TrackerSettingsRecord */

/**
 * Returns the timeline that results from adding one point; the given timeline is not changed.
 *
 * The time between two points at most `maxGapMs` apart goes to the later point's state; the
 * first point, and the first after a longer gap, opens a zero-length segment at its own time.
 * A point at or before the end of the last segment (a clock set back) is dropped, and so is
 * a point without a finite time, which would otherwise corrupt every later total.
 *
 * @param {Segment[]} segments
 * @param {TimedState} point
 * @param {TrackerSettingsRecord} [settings] `TrackerSettings` when left out
 * @returns {Segment[]}
 */
export function extendTimeline(segments, point, settings = TrackerSettings) {
  const { ts, state } = point;
  if (!Number.isFinite(ts)) return segments;
  const count = segments.length;
  const last = count > 0 ? segments[count - 1] : undefined;
  if (!last || ts - last.endTs > settings.maxGapMs) {
    return withLast(segments, count, { startTs: ts, endTs: ts, state });
  }
  if (ts <= last.endTs) return segments;
  if (state === last.state) {
    return withLast(segments, count - 1, { startTs: last.startTs, endTs: ts, state });
  }
  return withLast(segments, count, { startTs: last.endTs, endTs: ts, state });
}

/**
 * A copy of the first `keep` segments followed by `segment`. A plain slice: spreading goes
 * through the iterator protocol, which made long timelines several times slower.
 * @param {Segment[]} segments
 * @param {number} keep
 * @param {Segment} segment
 * @returns {Segment[]}
 */
function withLast(segments, keep, segment) {
  const next = segments.slice(0, keep);
  next.push(segment);
  return next;
}
