import assert from 'node:assert/strict';
import { test } from 'node:test';
import { linkScreenKey, statusScreenKey } from '../../../src/screens/render-key.js';
import { statusModel } from '../../support/status-model.js';

const totals = { work: 60, neutral: 0, distract: 5, unknown: 0, idle: 0 };
const base = statusModel({
  session: { leftSec: 90.4, now: { appName: 'code', domain: null, state: 'work' }, totals },
});

test('the status key changes with everything the screen shows, and not within a second of time left', () => {
  const key = statusScreenKey(/** @type {any} */ (base));
  const changes = {
    account: { account: 'mira@example.com' },
    error: { error: 'No connection to Korvane. Retrying...' },
    'start at login': { startAtLogin: 'off' },
    'no session': { session: null },
    'a second less': { session: { ...base.session, leftSec: 89.4 } },
    activity: {
      session: { ...base.session, now: { appName: 'code', domain: 'x.com', state: 'work' } },
    },
    totals: { session: { ...base.session, totals: { ...totals, work: 61 } } },
  };
  for (const [what, change] of Object.entries(changes)) {
    assert.notEqual(statusScreenKey(/** @type {any} */ ({ ...base, ...change })), key, what);
  }
  const sameSecond = { ...base, session: { ...base.session, leftSec: 90.01 }, onUnlink: () => {} };
  assert.equal(statusScreenKey(/** @type {any} */ (sameSecond)), key);
});

test('the link key follows the code, the message and the countdown text', () => {
  const ticket = { code: 'ABCD2345', secret: 's', expiresAt: 600_000 };
  const key = linkScreenKey(ticket, null, 0);
  assert.equal(linkScreenKey({ ...ticket, secret: 'other' }, null, 400), key);
  for (const other of [
    linkScreenKey({ ...ticket, code: 'WXYZ2345' }, null, 0),
    linkScreenKey(ticket, 'Could not reach Korvane. Retrying...', 0),
    linkScreenKey(ticket, null, 1000),
    linkScreenKey(null, null, 0),
  ]) {
    assert.notEqual(other, key);
  }
  // Without a code there is no countdown, so the clock does not matter.
  assert.equal(linkScreenKey(null, null, 0), linkScreenKey(null, null, 123_456));
});
