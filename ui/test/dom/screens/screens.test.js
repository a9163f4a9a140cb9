import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderLinkScreen, renderStatusScreen } from '../../../src/screens/screens.js';
import { captureConsoleError, makeRoot, shape } from '../dom-fixture.js';
import { statusModel as baseStatusModel, zeroTotals } from '../../support/status-model.js';

const privacyText =
  'Only during a session: which app is in front, the site in your browser, and whether you are typing. ' +
  'Never the screen or what you type. App and site names stay on this computer; ' +
  'Korvane gets only "working", "distracted" or "idle".';

const now = Date.UTC(2026, 0, 1, 12, 0, 0);
const ticket = { code: 'K7QX2M9P', secret: 's3cret', expiresAt: now + 600_000 };
// Start at login not read yet, unless a case says otherwise.
const statusModel = (overrides = {}) => baseStatusModel({ startAtLogin: 'unread', ...overrides });

function linkScreen(t, message, onNewCode = () => {}) {
  const { root } = makeRoot();
  captureConsoleError(() => renderLinkScreen(root, t, message, onNewCode, now));
  return root;
}

test('link screen without a ticket: "..." as the code, no QR or scan line, empty countdown, New code', () => {
  let clicks = 0;
  const root = linkScreen(null, null, () => clicks++);
  assert.deepEqual(shape(root), ['div.brand', 'h1', 'p.muted', 'section.card', 'section.card']);
  assert.equal(root.querySelector('h1').textContent, 'Link this computer');
  assert.equal(
    root.querySelector('p.muted').textContent,
    'On your phone, open Korvane, then Settings, Computer, Link a computer, and enter this code.',
  );
  const card = root.children[3];
  assert.deepEqual(shape(card), ['div.code', 'div.row']);
  const code = card.querySelector('.code');
  assert.equal(code.textContent, '...');
  assert.equal(code.getAttribute('role'), 'text');
  assert.equal(code.getAttribute('aria-label'), 'Pairing code');
  const row = card.querySelector('.row');
  assert.deepEqual(shape(row), ['span.muted.small', 'span.spacer', 'button.link']);
  assert.equal(row.children[0].textContent, '');
  const button = row.querySelector('button');
  assert.equal(button.getAttribute('type'), 'button');
  assert.equal(button.textContent, 'New code');
  button.click();
  assert.equal(clicks, 1);
});

test('link screen with a ticket shows the grouped code, the QR frame, the scan line and the countdown', () => {
  const root = linkScreen(ticket, null);
  const card = root.children[3];
  assert.deepEqual(shape(card), ['div.code', 'div.qr', 'p.muted.small', 'div.row']);
  const code = card.querySelector('.code');
  assert.equal(code.textContent, 'K7QX-2M9P');
  assert.equal(code.getAttribute('aria-label'), 'Pairing code K 7 Q X, 2 M 9 P');
  const canvas = card.querySelector('.qr > canvas');
  assert.equal(canvas.getAttribute('aria-label'), 'QR code that opens Korvane on your phone');
  assert.equal(canvas.getAttribute('width'), '148');
  assert.equal(card.children[2].textContent, 'Or scan it with your phone camera.');
  assert.equal(card.querySelector('.row span').textContent, 'Code expires in 10:00');
});

test('link screen message sits above the countdown row in the error style', () => {
  for (const t of [null, ticket]) {
    const root = linkScreen(t, 'Could not reach Korvane. Retrying...');
    const card = root.children[3];
    const kids = shape(card);
    assert.equal(kids.at(-2), 'p.error.small', `ticket ${t ? 'held' : 'absent'}`);
    assert.equal(
      card.children[kids.length - 2].textContent,
      'Could not reach Korvane. Retrying...',
    );
  }
});

test('a QR code that cannot be drawn leaves a blank canvas and the rest of the screen intact', () => {
  const { root } = makeRoot();
  // jsdom has no 2D context, which is exactly the failure to survive.
  const logged = captureConsoleError(() => renderLinkScreen(root, ticket, null, () => {}, now));
  assert.equal(root.querySelectorAll('canvas').length, 1);
  assert.equal(root.querySelector('.code').textContent, 'K7QX-2M9P');
  assert.equal(root.children.length, 5);
  assert.ok(logged.length >= 1 && logged.every(([label]) => label === 'qr code'));
});

test('privacy card on both screens, with its inner quotes', () => {
  const link = linkScreen(null, null);
  const { root: status } = makeRoot();
  renderStatusScreen(status, statusModel());
  for (const root of [link, status]) {
    const card = [...root.querySelectorAll('section.card')].find((c) =>
      c.textContent.includes('What Korvane'),
    );
    assert.deepEqual(shape(card), ['div.row', 'p.muted.small']);
    assert.deepEqual(shape(card.children[0]), ['svg.icon', 'strong']);
    assert.equal(card.querySelector('strong').textContent, 'What Korvane sees here');
    assert.equal(card.querySelector('p').textContent, privacyText);
  }
});

test('brand mark: 24 px picture of track, arc and two bars, then the word', () => {
  const root = linkScreen(null, null);
  const brand = root.querySelector('.brand');
  const svg = brand.querySelector('svg');
  assert.equal(svg.getAttribute('viewBox'), '0 0 100 100');
  assert.equal(svg.getAttribute('width'), '24');
  assert.equal(svg.getAttribute('aria-hidden'), 'true');
  assert.deepEqual(
    [...svg.children].map((c) => `${c.tagName}.${c.getAttribute('class')}`),
    ['circle.track', 'path.arc', 'rect.you', 'rect.rival'],
  );
  assert.equal(
    svg.querySelector('.arc').getAttribute('d'),
    'M50 17.8 A32.2 32.2 0 1 1 19.74 61.01',
  );
  assert.equal(brand.textContent, 'korvane');
});

test('status screen while waiting: order of elements, waiting card, unlink button', () => {
  let unlinks = 0;
  const { root } = makeRoot();
  renderStatusScreen(root, statusModel({ onUnlink: () => unlinks++ }));
  assert.deepEqual(shape(root), [
    'div.brand',
    'p.muted.small',
    'section.card',
    'section.card',
    'span.spacer',
    'button',
  ]);
  assert.equal(root.children[1].textContent, 'Linked to @mira');
  const waiting = root.children[2];
  assert.deepEqual(shape(waiting), ['div.row', 'p.muted']);
  assert.equal(waiting.querySelector('strong').textContent, 'Waiting for a session');
  assert.equal(
    waiting.querySelector('p').textContent,
    'Start a duel or a solo session on your phone. This computer joins on its own; you can close this window.',
  );
  const button = root.lastElementChild;
  assert.equal(button.textContent, 'Unlink this computer');
  assert.equal(button.getAttribute('type'), 'button');
  assert.equal(button.hasAttribute('class'), false);
  button.click();
  assert.equal(unlinks, 1);
});

test('status screen error sits between the privacy card and the spacer, above start at login and unlink', () => {
  const { root } = makeRoot();
  renderStatusScreen(
    root,
    statusModel({ error: 'No connection to Korvane. Retrying...', startAtLogin: 'off' }),
  );
  assert.deepEqual(shape(root), [
    'div.brand',
    'p.muted.small',
    'section.card',
    'section.card',
    'p.error.small',
    'span.spacer',
    'section.card',
    'button',
  ]);
  assert.equal(root.children[4].textContent, 'No connection to Korvane. Retrying...');
});

test('what the desktop needs of the user sits above the error, as a status, not an alert', () => {
  const { root } = makeRoot();
  renderStatusScreen(
    root,
    statusModel({ desktopNotice: 'Log out and log back in to finish.', error: 'No connection' }),
  );
  const notice = root.querySelector('p.desktop-notice');
  assert.equal(notice.getAttribute('role'), 'status');
  assert.equal(notice.textContent, 'Log out and log back in to finish.');
  assert.equal(notice.nextElementSibling.className, 'error small');
});

test('a locked keyring: its notice, then the unlock button that runs the action', () => {
  const { root } = makeRoot();
  let unlocks = 0;
  renderStatusScreen(
    root,
    statusModel({
      error: 'Sessions from the phone are not counted until the keyring is unlocked.',
      onUnlockKeyring: () => {
        unlocks += 1;
      },
    }),
  );
  const [notice, button] = [root.children[4], root.children[5]];
  assert.equal(notice.getAttribute('role'), 'alert');
  assert.equal(button.tagName, 'BUTTON');
  assert.equal(button.textContent, 'Unlock the keyring');
  button.click();
  assert.equal(unlocks, 1);
  renderStatusScreen(root, statusModel({ onUnlockKeyring: null }));
  assert.equal(
    [...root.querySelectorAll('button')].some((b) => b.textContent === 'Unlock the keyring'),
    false,
  );
});

test('start-at-login card: absent until read, ticked when on, change runs the toggle', () => {
  const cases = [
    ['unread', null],
    ['on', true],
    ['off', false],
  ];
  for (const [startAtLogin, checked] of cases) {
    let toggles = 0;
    const { root, window } = makeRoot();
    renderStatusScreen(root, statusModel({ startAtLogin, onToggleStartAtLogin: () => toggles++ }));
    const box = root.querySelector('input#autostart');
    if (checked === null) {
      assert.equal(box, null, startAtLogin);
      continue;
    }
    assert.equal(box.type, 'checkbox');
    assert.equal(box.checked, checked, startAtLogin);
    const card = box.closest('section.card');
    assert.deepEqual(shape(card), ['label.row', 'p.muted.small']);
    assert.equal(card.querySelector('label strong').textContent, 'Open at login');
    box.dispatchEvent(new window.Event('change'));
    assert.equal(toggles, 1, startAtLogin);
  }
});

test('start-at-login card: names where the companion waits in the words of its platform', () => {
  const cases = [
    ['windows', 'notification area'],
    ['linux', 'tray'],
  ];
  for (const [platform, place] of cases) {
    const { root } = makeRoot();
    renderStatusScreen(root, statusModel({ platform, startAtLogin: 'on' }));
    assert.equal(
      root.querySelector('input#autostart').closest('section.card').querySelector('p').textContent,
      `Starts hidden in the ${place}, so sessions from your phone always count this computer.`,
      platform,
    );
  }
});

function sessionScreen(session) {
  const { root } = makeRoot();
  renderStatusScreen(root, statusModel({ session }));
  return root.children[2];
}

test('session card before the first sample: Starting..., no Now line, empty bar, under a minute', () => {
  const card = sessionScreen({ leftSec: 1499.2, now: null, totals: zeroTotals });
  assert.deepEqual(shape(card), ['div.row', 'div.big', 'span.chip', 'div']);
  assert.equal(card.querySelector('strong').textContent, 'In a session');
  assert.equal(card.querySelector('.big').textContent, '25:00 left');
  assert.equal(card.querySelector('.chip').textContent, 'Starting...');
  const bar = card.querySelector('.bar');
  assert.equal(bar.children.length, 0);
  const caption = 'This computer: under a minute.';
  assert.equal(card.querySelector('.bar ~ p').textContent, caption);
  assert.equal(bar.getAttribute('role'), 'img');
  assert.equal(bar.getAttribute('aria-label'), caption);
});

test('session card chip and Now line for each state', () => {
  const cases = [
    ['work', 'Working', 'chip work'],
    ['distract', 'Distracted', 'chip distract'],
    ['unknown', 'Grey zone', 'chip unknown'],
    ['neutral', 'Neutral', 'chip neutral'],
    ['idle', 'Idle: no typing for 3 min', 'chip idle'],
  ];
  for (const [state, label, classes] of cases) {
    const card = sessionScreen({
      leftSec: -3,
      now: { appName: 'chrome', domain: 'github.com', state },
      totals: zeroTotals,
    });
    assert.deepEqual(
      shape(card),
      ['div.row', 'div.big', `span.${classes.replace(' ', '.')}`, 'p.muted.small', 'div'],
      state,
    );
    assert.equal(card.querySelector('.chip').textContent, label, state);
    assert.equal(card.querySelector('.big').textContent, '0:00 left');
  }
});

test('Now line names the domain in parentheses only when there is one', () => {
  const cases = [
    ['github.com', 'Now: chrome (github.com). Seen only here.'],
    ['', 'Now: chrome. Seen only here.'],
    [null, 'Now: chrome. Seen only here.'],
  ];
  for (const [domain, text] of cases) {
    const card = sessionScreen({
      leftSec: 3600,
      now: { appName: 'chrome', domain, state: 'work' },
      totals: zeroTotals,
    });
    assert.equal(card.querySelector('p.muted.small').textContent, text);
    assert.equal(card.querySelector('.big').textContent, '1:00:00 left');
  }
});

test('totals bar: only states above zero, fixed order, unrounded widths that add up to 100', () => {
  const cases = [
    {
      totals: { distract: 30, idle: 5, unknown: 5, neutral: 0, work: 60 },
      spans: [
        ['work', 60],
        ['unknown', 5],
        ['idle', 5],
        ['distract', 30],
      ],
    },
    {
      totals: { work: 1, neutral: 1, distract: 1, unknown: 0, idle: 0 },
      spans: [
        ['work', (1 / 3) * 100],
        ['neutral', (1 / 3) * 100],
        ['distract', (1 / 3) * 100],
      ],
    },
    { totals: { ...zeroTotals, idle: 12 }, spans: [['idle', 100]] },
  ];
  for (const { totals, spans } of cases) {
    const bar = sessionScreen({ leftSec: 60, now: null, totals }).querySelector('.bar');
    const got = [...bar.children].map((span) => [span.className, span.style.width]);
    assert.equal(
      got.every(([, w]) => w.endsWith('%')),
      true,
    );
    assert.deepEqual(
      got.map(([cls, w]) => [cls, Number.parseFloat(w)]),
      spans,
      JSON.stringify(totals),
    );
    const sum = got.reduce((acc, [, w]) => acc + Number.parseFloat(w), 0);
    assert.ok(Math.abs(sum - 100) < 1e-9);
  }
});

test('caption sums grey zone and idle, leaves neutral out and never calls time seen "0 min"', () => {
  const cases = [
    [
      { work: 5400, neutral: 900, distract: 29, unknown: 1200, idle: 600 },
      'This computer: 1 h 30 min working, under 1 min distracted, 30 min grey or idle.',
    ],
    [
      { work: 120, neutral: 0, distract: 0, unknown: 0, idle: 0 },
      'This computer: 2 min working, 0 min distracted, 0 min grey or idle.',
    ],
    [{ work: 40, neutral: 0, distract: 19, unknown: 0, idle: 0 }, 'This computer: under a minute.'],
  ];
  for (const [totals, caption] of cases) {
    const card = sessionScreen({ leftSec: 60, now: null, totals });
    assert.equal(card.querySelector('.bar ~ p').textContent, caption);
    assert.equal(card.querySelector('.bar').getAttribute('aria-label'), caption);
  }
});

test('the bar has a legend of its colours, grey zone and idle under one entry, hidden from the accessibility tree', () => {
  const card = sessionScreen({ leftSec: 60, now: null, totals: zeroTotals });
  const legend = card.querySelector('ul.legend');
  assert.equal(legend.getAttribute('aria-hidden'), 'true');
  assert.deepEqual(
    [...legend.children].map((li) => [li.querySelector('.swatch').className, li.textContent]),
    [
      ['swatch work', 'Working'],
      ['swatch neutral', 'Neutral'],
      ['swatch unknown', 'Grey zone or idle'],
      ['swatch distract', 'Distracted'],
    ],
  );
});
