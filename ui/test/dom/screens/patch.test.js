// Renders one after another onto the same root: the page ends up as a fresh render would
// draw it, the elements that did not change stay (focus, ticked box, live regions), and
// every kept control answers with the latest render's action, once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderLinkScreen, renderStatusScreen } from '../../../src/screens/screens.js';
import { createBuilder, forgetDrawnParts, replaceScreen } from '../../../src/screens/dom.js';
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

const otherApp = { appName: 'firefox', domain: 'docs.example.org', state: 'work' };
const showComputer = () => {};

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
  workingElsewhere: (root) =>
    renderStatusScreen(
      root,
      model({
        session: { ...session(1497, 'work', { ...zeroTotals, work: 3 }), now: otherApp },
      }),
    ),
  otherAccount: (root) =>
    renderStatusScreen(
      root,
      model({ account: '@noor', platform: 'windows', session: session(1496, 'distract') }),
    ),
  noticed: (root) =>
    renderStatusScreen(
      root,
      model({ notice: 'Korvane cannot see which app is in front.', onShowComputer: showComputer }),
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

test('a screen drawn over two others comes out as a fresh drawing of it, with nothing left behind', () => {
  // The parts kept from the first drawing may have been patched into by the second.
  const names = Object.keys(screens);
  for (const first of names) {
    for (const second of names) {
      const { root } = makeRoot();
      draw(root, first);
      draw(root, second);
      draw(root, first);
      const fresh = makeRoot().root;
      draw(fresh, first);
      assert.equal(root.innerHTML, fresh.innerHTML, `${first}, ${second}, ${first}`);
    }
  }
});

/**
 * Records what a render changes on the page: each change's kind and the class of the element
 * whose text, attribute or children changed.
 */
async function changesOf(root, window, renderNext) {
  const records = [];
  const observer = new window.MutationObserver((list) => records.push(...list));
  observer.observe(root, { childList: true, subtree: true, attributes: true, characterData: true });
  renderNext();
  await new Promise((resolve) => setTimeout(resolve, 0));
  observer.disconnect();
  return records.map((r) => {
    const element = r.type === 'characterData' ? r.target.parentElement : r.target;
    return [r.type, r.attributeName ?? null, element?.getAttribute('class') ?? element?.tagName];
  });
}

test('a second passing changes only what it shows anew: the clock, the bar, the countdown', async () => {
  const totals = { ...zeroTotals, work: 120, distract: 60 };
  const cases = [
    [
      'a session second with the totals growing',
      (root) => renderStatusScreen(root, model({ session: session(1499, 'work', totals) })),
      (root) =>
        renderStatusScreen(
          root,
          model({ session: session(1498, 'work', { ...totals, work: 121 }) }),
        ),
      [
        ['characterData', null, 'big'],
        ['attributes', 'style', 'work'],
        ['attributes', 'style', 'distract'],
      ],
    ],
    [
      'the code counting down',
      (root) => renderLinkScreen(root, ticket, null, () => {}, now),
      (root) => renderLinkScreen(root, ticket, null, () => {}, now + 1000),
      [['characterData', null, 'muted small']],
    ],
  ];
  for (const [name, first, next, expected] of cases) {
    const { root, window } = makeRoot();
    captureConsoleError(() => first(root));
    const changes = await changesOf(root, window, () => captureConsoleError(() => next(root)));
    assert.deepEqual(changes, expected, name);
  }
});

test('a selected pairing code and a focused link stay as they are while the seconds pass', () => {
  // jsdom drops the selection when something takes the focus, so each is watched on its own page.
  const seconds = [now + 1000, now + 2000, now + 61_000];
  const linkPage = () => {
    const page = makeRoot();
    const onShowComputer = () => {};
    page.draw = (t) =>
      captureConsoleError(() =>
        renderLinkScreen(page.root, ticket, null, () => {}, t, onShowComputer),
      );
    page.draw(now);
    return page;
  };

  const selected = linkPage();
  const code = selected.root.querySelector('.code');
  const selection = selected.window.getSelection();
  selection.selectAllChildren(code);
  for (const t of seconds) {
    selected.draw(t);
    assert.equal(selected.root.querySelector('.code'), code);
    assert.equal(selection.anchorNode, code);
    assert.equal(selection.toString(), 'K7QX-2M9P');
  }

  const focused = linkPage();
  const privacyLink = focused.root.querySelector('.show-computer');
  privacyLink.focus();
  for (const t of seconds) {
    focused.draw(t);
    assert.equal(focused.window.document.activeElement, privacyLink);
  }
});

test('a part is built again whenever its drawn element may not show its inputs', () => {
  const paragraph = (b, text) => b.el('p', {}, [text]);
  /** Each case: the renders in turn, each a function of a builder giving the screen's nodes. */
  const cases = [
    [
      'another part was patched into its element',
      [
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
        (b) => [b.part('b', [], () => paragraph(b, 'b'))],
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
      ],
    ],
    [
      'an element of no part was patched into it',
      [
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
        (b) => [paragraph(b, 'plain')],
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
      ],
    ],
    [
      'it was removed',
      [
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
        () => [],
        (b) => [b.part('a', [], () => paragraph(b, 'a'))],
      ],
    ],
    [
      'it now goes before the element it followed',
      [
        (b) => [b.el('h1', {}, ['title']), b.part('a', [], () => paragraph(b, 'a'))],
        (b) => [b.part('a', [], () => paragraph(b, 'a')), b.el('h1', {}, ['title'])],
      ],
    ],
    [
      'it now sits inside an element drawn anew',
      [
        (b) => [b.el('div', { key: 'one' }, [b.part('a', [], () => paragraph(b, 'a'))])],
        (b) => [b.el('div', { key: 'two' }, [b.part('a', [], () => paragraph(b, 'a'))])],
      ],
    ],
    [
      'it holds a part of its own and moves into an element drawn anew',
      [
        (b) => [
          b.el('div', { key: 'one' }, [
            b.part('outer', [], () =>
              b.el('div', {}, [b.part('inner', [], () => paragraph(b, 'i'))]),
            ),
          ]),
        ],
        (b) => [
          b.el('div', { key: 'two' }, [
            b.part('outer', [], () =>
              b.el('div', {}, [b.part('inner', [], () => paragraph(b, 'i'))]),
            ),
          ]),
        ],
      ],
    ],
    [
      'its inputs changed',
      [
        (b) => [b.part('a', ['one'], () => paragraph(b, 'one'))],
        (b) => [b.part('a', ['two'], () => paragraph(b, 'two'))],
      ],
    ],
  ];
  for (const [name, renders] of cases) {
    const { root, window } = makeRoot();
    for (const render of renders) {
      const b = createBuilder(window.document, root);
      replaceScreen(root, render(b));
    }
    const fresh = makeRoot();
    replaceScreen(fresh.root, renders.at(-1)(createBuilder(fresh.window.document)));
    assert.equal(root.innerHTML, fresh.root.innerHTML, name);
    assert.equal(root.innerHTML.includes('<!--'), false, `${name}: a stand-in left on the page`);
  }
});

test('an unchanged part keeps its element untouched until its drawn parts are forgotten', () => {
  const { root, window } = makeRoot();
  const render = () => {
    const b = createBuilder(window.document, root);
    replaceScreen(root, [b.part('a', [], () => b.el('p', { class: 'kept' }, ['a']))]);
  };
  render();
  const drawn = root.querySelector('p');
  drawn.setAttribute('title', 'changed by the page'); // as a box the user ticks
  render();
  assert.equal(root.querySelector('p').getAttribute('title'), 'changed by the page');
  forgetDrawnParts(root);
  render();
  assert.equal(root.querySelector('p'), drawn);
  assert.equal(drawn.hasAttribute('title'), false);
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
