// The two screens. Each render builds a complete new tree from its inputs; the page keeps the
// elements that came out the same (dom.js), so nothing but what changed is touched.
//
// Only what a person needs to hear is a live region: the pairing code, the state chip, the
// heading that says whether a session runs, and an error as it appears. The countdowns and
// the totals change every second and are read only when someone goes to them.
import { createBuilder, replaceScreen } from './dom.js';
import { brandMark } from './brand.js';
import { laptopIcon, monitorPhoneIcon, shieldIcon } from './icons.js';
import {
  formatClock,
  formatCountdown,
  formatPairingCode,
  formatSessionLength,
  formatShare,
  formatTimeOfDay,
  spokenPairingCode,
} from './format.js';
import { barOrder, stateNames } from './state-names.js';
import { sentViewElements } from './sent-view.js';
import { computerViewElements } from './computer-view.js';
import { computerTexts } from './messages.js';
import { drawQr, pairingLink, qrBackingPx, qrSizePx } from './qr.js';

/** @typedef {import('../types.js').PairingTicket} PairingTicket */
/** @typedef {import('../types.js').StatusModel} StatusModel */
/** @typedef {import('../types.js').StateTotals} StateTotals */
/** @typedef {import('../types.js').ActivityState} ActivityState */
/** @typedef {ReturnType<typeof createBuilder>} Builder */

/** @type {Record<ActivityState, string>} */
export const stateLabels = {
  work: 'Working',
  distract: 'Distracted',
  unknown: 'Grey zone',
  neutral: 'Neutral',
  idle: 'Idle: no typing for 3 min',
};

export { barOrder };

export const showSentLabel = 'See what was sent';

const privacyText =
  'Only during a session: which app is in front, the site in your browser, and whether you are typing. ' +
  'Never the screen or what you type. App and site names stay on this computer; ' +
  'Korvane gets only "working", "distracted" or "idle".';

export const showComputerLabel = computerTexts.title;

/**
 * @param {Builder} b
 * @param {(() => void)|null} [onShowSent] the status screen's way to the view of what was sent
 * @param {(() => void)|null} [onShowComputer] the way to the "This computer" view
 */
function privacyCard(b, onShowSent = null, onShowComputer = null) {
  // The heading's row has room for one link: what was sent on the status screen (which has
  // this computer on its account line), this computer on the link screen. Both are the same
  // element, so a link that has the keyboard keeps it when one screen follows the other.
  const [label, className, action] = onShowSent
    ? [showSentLabel, 'link show-sent', onShowSent]
    : [showComputerLabel, 'link show-computer', onShowComputer];
  const inRow = action
    ? b.el('button', { type: 'button', class: className, key: 'privacy-link', onclick: action }, [
        label,
      ])
    : null;
  return b.el('section', { class: 'card', key: 'privacy' }, [
    b.el('div', { class: 'row' }, [
      shieldIcon(b),
      b.el('strong', {}, ['What Korvane sees here']),
      inRow ? b.el('span', { class: 'spacer' }) : null,
      inRow,
    ]),
    b.el('p', { class: 'muted small' }, [privacyText]),
  ]);
}

/**
 * "Linked to …", with the way to this computer at its end, in the line's own height.
 * @param {Builder} b
 * @param {StatusModel} model
 */
function accountLine(b, model) {
  const text = `Linked to ${model.account}`;
  if (!model.onShowComputer) return b.el('p', { class: 'muted small' }, [text]);
  return b.el('p', { class: 'muted small account' }, [
    b.el('span', {}, [text]),
    b.el('span', { class: 'spacer' }),
    b.button(showComputerLabel, 'link small show-computer', model.onShowComputer),
  ]);
}

/**
 * The one line that says the companion cannot do its job here; it opens the view that says
 * what to do.
 * @param {Builder} b
 * @param {string} notice
 * @param {(() => void)|null} onShowComputer
 */
function noticeLine(b, notice, onShowComputer) {
  if (!onShowComputer) return b.el('p', { class: 'error small notice' }, [notice]);
  return b.el('p', { class: 'error small notice' }, [
    b.button(notice, 'link notice-link', onShowComputer),
  ]);
}

/**
 * Draws the "This computer" view, which takes the screen on the link and the status screen
 * alike.
 * @param {Element} root
 * @param {import('./computer-view-model.js').ComputerView} view
 */
export function renderComputerScreen(root, view) {
  const b = createBuilder(root.ownerDocument);
  const wasShowing = root.querySelector('.computer-view') !== null;
  replaceScreen(root, [brandMark(b), ...computerViewElements(b, view)]);
  if (!wasShowing) focusOn(root, '#computer-view-title');
}

/**
 * Keyboard focus goes back to what opened the view that was on the screen.
 * @param {Element} root
 * @returns {string|null}
 */
function leavingComputerView(root) {
  return root.querySelector('.computer-view') !== null ? '.show-computer' : null;
}

/**
 * The canvas goes by its text and size, so a new code or a move to a screen of another pixel
 * ratio brings a new canvas, and an unchanged one keeps its picture.
 * @param {Builder} b
 * @param {PairingTicket|null} ticket
 * @param {number} backingPx
 */
function qrFrame(b, ticket, backingPx) {
  if (!ticket) return null;
  const canvas = b.el('canvas', {
    key: `${pairingLink(ticket.code)} ${backingPx}`,
    width: backingPx,
    height: backingPx,
    style: `width: ${qrSizePx}px; height: ${qrSizePx}px`,
    'aria-label': 'QR code that opens Korvane on your phone',
  });
  return b.el('div', { class: 'qr' }, [canvas]);
}

/**
 * @param {Builder} b
 * @param {string} message
 */
function errorLine(b, message) {
  return b.el('p', { class: 'error small', role: 'alert' }, [message]);
}

/**
 * Draws the link screen.
 * @param {Element} root
 * @param {PairingTicket|null} ticket the code now held, or null while none is known
 * @param {string|null} message a pairing error or signed-out notice, or null
 * @param {() => void} onNewCode action of the "New code" button
 * @param {number} [nowMs] the server's clock for the countdown
 * @param {(() => void)|null} [onShowComputer] opens the "This computer" view
 */
export function renderLinkScreen(
  root,
  ticket,
  message,
  onNewCode,
  nowMs = Date.now(),
  onShowComputer = null,
) {
  const doc = root.ownerDocument;
  const backTo = leavingComputerView(root);
  const b = createBuilder(doc);
  const card = b.el('section', { class: 'card', key: 'link' }, [
    b.el(
      'div',
      {
        class: 'code',
        role: 'text',
        'aria-label': ticket ? spokenPairingCode(ticket.code) : 'Pairing code',
        'aria-live': 'polite',
        'aria-atomic': 'true',
      },
      [ticket ? formatPairingCode(ticket.code) : '...'],
    ),
    qrFrame(b, ticket, qrBackingPx(doc.defaultView?.devicePixelRatio ?? 1)),
    ticket ? b.el('p', { class: 'muted small' }, ['Or scan it with your phone camera.']) : null,
    message ? errorLine(b, message) : null,
    b.el('div', { class: 'row' }, [
      b.el('span', { class: 'muted small' }, [
        ticket ? formatCountdown(ticket.expiresAt, nowMs) : '',
      ]),
      b.el('span', { class: 'spacer' }),
      b.button('New code', 'link', onNewCode),
    ]),
  ]);
  replaceScreen(root, [
    brandMark(b),
    b.el('h1', {}, ['Link this computer']),
    b.el('p', { class: 'muted' }, [
      'On your phone, open Korvane, then Settings, Computer, Link a computer, and enter this code.',
    ]),
    card,
    privacyCard(b, null, onShowComputer),
  ]);
  if (backTo) focusOn(root, backTo);
  const canvas = root.querySelector('.qr canvas');
  if (ticket && canvas) drawQr(/** @type {HTMLCanvasElement} */ (canvas), pairingLink(ticket.code));
}

/**
 * The bar, its legend and its caption. Widths are unrounded percentages of the sum of all
 * states. Grey zone and idle share a colour and so one entry of the legend.
 * @param {Builder} b
 * @param {StateTotals} totals
 * @param {string} [lead] what the caption begins with
 */
function totalsBlock(b, totals, lead = 'This computer') {
  const seconds = (/** @type {ActivityState} */ state) => Math.max(0, Number(totals?.[state]) || 0);
  const sum = barOrder.reduce((acc, state) => acc + seconds(state), 0);
  const caption =
    sum < 60
      ? `${lead}: under a minute.`
      : `${lead}: ${formatShare(seconds('work'))} working, ` +
        `${formatShare(seconds('distract'))} distracted, ` +
        `${formatShare(seconds('unknown') + seconds('idle'))} grey or idle.`;
  const spans =
    sum > 0
      ? barOrder
          .filter((state) => seconds(state) > 0)
          .map((state) =>
            b.el('span', { class: state, style: `width: ${(seconds(state) / sum) * 100}%` }),
          )
      : [];
  return b.el('div', {}, [
    b.el('div', { class: 'bar', role: 'img', 'aria-label': caption }, spans),
    legend(b),
    b.el('p', { class: 'muted small' }, [caption]),
  ]);
}

/** @type {[ActivityState, string][]} */
const legendEntries = [
  ['work', stateNames.work],
  ['neutral', stateNames.neutral],
  ['unknown', `${stateNames.unknown} or ${stateNames.idle.toLowerCase()}`],
  ['distract', stateNames.distract],
];

/**
 * Which colour is which state. The bar's label already says the figures, so the legend is
 * left out of the accessibility tree.
 * @param {Builder} b
 */
function legend(b) {
  return b.el(
    'ul',
    { class: 'legend small muted', 'aria-hidden': 'true' },
    legendEntries.map(([state, name]) =>
      b.el('li', {}, [b.el('span', { class: `swatch ${state}` }), name]),
    ),
  );
}

/**
 * @param {Builder} b
 * @param {NonNullable<StatusModel['session']>} session
 */
function sessionCard(b, session) {
  const now = session.now;
  const chipAttrs = { key: 'chip', 'aria-live': 'polite' };
  const chip = now
    ? b.el('span', { class: `chip ${now.state}`, ...chipAttrs }, [
        stateLabels[now.state] ?? now.state,
      ])
    : b.el('span', { class: 'chip', ...chipAttrs }, ['Starting...']);
  const nowLine = now
    ? b.el('p', { class: 'muted small' }, [
        `Now: ${now.appName}${now.domain ? ` (${now.domain})` : ''}. Seen only here.`,
      ])
    : null;
  return b.el('section', { class: 'card', key: 'activity' }, [
    b.el('div', { class: 'row' }, [monitorPhoneIcon(b), activityHeading(b, 'In a session')]),
    b.el('div', { class: 'big' }, [`${formatClock(session.leftSec)} left`]),
    chip,
    nowLine,
    totalsBlock(b, session.totals),
  ]);
}

/**
 * The session card and the waiting card share their heading element, so a session starting or
 * ending is heard as the heading's new text.
 * @param {Builder} b
 * @param {string} text
 */
function activityHeading(b, text) {
  return b.el('strong', { 'aria-live': 'polite' }, [text]);
}

/**
 * @param {Builder} b
 * @param {StatusModel['summary']} [summary] the session that ended last, until the next starts
 */
function waitingCard(b, summary = null) {
  return b.el('section', { class: 'card', key: 'activity' }, [
    b.el('div', { class: 'row' }, [laptopIcon(b), activityHeading(b, 'Waiting for a session')]),
    b.el('p', { class: summary ? 'muted small' : 'muted' }, [
      'Start a duel or a solo session on your phone. This computer joins on its own; you can close this window.',
    ]),
    summary ? summaryBlock(b, summary) : null,
  ]);
}

/**
 * @param {Builder} b
 * @param {NonNullable<StatusModel['summary']>} summary
 */
function summaryBlock(b, summary) {
  return b.el('div', { class: 'summary' }, [
    b.el('p', {}, [
      b.el('strong', {}, [`Last session: ${formatSessionLength(summary.lengthSec)}`]),
      `, ended ${formatTimeOfDay(summary.endedAt).slice(0, 5)}`,
    ]),
    totalsBlock(b, summary.totals),
  ]);
}

/**
 * Where the companion waits when hidden, in the words of the platform the page runs on: neither
 * Windows nor the Linux desktops have a menu bar for it.
 * @param {string} platform the host's `DeviceInfo.platform`
 * @returns {string}
 */
function hiddenPlace(platform) {
  return platform === 'windows' ? 'notification area' : 'tray';
}

/**
 * @param {Builder} b
 * @param {StatusModel} model
 */
function startAtLoginCard(b, model) {
  if (model.startAtLogin !== 'on' && model.startAtLogin !== 'off') return null;
  return b.el('section', { class: 'card', key: 'start-at-login' }, [
    b.el('label', { class: 'row' }, [
      b.el('input', {
        type: 'checkbox',
        id: 'autostart',
        checked: model.startAtLogin === 'on',
        onchange: () => model.onToggleStartAtLogin(),
      }),
      b.el('strong', {}, ['Open at login']),
    ]),
    b.el('p', { class: 'muted small' }, [
      `Starts hidden in the ${hiddenPlace(model.platform)}, so sessions from your phone always count this computer.`,
    ]),
  ]);
}

/**
 * Draws the status screen.
 * @param {Element} root
 * @param {StatusModel} model
 */
export function renderStatusScreen(root, model) {
  const b = createBuilder(root.ownerDocument);
  const wasShowingSent = root.querySelector('.sent-view') !== null;
  const backTo = leavingComputerView(root);
  if (model.sent) {
    replaceScreen(root, [brandMark(b), ...sentViewElements(b, model.sent)]);
    if (!wasShowingSent) focusOn(root, '#sent-view-title');
    return;
  }
  replaceScreen(root, [
    brandMark(b),
    accountLine(b, model),
    model.session ? sessionCard(b, model.session) : waitingCard(b, model.summary),
    privacyCard(b, model.onShowSent ?? null),
    model.desktopNotice
      ? b.el('p', { class: 'desktop-notice small', role: 'status' }, [model.desktopNotice])
      : null,
    model.notice ? noticeLine(b, model.notice, model.onShowComputer ?? null) : null,
    model.error ? errorLine(b, model.error) : null,
    model.onUnlockKeyring
      ? b.button('Unlock the keyring', 'unlock-keyring', model.onUnlockKeyring)
      : null,
    b.el('span', { class: 'spacer' }),
    startAtLoginCard(b, model),
    b.button('Unlink this computer', '', model.onUnlink),
  ]);
  if (wasShowingSent) focusOn(root, '.show-sent');
  if (backTo) focusOn(root, backTo);
}

/**
 * Keyboard focus follows the user into the view and back out to the button that opened it.
 * @param {Element} root
 * @param {string} selector
 */
function focusOn(root, selector) {
  const target = /** @type {HTMLElement|null} */ (root.querySelector(selector));
  target?.focus();
}
