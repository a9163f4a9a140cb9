// What the redraw each second costs the page's script while a session runs and while a code
// counts down: a second passing on the status screen and on the link screen, drawn over the
// screen of the second before. Prints ms per redraw and the nodes each redraw builds, in jsdom,
// which builds and compares far slower than the web view: compare the figures with each other.
//
//   node bench/ui/render-bench.js [rounds]

import { renderLinkScreen, renderStatusScreen } from '../../ui/src/screens/screens.js';
import { captureConsoleError, makeRoot } from '../../ui/test/dom/dom-fixture.js';

const rounds = Number(process.argv[2] ?? 2000);
const start = Date.UTC(2026, 0, 1, 12, 0, 0);
const ticket = { code: 'K7QX2M9P', secret: 's', expiresAt: start + 600_000 };
const actions = { onToggleStartAtLogin() {}, onUnlink() {}, onShowSent() {}, onShowComputer() {} };

/** @param {number} second */
function inSession(second) {
  return {
    account: '@mira',
    platform: 'linux',
    session: {
      leftSec: 1500 - second,
      now: { appName: 'code', domain: null, state: 'work' },
      totals: { work: 300 + second, neutral: 20, distract: 60, unknown: 5, idle: 0 },
    },
    error: null,
    startAtLogin: 'on',
    ...actions,
  };
}

const screens = {
  'status screen in a session': (root, second) => renderStatusScreen(root, inSession(second)),
  'link screen counting down': (root, second) =>
    renderLinkScreen(root, ticket, null, actions.onUnlink, start + second * 1000),
};

console.log(`redraw of one second passing, ${rounds} rounds, jsdom, node ${process.version}`);
console.log(`${'screen'.padEnd(30)}   median      p95   ms   nodes built`);
for (const [name, draw] of Object.entries(screens)) {
  const { root, window } = makeRoot();
  const doc = window.document;
  let built = 0;
  for (const make of ['createElement', 'createElementNS', 'createTextNode', 'createComment']) {
    const original = doc[make].bind(doc);
    doc[make] = (...args) => {
      built += 1;
      return original(...args);
    };
  }
  // The QR code does not draw in jsdom; its notice is dropped.
  captureConsoleError(() => draw(root, 0));
  const times = [];
  built = 0;
  captureConsoleError(() => {
    for (let second = 1; second <= rounds; second += 1) {
      const t0 = process.hrtime.bigint();
      draw(root, second);
      times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
  });
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  console.log(
    `${name.padEnd(30)} ${at(0.5).toFixed(3).padStart(8)} ${at(0.95).toFixed(3).padStart(8)}` +
      `        ${(built / rounds).toFixed(0).padStart(5)}`,
  );
}
