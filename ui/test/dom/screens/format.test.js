import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatClock,
  formatCountdown,
  formatLength,
  formatMinutes,
  formatPairingCode,
  formatSessionLength,
  formatShare,
} from '../../../src/screens/format.js';

test('formatClock rounds up, never goes below zero and shows hours from one hour on', () => {
  const cases = [
    [59.2, '1:00'],
    [0, '0:00'],
    [-0.4, '0:00'],
    [-125, '0:00'],
    [0.001, '0:01'],
    [1499, '24:59'],
    [3599, '59:59'],
    [3599.5, '1:00:00'],
    [3600, '1:00:00'],
    [5025, '1:23:45'],
    [36000, '10:00:00'],
    [Number.NaN, '0:00'],
  ];
  for (const [seconds, text] of cases)
    assert.equal(formatClock(seconds), text, `formatClock(${seconds})`);
});

test('formatMinutes rounds to the nearest minute and writes hours', () => {
  const cases = [
    [29, '0 min'],
    [30, '1 min'],
    [-90, '0 min'],
    [89.9, '1 min'],
    [90, '2 min'],
    [3569, '59 min'],
    [3570, '1 h'],
    [3600, '1 h'],
    [3629, '1 h'],
    [5400, '1 h 30 min'],
    [7260, '2 h 1 min'],
  ];
  for (const [seconds, text] of cases)
    assert.equal(formatMinutes(seconds), text, `formatMinutes(${seconds})`);
});

test('countdown rounds to the nearest second, pads only the seconds and stops at 0:00', () => {
  const now = 1_000_000;
  const cases = [
    [600_000, '10:00'],
    [65_000, '1:05'],
    [3_600_000, '60:00'],
    [59_500, '1:00'],
    [59_499, '0:59'],
    [400, '0:00'],
    [0, '0:00'],
    [-30_000, '0:00'],
  ];
  for (const [leftMs, text] of cases) {
    assert.equal(
      formatCountdown(now + leftMs, now),
      `Code expires in ${text}`,
      `${leftMs} ms left`,
    );
  }
});

test('time seen is never "0 min", a short session says so, a segment counts to the second', () => {
  const cases = [
    [formatShare, 0, '0 min'],
    [formatShare, 0.4, 'under 1 min'],
    [formatShare, 29.9, 'under 1 min'],
    [formatShare, 30, '1 min'],
    [formatSessionLength, 0, 'under a minute'],
    [formatSessionLength, 59.9, 'under a minute'],
    [formatSessionLength, 60, '1 min'],
    [formatSessionLength, 5400, '1 h 30 min'],
    [formatLength, 0.4, '0 s'],
    [formatLength, 59.6, '1 min'],
    [formatLength, 125, '2 min 5 s'],
    [formatLength, 3600, '1 h'],
    [formatLength, 3720.4, '1 h 2 min'],
    [formatLength, Number.NaN, '0 s'],
  ];
  for (const [format, seconds, text] of cases) {
    assert.equal(format(seconds), text, `${format.name}(${seconds})`);
  }
});

test('formatPairingCode groups the first four characters', async (t) => {
  const cases = [
    ['K7P2QX9M', 'K7P2-QX9M'],
    ['ABCDEFGHIJ', 'ABCD-EFGHIJ'],
    ['ABCDE', 'ABCD-E'],
    ['ABCD', 'ABCD-'],
    ['AB', 'AB-'],
    ['', '-'],
  ];
  for (const [code, shown] of cases) {
    await t.test(JSON.stringify(code), () => assert.equal(formatPairingCode(code), shown));
  }
});
