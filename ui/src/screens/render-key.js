// Keys of what a screen would show. Two renders with the same key draw the same tree, so the
// second can be left out: an unchanged screen then costs nothing, keeps keyboard focus, and is
// not announced again to assistive technology. Every input the screen reads goes in as it is,
// except the clock, which goes in as the text the screen makes of it, so a key changes once a
// second at most.
import { formatClock, formatCountdown } from './format.js';

/** @typedef {import('../types.js').PairingTicket} PairingTicket */
/** @typedef {import('../types.js').StatusModel} StatusModel */

/**
 * The ticket's secret is not drawn and stays out of the key.
 * @param {PairingTicket|null} ticket
 * @param {string|null} message
 * @param {number} nowMs the clock the countdown is drawn for: the server's, as the code's expiry
 * @returns {string}
 */
export function linkScreenKey(ticket, message, nowMs) {
  const countdown = ticket ? formatCountdown(ticket.expiresAt, nowMs) : '';
  return JSON.stringify(['link', ticket && [ticket.code, ticket.expiresAt], message, countdown]);
}

/**
 * The model's actions are left out: the controller hands the same ones to every render.
 * @param {StatusModel} model
 * @returns {string}
 */
export function statusScreenKey(model) {
  const { session } = model;
  const shown = session && {
    left: formatClock(session.leftSec),
    now: session.now,
    totals: session.totals,
  };
  return JSON.stringify([
    'status',
    model.account,
    model.platform,
    shown,
    model.error,
    Boolean(model.onUnlockKeyring),
    model.desktopNotice ?? null,
    model.startAtLogin,
    model.summary ?? null,
    model.sent ? { sessions: model.sent.sessions } : null,
    model.notice ?? null,
  ]);
}

/**
 * @param {import('./computer-view-model.js').ComputerView} view
 * @returns {string}
 */
export function computerScreenKey(view) {
  return JSON.stringify(['computer', view.rows]);
}
