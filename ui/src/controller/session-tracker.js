// Follows one backend session: turns the host's samples into a timeline of states and hands
// that timeline piece by piece to the send it is given, the delivery's. Only times and states
// leave the computer.

import { applyIdle, classify } from '../rules/classifier.js';
import { TrackerSettings } from '../rules/classifier.js';
import { extendTimeline } from '../rules/timeline.js';
import { clipToSession } from '../rules/session-span.js';
import { waitingPart, withAccepted } from '../rules/sent-record.js';

/** @typedef {import('../types.js').Session} Session */
/** @typedef {import('../types.js').Sample} Sample */
/** @typedef {import('../types.js').Segment} Segment */
/** @typedef {import('../types.js').CurrentActivity} CurrentActivity */
/** @typedef {import('../types.js').StateTotals} StateTotals */
/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */

/** @typedef {import('./delivery.js').SegmentSend} SegmentSend */

/**
 * What a tracker needs from outside.
 * @typedef {object} TrackerDeps
 * @property {Pick<import('../host/host.js').Host, 'startTracking'|'stopTracking'|'drainSamples'>} host
 *   the wrappers over the host's tracking commands
 */

// A change of the measured clock offset from this much on is a clock that was set (NTP after a
// wake, or the backend's), not the jitter of the measurement, and starts a new segment.
export const offsetChangeMs = 1000;

export class SessionTracker {
  /** @type {Session} */
  session;
  /** @type {number} server clock minus computer clock as the latest poll measured it */
  offsetMs;
  /** @type {Segment[]} */
  segments = [];
  /** @type {number} index of the first segment still to be sent */
  pushFrom = 0;
  /** @type {CurrentActivity|null} */
  now = null;

  // What the backend holds for this session from this computer: every accepted batch as it
  // was sent (clipped to the session), a re-sent start replacing the earlier one.
  /** @type {WireSegment[]} */
  #sent = [];

  #host;
  // How each segment was first accepted, by index: its offset and the start it was sent with.
  // Such a segment keeps both: its re-sends must name the same start on the server, which
  // replaces rather than adds.
  /** @type {{offsetMs: number, startMs: number}[]} */
  #accepted = [];
  // The offset changed beyond jitter while the last segment was held on its old one: the
  // next sample starts a segment of its own on the new offset.
  #cutPending = false;

  /**
   * Makes no call.
   * @param {Session} session the session followed (its `id` and `profile` are read)
   * @param {number} offsetMs the server's clock minus the computer's, in ms (may be fractional)
   * @param {TrackerDeps} deps
   */
  constructor(session, offsetMs, { host }) {
    this.session = session;
    this.offsetMs = offsetMs;
    this.#host = host;
  }

  /**
   * Takes the offset of the latest poll. Segments not yet accepted are sent on it; one already
   * accepted keeps its own, and when the clock moved beyond jitter the time from now on goes
   * into a new segment, so that nothing after the change lands shifted by it.
   * @param {number} offsetMs
   */
  setOffset(offsetMs) {
    if (!Number.isFinite(offsetMs)) return;
    this.offsetMs = offsetMs;
    const held = this.#accepted[this.segments.length - 1];
    if (held && Math.abs(offsetMs - held.offsetMs) >= offsetChangeMs) this.#cutPending = true;
  }

  /**
   * The segments the backend has not accepted yet, the open last one included, in wire form.
   * @returns {WireSegment[]}
   */
  unsent() {
    return clipToSession(this.#unsentMs().map(toWire), this.session);
  }

  /**
   * What the backend accepted for this session, as sent. Makes no call.
   * @returns {WireSegment[]}
   */
  sent() {
    return this.#sent.slice();
  }

  /**
   * What the backend does not hold yet: the unsent segments less what it accepted of them
   * (the open last segment waits only from the end it was last accepted with).
   * @returns {WireSegment[]}
   */
  waiting() {
    return waitingPart(this.#sent, this.unsent());
  }

  /**
   * The unsent segments on the server's clock, in whole ms. On two offsets a later segment
   * could start before the one ahead of it ends (the clock went back, or samples taken before
   * a change are sent after it); the backend takes segments in time order only, so such a
   * start waits for the end before it.
   */
  #unsentMs() {
    const from = this.pushFrom;
    const before = this.segments[from - 1];
    const beforeOffset = this.#accepted[from - 1]?.offsetMs;
    let floor =
      before && beforeOffset !== undefined ? Math.trunc(before.endTs + beforeOffset) : -Infinity;
    let previousEndTs = before?.endTs;
    return this.segments.slice(from).map((segment, i) => {
      const accepted = this.#accepted[from + i];
      const offsetMs = accepted?.offsetMs ?? this.offsetMs;
      const ownStartMs = Math.trunc(segment.startTs + offsetMs);
      // A segment that follows the one before it without a gap on the computer starts where
      // that one ends on the wire, unless the clock was set between them: the two may be
      // written on offsets a few ms apart, which must not open a gap of those ms.
      const follows =
        segment.startTs === previousEndTs && Math.abs(ownStartMs - floor) < offsetChangeMs;
      const startMs = accepted?.startMs ?? (follows ? floor : Math.max(ownStartMs, floor));
      const endMs = Math.max(Math.trunc(segment.endTs + offsetMs), startMs);
      floor = endMs;
      previousEndTs = segment.endTs;
      return { startMs, endMs, offsetMs, state: segment.state };
    });
  }

  /**
   * Asks the host to start tracking; a failure passes to the caller.
   * @returns {Promise<void>}
   */
  async start() {
    await this.#host.startTracking();
  }

  /**
   * Drains the host's samples and merges them into the timeline, oldest first; `now` becomes
   * the latest sample's activity, also when the timeline dropped that sample.
   * @returns {Promise<void>}
   */
  async collect() {
    const samples = await this.#host.drainSamples();
    if (!Array.isArray(samples)) {
      throw new Error('The host answered drain_samples with something other than a list');
    }
    for (const sample of samples) this.#merge(sample);
  }

  /**
   * Sends the segments from `pushFrom` on. The last segment may still grow, so a successful
   * push leaves it to lead the next batch; a refused batch is sent whole again next time.
   * Relies on no sample being merged while the backend's answer is awaited.
   * @param {SegmentSend} send
   * @returns {Promise<void>} fails with the backend's error
   */
  async push(send) {
    const from = this.pushFrom;
    if (from >= this.segments.length) return;
    const sent = this.#unsentMs();
    const wire = clipToSession(sent.map(toWire), this.session);
    // A batch wholly outside the session is not sent, yet counts as pushed.
    if (wire.length > 0) {
      await send(this.session.id, wire);
      this.#sent = withAccepted(this.#sent, wire);
    }
    sent.forEach(({ startMs, offsetMs }, i) => {
      this.#accepted[from + i] ??= { offsetMs, startMs };
    });
    this.pushFrom = Math.max(0, this.segments.length - 1);
  }

  /**
   * A last collect and push, then stops the host's tracking. Tracking is stopped whatever
   * happened before: a refused push is left to the caller, who finds its segments in
   * `unsent()`, and a failed collect still lets the segments merged so far be sent and
   * tracking stop, after which its failure passes to the caller.
   * @param {SegmentSend} send
   * @returns {Promise<void>}
   */
  async stop(send) {
    let collectFailure = null;
    try {
      await this.collect();
    } catch (failure) {
      collectFailure = { failure };
    }
    try {
      await this.push(send);
      // Nothing grows any more: the last segment, too, is accepted as it stands.
      this.pushFrom = this.segments.length;
    } catch {
      // What was not accepted stays in `unsent()` for the caller to send on.
    }
    await this.#host.stopTracking();
    if (collectFailure) throw collectFailure.failure;
  }

  /**
   * Seconds per state over the whole timeline. Makes no call.
   * @returns {StateTotals}
   */
  totals() {
    const ms = { work: 0, neutral: 0, distract: 0, unknown: 0, idle: 0 };
    for (const { startTs, endTs, state } of this.segments) {
      if (Object.hasOwn(ms, state)) ms[state] += endTs - startTs;
    }
    return {
      work: ms.work / 1000,
      neutral: ms.neutral / 1000,
      distract: ms.distract / 1000,
      unknown: ms.unknown / 1000,
      idle: ms.idle / 1000,
    };
  }

  /**
   * The timeline rule reads and changes only the last segment, so it is applied to that one
   * alone and the result put back in its place: a drain into a long session's timeline then
   * costs the same per sample as into a short one.
   * @param {Sample} sample
   */
  #merge(sample) {
    const state = applyIdle(classify(sample, this.session.profile), sample.idleSec);
    this.now = { appName: sample.appName, domain: sample.domain ?? null, state };
    const count = this.segments.length;
    const last = this.segments[count - 1];
    if (this.#cutPending && last) {
      const gap = sample.ts - last.endTs;
      if (!(gap > 0)) return;
      this.#cutPending = false;
      if (gap <= TrackerSettings.maxGapMs) {
        this.segments.push({ startTs: last.endTs, endTs: sample.ts, state });
        return;
      }
    }
    const tail = last ? [last] : [];
    const extended = extendTimeline(tail, { ts: sample.ts, state });
    if (extended !== tail) this.segments.splice(count - tail.length, tail.length, ...extended);
  }
}

/**
 * A computer-clock time as the server's ISO 8601 UTC text with milliseconds, the fraction
 * of a millisecond cut toward zero.
 * @param {number} ts ms since the Unix epoch, computer clock
 * @param {number} offsetMs
 * @returns {string}
 */
export function serverTime(ts, offsetMs) {
  return isoTime(Math.trunc(ts + offsetMs));
}

/** @param {number} ms a whole number of ms since the Unix epoch */
function isoTime(ms) {
  return new Date(ms).toISOString();
}

/**
 * @param {{startMs: number, endMs: number, state: import('../types.js').ActivityState}} segment
 * @returns {WireSegment}
 */
function toWire({ startMs, endMs, state }) {
  return { start_at: isoTime(startMs), end_at: isoTime(endMs), state };
}
