import assert from 'node:assert/strict';
import { test } from 'node:test';
import { extendTimeline } from '../../../src/rules/timeline.js';

const seg = (startTs, endTs, state) => ({ startTs, endTs, state });

test('extendTimeline rules', async (t) => {
  // [name, timeline before, point as [ts, state], timeline after]
  const cases = [
    ['first point opens a zero-length segment', [], [1000, 'work'], [seg(1000, 1000, 'work')]],
    [
      'same state 1000 ms later extends',
      [seg(1000, 1000, 'work')],
      [2000, 'work'],
      [seg(1000, 2000, 'work')],
    ],
    [
      'other state 1000 ms later opens at the last end',
      [seg(1000, 1000, 'work')],
      [2000, 'distract'],
      [seg(1000, 1000, 'work'), seg(1000, 2000, 'distract')],
    ],
    [
      'exactly maxGapMs later joins (same state)',
      [seg(0, 1000, 'work')],
      [6000, 'work'],
      [seg(0, 6000, 'work')],
    ],
    [
      'exactly maxGapMs later joins (other state)',
      [seg(0, 1000, 'work')],
      [6000, 'idle'],
      [seg(0, 1000, 'work'), seg(1000, 6000, 'idle')],
    ],
    [
      'one ms past the gap opens a new zero-length segment, also in the same state',
      [seg(0, 1000, 'work')],
      [6001, 'work'],
      [seg(0, 1000, 'work'), seg(6001, 6001, 'work')],
    ],
    [
      'a point at the last end is dropped',
      [seg(0, 1000, 'work')],
      [1000, 'distract'],
      [seg(0, 1000, 'work')],
    ],
    [
      'a point before the last end is dropped',
      [seg(0, 1000, 'work')],
      [400, 'work'],
      [seg(0, 1000, 'work')],
    ],
    [
      'a point far in the past is dropped, not treated as a gap',
      [seg(100000, 101000, 'work')],
      [0, 'neutral'],
      [seg(100000, 101000, 'work')],
    ],
    [
      'a point without a finite time is dropped',
      [seg(0, 1000, 'work')],
      [NaN, 'work'],
      [seg(0, 1000, 'work')],
    ],
    ['a first point without a time is dropped', [], [undefined, 'work'], []],
    [
      'a zero-length segment is followed by another state at the same instant',
      [seg(6001, 6001, 'work')],
      [7001, 'unknown'],
      [seg(6001, 6001, 'work'), seg(6001, 7001, 'unknown')],
    ],
  ];
  for (const [name, before, point, after] of cases) {
    await t.test(name, () => {
      const frozen = structuredClone(before);
      const result = extendTimeline(before, { ts: point[0], state: point[1] });
      assert.deepEqual(
        result,
        after,
        `point ${JSON.stringify(point)} on ${JSON.stringify(before)}`,
      );
      assert.deepEqual(before, frozen, 'the given timeline is not changed');
    });
  }
});

test('extendTimeline honours its settings', () => {
  const before = [seg(0, 1000, 'work')];
  const settings = { idleAfterSec: 180, maxGapMs: 100 };
  assert.deepEqual(extendTimeline(before, { ts: 1500, state: 'work' }, settings), [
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
    assert.ok(
      continues || current.startTs - previous.endTs > 5000,
      `segment ${i} breaks the chain`,
    );
    assert.ok(current.endTs >= current.startTs);
  }
});
