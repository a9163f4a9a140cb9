// Renders one after another onto the same root: the page ends up as a fresh render would
// draw it, the elements that did not change stay (focus, ticked box, live regions), and
// every kept control answers with the latest render's action, once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderLinkScreen, renderStatusScreen } from '../../../src/screens/screens.js';
import { captureConsoleError, makeRoot } from '../dom-fixture.js';
import { statusModel as model, zeroTotals } from '../../support/status-model.js';

const now = Date.UTC(2026, 0, 1, 12, 0, 0);
const ticket = { code: 'K7QX2M9P', secret: 's', expiresAt: now + 600_000 };
const otherTicket = { code: 'J22E3A9D', secret: 's', expiresAt: now + 600_000 };

const session = (leftSec, state = null, totals = zeroTotals) => ({
  leftSec,
  now: state && { appName: 'code', domain: null, state },
  totals,
});

/** Each screen as a function of a root; the link screen's QR drawing failure in jsdom is muted. */
const screens = {
  noCode: (root) => renderLinkScreen(root, null, null, () => {}, now),
  code: (root) => renderLinkScreen(root, ticket, null, () => {}, now),
  codeLater: (root) => renderLinkScreen(root, ticket, null, () => {}, now + 61_000),
  codeError: (root) =>
    renderLinkScreen(root, ticket, 'Could not reach Korvane. Retrying...', () => {}, now),
  otherCode: (root) => renderLinkScreen(root, otherTicket, null, () => {}, now),
  waiting: (root) => renderStatusScreen(root, model()),
  waitingError: (root) =>
    renderStatusScreen(root, model({ error: 'No connection to Korvane. Retrying...' })),
  unread: (root) => renderStatusScreen(root, model({ startAtLogin: 'unread' })),
  starting: (root) => renderStatusScreen(root, model({ session: session(1500) })),
  working: (root) =>
    renderStatusScreen(root, model({ session: session(1499, 'work', { ...zeroTotals, work: 1 }) })),
  distracted: (root) =>
    renderStatusScreen(
      root,
      model({ session: session(1400, 'distract', { ...zeroTotals, work: 1, distract: 99 }) }),
    ),
  workingError: (root) =>
    renderStatusScreen(
      root,
      model({
        session: session(1300, 'work'),
        error: 'Could not send the last minutes. Retrying...',
      }),
    ),
};

function draw(root, name) {
  captureConsoleError(() => screens[name](root));
}

test('any screen drawn over any other comes out as a fresh drawing of it', () => {
  const names = Object.keys(screens);
  for (const before of names) {
    for (const after of names) {
      const { root } = makeRoot();
      draw(root, before);
      draw(root, after);
      const fresh = makeRoot().root;
      draw(fresh, after);
      assert.equal(root.innerHTML, fresh.innerHTML, `${before} then ${after}`);
    }
  }
});

test('a second passing on the status screen touches only the time left', async () => {
  const { root, window } = makeRoot();
  draw(root, 'working');
  const records = [];
  const observer = new window.MutationObserver((list) => records.push(...list));
  observer.observe(root, { childList: true, subtree: true, attributes: true, characterData: true });
  renderStatusScreen(root, model({ session: session(1498, 'work', { ...zeroTotals, work: 1 }) }));
  await new Promise((resolve) => setTimeout(resolve, 0));
  observer.disconnect();
  assert.deepEqual(
    records.map((r) => [r.type, r.target.parentElement?.className]),
    [['characterData', 'big']],
  );
});

test('focus stays on the control through renders, also when the screen around it changes', () => {
  const cases = [
    ['New code', ['noCode', 'code', 'codeLater', 'codeError', 'otherCode', 'noCode']],
    [
      'Unlink this computer',
      ['waiting', 'starting', 'working', 'distracted', 'workingError', 'waitingError', 'unread'],
    ],
    ['#autostart', ['waiting', 'starting', 'working', 'waitingError', 'waiting']],
  ];
  for (const [control, sequence] of cases) {
    const { root, window } = makeRoot();
    const find = () =>
      control.startsWith('#')
        ? root.querySelector(control)
        : [...root.querySelectorAll('button')].find((b) => b.textContent === control);
    draw(root, sequence[0]);
    const element = find();
    element.focus();
    for (const name of sequence.slice(1)) {
      draw(root, name);
      assert.equal(window.document.activeElement, element, `${control} after ${name}`);
      assert.equal(find(), element, `${control} after ${name}`);
    }
  }
});

test("a kept control runs the latest render's action, once a click", () => {
  const { root } = makeRoot();
  const calls = [];
  for (const round of [1, 2, 3]) {
    renderStatusScreen(
      root,
      model({
        session: session(100 - round),
        onUnlink: () => calls.push(`unlink ${round}`),
        onToggleStartAtLogin: () => calls.push(`toggle ${round}`),
      }),
    );
  }
  [...root.querySelectorAll('button')].at(-1).click();
  root.querySelector('#autostart').click();
  assert.deepEqual(calls, ['unlink 3', 'toggle 3']);
});

test('the start-at-login box shows the state handed in, whatever the click did to it', () => {
  for (const state of ['on', 'off']) {
    const { root } = makeRoot();
    renderStatusScreen(root, model({ startAtLogin: state }));
    const box = root.querySelector('#autostart');
    box.click(); // the host refused: the state is unchanged
    renderStatusScreen(root, model({ startAtLogin: state }));
    assert.equal(root.querySelector('#autostart'), box);
    assert.equal(box.checked, state === 'on', state);
  }
});

test('live regions are the same elements from render to render, so only their changes are heard', () => {
  const { root } = makeRoot();
  draw(root, 'waiting');
  const heading = root.querySelector('strong[aria-live]');
  assert.equal(heading.textContent, 'Waiting for a session');
  draw(root, 'starting');
  const chip = root.querySelector('.chip');
  assert.equal(chip.getAttribute('aria-live'), 'polite');
  draw(root, 'working');
  draw(root, 'distracted');
  assert.equal(root.querySelector('.chip'), chip);
  assert.equal(chip.className, 'chip distract');
  assert.equal(root.querySelector('strong[aria-live]'), heading);
  assert.equal(heading.textContent, 'In a session');
  draw(root, 'waiting');
  assert.equal(root.querySelector('strong[aria-live]'), heading);
  assert.equal(heading.textContent, 'Waiting for a session');
  // Nothing else on the status screen is live, and the root is not.
  assert.equal(root.hasAttribute('aria-live'), false);
  draw(root, 'workingError');
  const live = [...root.querySelectorAll('[aria-live], [role="alert"]')].map((e) => e.textContent);
  assert.deepEqual(live, [
    'In a session',
    'Working',
    'Could not send the last minutes. Retrying...',
  ]);

  const link = makeRoot().root;
  draw(link, 'noCode');
  const code = link.querySelector('.code');
  draw(link, 'code');
  draw(link, 'codeLater');
  assert.equal(link.querySelector('.code'), code);
  assert.deepEqual(
    [...link.querySelectorAll('[aria-live], [role="alert"]')].map(
      (e) => e.getAttribute('aria-label') ?? e.textContent,
    ),
    ['Pairing code K 7 Q X, 2 M 9 P'],
  );
});

test('the QR canvas is kept while its code is, and replaced with a new code', () => {
  const { root } = makeRoot();
  draw(root, 'code');
  const canvas = root.querySelector('canvas');
  draw(root, 'codeLater');
  assert.equal(root.querySelector('canvas'), canvas);
  draw(root, 'otherCode');
  assert.notEqual(root.querySelector('canvas'), canvas);
});
