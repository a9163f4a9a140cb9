import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  segmentTotals,
  sentRows,
  waitingPart,
  withAccepted,
} from '../../../src/rules/sent-record.js';
import {
  acceptedLater,
  lastSessionKey,
  loadLastSession,
  saveLastSession,
  storedSegmentsMax,
} from '../../../src/controller/last-session.js';
import { SessionTracker } from '../../../src/controller/session-tracker.js';
import { createHost } from '../../../src/host/host.js';
import { BackendError } from '../../../src/backend/backend-client.js';
import { FakeHost, makeSample } from '../../support/fake-host.js';
import { MemoryStorage } from '../../support/memory-storage.js';

const iso = (ms) => new Date(ms).toISOString();
const seg = (from, to, state = 'work') => ({ start_at: iso(from), end_at: iso(to), state });

test('the record keeps one segment per start, as the backend does', () => {
  const cases = [
    {
      name: 'a re-sent open segment replaces the shorter one',
      record: [seg(0, 5000)],
      pushed: [seg(0, 9000)],
      want: [seg(0, 9000)],
    },
    {
      name: 'new starts join in time order',
      record: [seg(5000, 6000, 'idle')],
      pushed: [seg(0, 5000), seg(6000, 8000, 'distract')],
      want: [seg(0, 5000), seg(5000, 6000, 'idle'), seg(6000, 8000, 'distract')],
    },
    { name: 'an empty push changes nothing', record: [seg(0, 1)], pushed: [], want: [seg(0, 1)] },
  ];
  for (const { name, record, pushed, want } of cases) {
    assert.deepEqual(withAccepted(record, pushed), want, name);
  }
});

test('only what the backend does not hold waits', () => {
  const accepted = [seg(0, 5000), seg(5000, 7000, 'idle')];
  const cases = [
    [
      'the open segment grew since it was accepted',
      [seg(5000, 9000, 'idle')],
      [seg(7000, 9000, 'idle')],
    ],
    ['the open segment is held as it stands', [seg(5000, 7000, 'idle')], []],
    [
      'a segment the backend never took',
      [seg(7000, 8000, 'distract')],
      [seg(7000, 8000, 'distract')],
    ],
  ];
  for (const [name, unsent, want] of cases) {
    assert.deepEqual(waitingPart(accepted, unsent), want, name);
  }
});

test('rows are on the computer clock in time order, and totals count each state', () => {
  const rows = sentRows([seg(10_000, 20_000)], [seg(20_000, 25_000, 'idle')], 4000);
  assert.deepEqual(rows, [
    { startMs: 6000, endMs: 16_000, state: 'work', waiting: false },
    { startMs: 16_000, endMs: 21_000, state: 'idle', waiting: true },
  ]);
  assert.deepEqual(segmentTotals([seg(0, 90_000), seg(90_000, 95_000, 'unknown'), seg(1, 0)]), {
    work: 90,
    neutral: 0,
    distract: 0,
    unknown: 5,
    idle: 0,
  });
});

test('the tracker records what each accepted push carried, clipped to the session', async () => {
  const host = new FakeHost();
  let refuse = false;
  const send = async () => {
    if (refuse)
      throw new BackendError({
        code: '',
        message: 'TypeError: Failed to fetch',
        details: '',
        hint: '',
      });
  };
  const session = { id: 's', profile: 'code', startedAt: 2000, endsAt: 60_000, endedAt: null };
  const t = new SessionTracker(session, 0, { host: createHost(host.invoke) });
  await t.start();
  host.sample(makeSample(0, 'code.exe'), makeSample(4000, 'code.exe'));
  await t.collect();
  await t.push(send);
  assert.deepEqual(t.sent(), [seg(2000, 4000)], 'the part before the session start was never sent');
  assert.deepEqual(t.waiting(), []);

  host.sample(makeSample(5000, 'code.exe'), makeSample(6000, 'steam.exe'));
  await t.collect();
  refuse = true;
  await assert.rejects(t.push(send));
  assert.deepEqual(t.sent(), [seg(2000, 4000)], 'a refused push adds nothing');
  assert.deepEqual(t.waiting(), [seg(4000, 5000), seg(5000, 6000, 'distract')]);

  refuse = false;
  await t.push(send);
  assert.deepEqual(t.sent(), [seg(2000, 5000), seg(5000, 6000, 'distract')]);
  assert.deepEqual(t.waiting(), []);
});

test('the last session survives a restart through storage, small and checked', async (t) => {
  const record = {
    id: 's1',
    startedAt: 0,
    endedAt: 60_000,
    accepted: [seg(0, 30_000)],
    waiting: [seg(30_000, 60_000, 'idle')],
  };

  await t.test('stored and read back; accepted later, it no longer waits', () => {
    const storage = new MemoryStorage();
    assert.equal(saveLastSession(storage, record), true);
    const read = loadLastSession(storage);
    assert.deepEqual(read, record);
    const later = acceptedLater(read, 's1', [seg(30_000, 60_000, 'idle')]);
    assert.deepEqual(later.waiting, []);
    assert.equal(later.accepted.length, 2);
    assert.equal(acceptedLater(read, 'other', [seg(30_000, 60_000)]), read);
    saveLastSession(storage, null);
    assert.equal(storage.getItem(lastSessionKey), null);
  });

  await t.test('unreadable or foreign values read as none; bad segments are dropped', () => {
    const cases = [
      ['{not json', null],
      ['"text"', null],
      [JSON.stringify({ ...record, startedAt: 'soon' }), null],
      [
        JSON.stringify({
          ...record,
          accepted: [seg(0, 1), { start_at: 'x', end_at: 'y', state: 'work' }],
        }),
        { ...record, accepted: [seg(0, 1)] },
      ],
    ];
    for (const [text, want] of cases) {
      const storage = new MemoryStorage();
      storage.setItem(lastSessionKey, text);
      assert.deepEqual(loadLastSession(storage), want, text);
    }
  });

  await t.test('a long record keeps its latest segments, the waiting ones first of all', () => {
    const storage = new MemoryStorage();
    const accepted = Array.from({ length: storedSegmentsMax + 50 }, (_, i) =>
      seg(i * 10, i * 10 + 10),
    );
    saveLastSession(storage, { ...record, accepted, waiting: [seg(99_000, 99_500, 'idle')] });
    const read = loadLastSession(storage);
    assert.equal(read.accepted.length + read.waiting.length, storedSegmentsMax);
    assert.deepEqual(read.accepted.at(-1), accepted.at(-1));
    assert.equal(read.waiting.length, 1);
  });

  await t.test('a storage that refuses keeps it in memory only', () => {
    const refusing = {
      setItem() {
        throw new Error('QuotaExceededError');
      },
      removeItem() {},
    };
    assert.equal(saveLastSession(refusing, record), false);
  });
});
