import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clipToSession, withReportedEnd } from '../../../src/rules/session-span.js';

const t0 = Date.UTC(2026, 0, 1, 6, 0, 0);
const iso = (ms) => new Date(ms).toISOString();
const seg = (from, to, state = 'work') => ({
  start_at: iso(t0 + from),
  end_at: iso(t0 + to),
  state,
});
// Starts at t0 + 1000, was to end at t0 + 60000.
const session = {
  id: 's1',
  profile: 'code',
  startedAt: t0 + 1000,
  endsAt: t0 + 60_000,
  endedAt: null,
};

test('clipToSession keeps only time within the session', () => {
  const cases = [
    ['within', session, [seg(2000, 5000)], [seg(2000, 5000)]],
    ['runs past ends_at', session, [seg(50_000, 63_500)], [seg(50_000, 60_000)]],
    [
      'runs past ended_at, which wins over ends_at',
      { ...session, endedAt: t0 + 15_439 },
      [seg(10_000, 18_996)],
      [seg(10_000, 15_439)],
    ],
    ['starts before started_at', session, [seg(0, 4000)], [seg(1000, 4000)]],
    ['spans the whole session', session, [seg(0, 70_000)], [seg(1000, 60_000)]],
    ['wholly after the end', session, [seg(60_000, 61_000), seg(61_000, 61_000)], []],
    ['wholly before the start', session, [seg(0, 1000), seg(500, 500)], []],
    ['zero-length at the end instant', session, [seg(60_000, 60_000)], [seg(60_000, 60_000)]],
    ['zero-length at the start instant', session, [seg(1000, 1000)], [seg(1000, 1000)]],
    [
      'a batch across the end: order and states kept, the one after dropped',
      { ...session, endedAt: t0 + 30_000 },
      [seg(20_000, 25_000, 'work'), seg(25_000, 32_000, 'distract'), seg(32_000, 33_000, 'idle')],
      [seg(20_000, 25_000, 'work'), seg(25_000, 30_000, 'distract')],
    ],
    [
      'unknown bounds cut nothing',
      { ...session, startedAt: Number.NaN, endsAt: Number.NaN },
      [seg(-5000, 99_000)],
      [seg(-5000, 99_000)],
    ],
    ['empty batch', session, [], []],
  ];
  for (const [name, span, input, expected] of cases) {
    const copy = structuredClone(input);
    assert.deepEqual(clipToSession(input, span), expected, name);
    assert.deepEqual(input, copy, `${name}: input unchanged`);
  }
});

test('withReportedEnd takes ended_at only from a report of the same session', () => {
  const cases = [
    ['ended', { id: 's1', ended_at: iso(t0 + 15_439) }, t0 + 15_439],
    ['still running', { id: 's1', ended_at: null }, null],
    ['another session', { id: 's2', ended_at: iso(t0 + 15_439) }, null],
    ['no session', null, null],
    ['unreadable time', { id: 's1', ended_at: 'soon' }, null],
  ];
  for (const [name, wire, endedAt] of cases) {
    const result = withReportedEnd(session, wire);
    assert.equal(result.endedAt, endedAt, name);
    assert.equal(session.endedAt, null, `${name}: the given session unchanged`);
  }
});
