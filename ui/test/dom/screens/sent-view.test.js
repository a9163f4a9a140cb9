import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderStatusScreen } from '../../../src/screens/screens.js';
import { makeRoot, shape } from '../dom-fixture.js';
import { statusModel as baseStatusModel } from '../../support/status-model.js';

process.env.TZ = 'UTC'; // the view writes times on the computer's clock

const t0 = Date.UTC(2027, 0, 1, 14, 0, 0);
const totals = (work, idle = 0) => ({ work, neutral: 0, distract: 0, unknown: 0, idle });

const statusModel = (overrides = {}) => baseStatusModel({ onShowSent: () => {}, ...overrides });

const endedSession = {
  kind: 'ended',
  startedAt: t0,
  endedAt: t0 + 1_500_000,
  rows: [
    { startMs: t0, endMs: t0 + 600_000, state: 'work', waiting: false },
    { startMs: t0 + 600_000, endMs: t0 + 605_000, state: 'unknown', waiting: false },
    { startMs: t0 + 605_000, endMs: t0 + 665_000, state: 'idle', waiting: true },
  ],
  accepted: { ...totals(600), unknown: 5 },
  waitingSec: 60,
};

test("the view lists each segment with its state in the screen's words and marks what waits", () => {
  const { root } = makeRoot();
  let backs = 0;
  renderStatusScreen(
    root,
    statusModel({ sent: { sessions: [endedSession], onBack: () => backs++ } }),
  );
  assert.deepEqual(shape(root), ['div.brand', 'section.sent-view']);
  const view = root.querySelector('.sent-view');
  assert.equal(view.getAttribute('aria-labelledby'), 'sent-view-title');
  assert.equal(root.querySelector('#sent-view-title').textContent, 'What was sent');
  assert.equal(root.ownerDocument.activeElement, root.querySelector('#sent-view-title'));
  assert.equal(root.querySelectorAll('[aria-live]').length, 0, 'no live region in the view');
  assert.equal(
    view.querySelector('p.muted.small').textContent,
    'Nothing else leaves this computer: no app or site names, no window titles.',
  );
  const card = view.querySelector('.card');
  assert.equal(card.querySelector('h2').textContent, 'Last session, 14:00:00 to 14:25:00');
  assert.equal(card.children[1].textContent, 'Accepted: Working 10 min, Grey zone under 1 min.');
  assert.equal(card.children[2].textContent, 'Waiting to be sent: 1 min.');
  assert.deepEqual(
    [...card.querySelectorAll('tbody tr')].map((row) => [
      row.className,
      ...[...row.cells].map((cell) => cell.textContent),
    ]),
    [
      ['', '14:00:00–14:10:00', 'Working', '10 min'],
      ['', '14:10:00–14:10:05', 'Grey zone', '5 s'],
      ['waiting', '14:10:05–14:11:05', 'Idlewaiting', '1 min'],
    ],
  );
  view.querySelector('button').click();
  assert.equal(backs, 1);
});

test('with nothing recorded the view says so', () => {
  const { root } = makeRoot();
  renderStatusScreen(root, statusModel({ sent: { sessions: [], onBack: () => {} } }));
  assert.equal(
    root.querySelector('.sent-list').textContent,
    'No session has been sent from this computer yet.',
  );
  const running = {
    ...endedSession,
    kind: 'running',
    rows: [],
    accepted: totals(0),
    waitingSec: 0,
  };
  renderStatusScreen(root, statusModel({ sent: { sessions: [running], onBack: () => {} } }));
  assert.match(
    root.querySelector('.sent-list').textContent,
    /^This session, .*Nothing sent yet\.$/,
  );
});

test('leaving the view puts the focus back on its button; the waiting card sums up the last session', () => {
  const { root } = makeRoot();
  let opened = 0;
  const summary = { lengthSec: 1500, endedAt: t0 + 1_500_000, totals: totals(600, 60) };
  renderStatusScreen(root, statusModel({ sent: { sessions: [], onBack: () => {} } }));
  renderStatusScreen(root, statusModel({ summary, onShowSent: () => opened++ }));
  const button = root.querySelector('button.show-sent');
  assert.equal(button.textContent, 'See what was sent');
  assert.equal(root.ownerDocument.activeElement, button);
  button.click();
  assert.equal(opened, 1);
  const card = root.querySelector('section.card');
  assert.equal(card.querySelector('.summary > p').textContent, 'Last session: 25 min, ended 14:25');
  assert.equal(
    card.querySelector('.summary .bar ~ p').textContent,
    'This computer: 10 min working, 0 min distracted, 1 min grey or idle.',
  );
  assert.deepEqual(
    [...card.querySelectorAll('.summary .bar span')].map((s) => s.className),
    ['work', 'idle'],
  );

  const short = { lengthSec: 40, endedAt: t0, totals: totals(40) };
  renderStatusScreen(root, statusModel({ summary: short }));
  assert.equal(
    root.querySelector('.summary > p').textContent,
    'Last session: under a minute, ended 14:00',
  );
  renderStatusScreen(root, statusModel({ summary: null }));
  assert.equal(root.querySelector('.summary'), null);
});
