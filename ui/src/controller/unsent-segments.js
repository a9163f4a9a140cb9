// Segments the backend has not accepted yet, kept until it does: those of a session whose last
// push failed, and (in local storage, so that a quit or a crash loses nothing) those the
// running tracker still holds. Every access to storage goes through the guard.

import { guardedStorage } from '../guarded-storage.js';

/** @typedef {import('../backend/backend-client.js').WireSegment} WireSegment */
/** @typedef {import('../guarded-storage.js').KeyValueStore} KeyValueStore */
/** @typedef {import('./delivery.js').SegmentSend} SegmentSend */

export const unsentStorageKey = 'korvane-unsent-segments';
// Retries of one batch wait this long, doubling up to the cap.
export const unsentRetryFirstMs = 2000;
export const unsentRetryMaxMs = 60000;
// Answers of the backend that are not a refusal for good (a server failure, say) are tried
// this often; a call that never reached the backend is not counted, since nobody judged it.
export const unsentMaxAnswers = 10;
// Only so many ended sessions are kept waiting; the oldest goes first.
export const unsentMaxBatches = 20;
// The running session's open segment grows every second; its new end is written no more often
// than this, which is what a crash may lose of it. Any other change is written at once.
export const unsentOpenEndSaveMs = 5000;

/**
 * One session's segments waiting to be sent.
 * @typedef {object} UnsentBatch
 * @property {string} sessionId
 * @property {WireSegment[]} segments   in time order, on the server's clock
 * @property {number} answers   backend answers that were not a refusal for good
 * @property {number} failures   failed attempts of any kind, for the backoff
 * @property {number} nextAttemptAt   local clock
 */

/**
 * A refusal that sending the same segments again cannot change: the backend does not know the
 * session or device (P0002), or refuses the segments themselves (data or integrity errors).
 * @param {any} failure
 */
export function isFinalRefusal(failure) {
  const code = typeof failure?.code === 'string' ? failure.code : '';
  return code === 'P0002' || code.startsWith('22') || code.startsWith('23');
}

/**
 * @param {any} value
 * @returns {value is WireSegment[]}
 */
function isWireList(value) {
  return (
    Array.isArray(value) &&
    value.every(
      (s) =>
        typeof s?.start_at === 'string' &&
        typeof s.end_at === 'string' &&
        typeof s.state === 'string',
    )
  );
}

/** What is waiting, in memory, and its copy in storage. */
export class UnsentSegments {
  /** @type {UnsentBatch[]} */
  #batches = [];
  #storage;
  #log;
  // What storage holds as far as this run knows, so that an unchanged state is not written
  // again every second; the same without the open segment's end, and when it was written.
  /** @type {string|null|undefined} */
  #written;
  /** @type {string|null|undefined} */
  #writtenShape;
  #writtenAt = -Infinity;

  /**
   * @param {{storage: KeyValueStore, log?: {error: (...args: any[]) => void}}} options
   *   storage: always used through the guard
   */
  constructor({ storage, log = console }) {
    this.#storage = guardedStorage(() => storage);
    this.#log = log;
  }

  /** Batches waiting. */
  get count() {
    return this.#batches.length;
  }

  /**
   * Takes up what an earlier run left for this device; anything stored for another device is
   * not this link's and is dropped.
   * @param {string} deviceId
   */
  restore(deviceId) {
    this.#batches = [];
    let stored = null;
    try {
      stored = JSON.parse(this.#storage.getItem(unsentStorageKey) ?? 'null');
    } catch {
      // Unreadable: as if nothing were stored.
    }
    if (!stored || stored.deviceId !== deviceId || !Array.isArray(stored.batches)) return;
    for (const entry of stored.batches) {
      if (typeof entry?.sessionId === 'string' && isWireList(entry.segments)) {
        this.add(entry.sessionId, entry.segments);
      }
    }
  }

  /**
   * A batch to send on; an empty one is ignored.
   * @param {string} sessionId
   * @param {WireSegment[]} segments
   */
  add(sessionId, segments) {
    if (segments.length === 0) return;
    this.#batches.push({ sessionId, segments, answers: 0, failures: 0, nextAttemptAt: 0 });
    while (this.#batches.length > unsentMaxBatches) {
      this.#drop(this.#batches[0], 'too many sessions waiting');
    }
  }

  /**
   * Writes what waits, with the running tracker's unsent segments, to storage, unless only the
   * open segment's end moved since a write less than `unsentOpenEndSaveMs` ago.
   * @param {string} deviceId
   * @param {{sessionId: string, segments: WireSegment[]}|null} running
   * @param {number|null} [now] local clock; null writes any change at once (before a quit)
   */
  save(deviceId, running, now = null) {
    const entries = this.#batches.map(({ sessionId, segments }) => ({ sessionId, segments }));
    if (running && running.segments.length > 0) entries.push(running);
    const text = entries.length === 0 ? null : JSON.stringify({ deviceId, batches: entries });
    if (text === this.#written) return;
    const shape = shapeOf(deviceId, entries, running);
    const recent = now !== null && now - this.#writtenAt < unsentOpenEndSaveMs;
    if (recent && shape === this.#writtenShape) return;
    if (text === null) this.#storage.removeItem(unsentStorageKey);
    else this.#storage.setItem(unsentStorageKey, text);
    this.#written = text;
    this.#writtenShape = shape;
    this.#writtenAt = now ?? -Infinity;
  }

  /**
   * Sends each batch whose time has come, oldest first. After a lost connection the others
   * wait for the next round.
   * @param {SegmentSend} send
   * @param {number} now local clock
   */
  async sendDue(send, now) {
    for (const batch of [...this.#batches]) {
      if (now < batch.nextAttemptAt || !this.#batches.includes(batch)) continue;
      try {
        await send(batch.sessionId, batch.segments);
      } catch (failure) {
        if (!this.#failed(batch, failure, now)) break;
        continue;
      }
      this.#batches = this.#batches.filter((b) => b !== batch);
    }
  }

  /** Forgets everything, also in storage: the link has ended. */
  clear() {
    this.#batches = [];
    this.#storage.removeItem(unsentStorageKey);
    this.#written = null;
    this.#writtenShape = null;
  }

  /**
   * @param {UnsentBatch} batch
   * @param {any} failure
   * @param {number} now
   * @returns {boolean} whether the backend answered (so the next batch is worth a try)
   */
  #failed(batch, failure, now) {
    const code = typeof failure?.code === 'string' ? failure.code : '';
    const why = `${code}: ${failure?.message}`;
    if (isFinalRefusal(failure)) {
      this.#drop(batch, `refused (${why})`);
      return true;
    }
    if (code !== '') batch.answers += 1;
    if (batch.answers >= unsentMaxAnswers) {
      this.#drop(batch, `refused ${batch.answers} times (${why})`);
      return true;
    }
    batch.failures += 1;
    batch.nextAttemptAt = now + unsentRetryDelayMs(batch.failures);
    return code !== '';
  }

  /**
   * @param {UnsentBatch} batch
   * @param {string} why
   */
  #drop(batch, why) {
    this.#batches = this.#batches.filter((b) => b !== batch);
    this.#log.error(
      'unsent segments',
      `${batch.segments.length} segments of session ${batch.sessionId} dropped: ${why}`,
    );
  }
}

/**
 * What is saved, with the end of the running session's last (open) segment left out.
 * @param {string} deviceId
 * @param {{sessionId: string, segments: WireSegment[]}[]} entries
 * @param {{sessionId: string, segments: WireSegment[]}|null} running
 */
function shapeOf(deviceId, entries, running) {
  if (entries.length === 0) return null;
  const last = entries.at(-1);
  if (!running || last !== running) return JSON.stringify({ deviceId, batches: entries });
  const open = { ...running.segments.at(-1), end_at: '' };
  const shortened = {
    sessionId: running.sessionId,
    segments: [...running.segments.slice(0, -1), open],
  };
  return JSON.stringify({ deviceId, batches: [...entries.slice(0, -1), shortened] });
}

/**
 * The wait before the next try of a batch.
 * @param {number} failures failed tries so far, at least 1
 */
export function unsentRetryDelayMs(failures) {
  return Math.min(unsentRetryMaxMs, unsentRetryFirstMs * 2 ** (failures - 1));
}
