import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BackendError } from '../../../src/backend/backend-client.js';
import {
  UnsentSegments,
  unsentMaxAnswers,
  unsentMaxBatches,
  unsentRetryDelayMs,
  unsentStorageKey,
} from '../../../src/controller/unsent-segments.js';
import { MemoryStorage, RefusingStorage } from '../../support/memory-storage.js';

const iso = (ms) => new Date(ms).toISOString();
const segment = (n) => ({ start_at: iso(n * 1000), end_at: iso(n * 1000 + 1000), state: 'work' });

function fixture(storage = new MemoryStorage()) {
  const logged = [];
  const unsent = new UnsentSegments({ storage, log: { error: (...args) => logged.push(args) } });
  const sent = [];
  /** @type {any[]} failures to throw, in order; undefined accepts */
  const answers = [];
  const push = async (sessionId, segments) => {
    sent.push(sessionId);
    const failure = answers.shift();
    if (failure) throw failure;
  };
  return { unsent, storage, logged, sent, answers, push };
}

const lost = () => new BackendError({ code: '', message: 'TypeError: Failed to fetch' });
const coded = (code) => new BackendError({ code, message: `error ${code}` });

test('a batch is sent until accepted; a refusal for good drops it, never silently', async (t) => {
  const cases = [
    { name: 'lost connection: kept, tried again after the backoff', failure: lost(), kept: true },
    { name: 'server failure: kept and tried again', failure: coded('XX000'), kept: true },
    { name: 'session unknown', failure: coded('P0002'), kept: false },
    { name: 'segments refused (outside the session)', failure: coded('22023'), kept: false },
  ];
  for (const { name, failure, kept } of cases) {
    await t.test(name, async () => {
      const f = fixture();
      f.unsent.add('s1', [segment(0)]);
      f.answers.push(failure);
      await f.unsent.sendDue(f.push, 0);
      assert.equal(f.unsent.count, kept ? 1 : 0);
      assert.equal(f.logged.length, kept ? 0 : 1);
      if (!kept) return;
      await f.unsent.sendDue(f.push, unsentRetryDelayMs(1) - 1);
      assert.equal(f.sent.length, 1, 'tried again before the backoff');
      await f.unsent.sendDue(f.push, unsentRetryDelayMs(1));
      assert.deepEqual([f.sent.length, f.unsent.count], [2, 0]);
    });
  }
});

test('a batch the backend keeps failing is given up after a bound; one never sent is not', async () => {
  const f = fixture();
  f.unsent.add('answered', [segment(0)]);
  let now = 0;
  for (let i = 0; i < unsentMaxAnswers; i += 1) {
    f.answers.push(coded('XX000'));
    await f.unsent.sendDue(f.push, now);
    now += 3_600_000;
  }
  assert.equal(f.unsent.count, 0);
  assert.match(String(f.logged.at(-1)), /refused 10 times/);

  f.unsent.add('offline', [segment(0)]);
  for (let i = 0; i < unsentMaxAnswers * 3; i += 1) {
    f.answers.push(lost());
    await f.unsent.sendDue(f.push, now);
    now += 3_600_000;
  }
  assert.equal(f.unsent.count, 1);
});

test('backoff doubles up to its cap', () => {
  assert.deepEqual(
    [1, 2, 3, 6, 7, 20].map(unsentRetryDelayMs),
    [2000, 4000, 8000, 60000, 60000, 60000],
  );
});

test('after a lost connection the other batches wait; after an answer they go on', async () => {
  for (const [failure, expected] of [
    [lost(), ['s1']],
    [coded('XX000'), ['s1', 's2']],
  ]) {
    const f = fixture();
    f.unsent.add('s1', [segment(0)]);
    f.unsent.add('s2', [segment(5)]);
    f.answers.push(failure);
    await f.unsent.sendDue(f.push, 0);
    assert.deepEqual(f.sent, expected);
  }
});

test('only so many ended sessions wait; the oldest is dropped with a note', () => {
  const f = fixture();
  for (let i = 0; i <= unsentMaxBatches; i += 1) f.unsent.add(`s${i}`, [segment(i)]);
  assert.equal(f.unsent.count, unsentMaxBatches);
  assert.match(String(f.logged[0]), /session s0 dropped/);
});

test('what waits and the running session survive a restart of the same link only', async (t) => {
  await t.test('saved, then restored for the same device and sent', async () => {
    const first = fixture();
    first.unsent.add('ended', [segment(0)]);
    first.unsent.save('dev-1', { sessionId: 'running', segments: [segment(9)] });
    const again = fixture(first.storage);
    again.unsent.restore('dev-1');
    await again.unsent.sendDue(again.push, 0);
    assert.deepEqual(again.sent, ['ended', 'running']);
    again.unsent.save('dev-1', null);
    assert.equal(first.storage.getItem(unsentStorageKey), null);
  });

  const stored = (text) => {
    const storage = new MemoryStorage();
    storage.setItem(unsentStorageKey, text);
    return storage;
  };
  const record = (deviceId, segments) =>
    stored(JSON.stringify({ deviceId, batches: [{ sessionId: 's', segments }] }));
  const cases = [
    { name: 'another device', storage: record('dev-2', [segment(0)]) },
    { name: 'not JSON', storage: stored('{') },
    { name: 'segments of the wrong shape', storage: record('dev-1', [{ start_at: 1 }]) },
    { name: 'a storage that refuses every access', storage: new RefusingStorage() },
  ];
  for (const { name, storage } of cases) {
    await t.test(`nothing restored from ${name}`, () => {
      const f = fixture(storage);
      f.unsent.restore('dev-1');
      assert.equal(f.unsent.count, 0);
      f.unsent.save('dev-1', { sessionId: 's', segments: [segment(0)] });
      f.unsent.clear();
    });
  }

  await t.test('clear forgets it in storage too', () => {
    const f = fixture();
    f.unsent.add('ended', [segment(0)]);
    f.unsent.save('dev-1', null);
    f.unsent.clear();
    assert.equal(f.storage.getItem(unsentStorageKey), null);
    assert.equal(f.unsent.count, 0);
  });
});

test('a running session is written when it changes, its growing open segment every 5 s at most', () => {
  /** Counts writes; the last one written is in `entries`. */
  class CountingStorage extends MemoryStorage {
    writes = 0;
    setItem(key, value) {
      this.writes += 1;
      super.setItem(key, value);
    }
  }
  const storage = new CountingStorage();
  const { unsent } = fixture(storage);
  const open = (startSec, endSec) => ({
    start_at: iso(startSec * 1000),
    end_at: iso(endSec * 1000),
    state: 'work',
  });
  const stored = () => JSON.parse(storage.getItem(unsentStorageKey)).batches.at(-1).segments;
  // One tick a second for 20 s: the open segment grows; at 12 s the state changes.
  for (let s = 1; s <= 20; s += 1) {
    const segments = s < 12 ? [open(0, s)] : [open(0, 12), open(12, s)];
    unsent.save('dev-1', { sessionId: 'running', segments }, s * 1000);
    // A crash now would lose at most the last 5 s of the open segment, nothing else.
    const kept = stored();
    assert.equal(kept.length, segments.length, `segment missing at ${s} s`);
    assert.ok(Date.parse(kept.at(-1).end_at) >= (s - 5) * 1000, `${s} s: ${kept.at(-1).end_at}`);
  }
  assert.ok(storage.writes <= 6, `${storage.writes} writes in 20 s`);
  // Before a quit nothing is put off.
  unsent.save('dev-1', { sessionId: 'running', segments: [open(0, 12), open(12, 21)] });
  assert.equal(stored().at(-1).end_at, iso(21000));
});
