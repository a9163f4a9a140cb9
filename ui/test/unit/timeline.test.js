import assert from 'node:assert/strict';
import { test } from 'node:test';
import { extendTimeline } from '../../src/timeline.js';

const seg = (startTs, endTs, state) => ({ startTs, endTs, state });

test('extendTimeline rules', async (t) => {
  const cases = [
    { name: 'first point opens a zero-length segment', before: [], point: [1000, 'work'], after: [seg(1000, 1000, 'work')] },
    { name: 'same state 1000 ms later extends', before: [seg(1000, 1000, 'work')], point: [2000, 'work'], after: [seg(1000, 2000, 'work')] },
    {
      name: 'other state 1000 ms later opens at the last end',
      before: [seg(1000, 1000, 'work')],
      point: [2000, 'distract'],
      after: [seg(1000, 1000, 'work'), seg(1000, 2000, 'distract')],
    },
    { name: 'exactly maxGapMs later joins (same state)', before: [seg(0, 1000, 'work')], point: [6000, 'work'], after: [seg(0, 6000, 'work')] },
    {
      name: 'exactly maxGapMs later joins (other state)',
      before: [seg(0, 1000, 'work')],
      point: [6000, 'idle'],
      after: [seg(0, 1000, 'work'), seg(1000, 6000, 'idle')],
    },
    {
      name: 'one ms past the gap opens a new zero-length segment, also in the same state',
      before: [seg(0, 1000, 'work')],
      point: [6001, 'work'],
      after: [seg(0, 1000, 'work'), seg(6001, 6001, 'work')],
    },
    { name: 'a point at the last end is dropped', before: [seg(0, 1000, 'work')], point: [1000, 'distract'], after: [seg(0, 1000, 'work')] },
    { name: 'a point before the last end is dropped', before: [seg(0, 1000, 'work')], point: [400, 'work'], after: [seg(0, 1000, 'work')] },
    {
      name: 'a point far in the past is dropped, not treated as a gap',
      before: [seg(100000, 101000, 'work')],
      point: [0, 'neutral'],
      after: [seg(100000, 101000, 'work')],
    },
    { name: 'a point without a finite time is dropped', before: [seg(0, 1000, 'work')], point: [Number.NaN, 'work'], after: [seg(0, 1000, 'work')] },
    { name: 'a first point without a time is dropped', before: [], point: [undefined, 'work'], after: [] },
    {
      name: 'a zero-length segment is followed by another state at the same instant',
      before: [seg(6001, 6001, 'work')],
      point: [7001, 'unknown'],
      after: [seg(6001, 6001, 'work'), seg(6001, 7001, 'unknown')],
    },
  ];
  for (const { name, before, point, after } of cases) {
    await t.test(name, () => {
      const frozen = structuredClone(before);
      const result = extendTimeline(before, { ts: point[0], state: point[1] });
      assert.deepEqual(result, after, `point ${JSON.stringify(point)} on ${JSON.stringify(before)}`);
      assert.deepEqual(before, frozen, 'the given timeline is not changed');
    });
  }
});

test('extendTimeline honours its settings', () => {
  const before = [seg(0, 1000, 'work')];
  assert.deepEqual(extendTimeline(before, { ts: 1500, state: 'work' }, { idleAfterSec: 180, maxGapMs: 100 }), [
    seg(0, 1000, 'work'),
    seg(1500, 1500, 'work'),
  ]);
});

test('a timeline built point by point keeps its invariants', () => {
  const states = ['work', 'work', 'distract', 'idle', 'idle', 'work'];
  let timeline = [];
  let ts = 0;
  for (let i = 0; i < 300; i += 1) {
    ts += [1000, 1000, 0, 5000, 5001, 12000, -3000][i % 7];
    timeline = extendTimeline(timeline, { ts, state: states[i % states.length] });
  }
  for (let i = 1; i < timeline.length; i += 1) {
    const [previous, current] = [timeline[i - 1], timeline[i]];
    assert.ok(current.startTs >= previous.endTs, `segment ${i} overlaps the one before`);
    const continues = current.startTs === previous.endTs && current.state !== previous.state;
    assert.ok(continues || current.startTs - previous.endTs > 5000, `segment ${i} breaks the chain`);
    assert.ok(current.endTs >= current.startTs);
  }
});
