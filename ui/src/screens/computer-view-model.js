// What the "This computer" view shows, worked out from the host's facts of this computer
// (desktop_facts) and what the page knows of the Korvane service. Pure functions: the rows and
// the status screen's notice come from here, their words from the message table.

import { computerTexts as t } from './messages.js';
import { formatLength, formatTimeOfDay } from './format.js';

/** @typedef {import('../types.js').DesktopFacts} DesktopFacts */
/** @typedef {import('../types.js').BrowserFacts} BrowserFacts */
/** @typedef {import('../types.js').ServiceContact} ServiceContact */

/**
 * One concern of the view.
 * @typedef {object} ComputerRow
 * @property {string} id   focus, idle, browsers, signIn, startAtLogin, tray, service
 * @property {string} title
 * @property {string[]} states   one line each (a browser each on the browsers row)
 * @property {string|null} todo   what the user can do, or null
 * @property {string|null} command   a command to run, shown as it is typed
 * @property {boolean} needsUser   the companion cannot do all of its job until the user acts
 * @property {boolean} unlock   offers the keyring's unlock
 */

/**
 * @typedef {object} ComputerView
 * @property {ComputerRow[]} rows   empty until the host has answered once
 * @property {() => void} onBack
 * @property {(() => void)|null} onUnlockKeyring   null where the host has no unlock
 */

/**
 * @param {string} id
 * @param {string[]} states
 * @param {Partial<ComputerRow>} [more]
 * @returns {ComputerRow}
 */
function row(id, states, more = {}) {
  return {
    id,
    title: t.rows[/** @type {keyof typeof t.rows} */ (id)],
    states,
    todo: null,
    command: null,
    needsUser: false,
    unlock: false,
    ...more,
  };
}

/** @param {DesktopFacts} facts */
function focusRow(facts) {
  if (facts.focusProblem === 'gnome-extension-next-login') {
    return row('focus', [t.focusGnomeNextLogin], {
      todo: t.focusGnomeNextLoginTodo,
      needsUser: true,
    });
  }
  if (facts.focusProblem === 'gnome-extension-off') {
    return row('focus', [t.focusGnomeOff], {
      todo: t.focusGnomeOffTodo,
      command: t.gnomeEnableCommand,
      needsUser: true,
    });
  }
  const route = facts.focusRoute ? t.focusRoutes[facts.focusRoute] : null;
  if (!route) return row('focus', [t.focusNone], { todo: t.focusNoneTodo, needsUser: true });
  if (facts.focusProblem === 'xwayland-only') {
    return row('focus', [t.focusXWaylandOnly], { todo: t.focusXWaylandOnlyTodo });
  }
  return row('focus', [route]);
}

/** @param {DesktopFacts} facts */
function idleRow(facts) {
  const route = facts.idleRoute ? t.idleRoutes[facts.idleRoute] : null;
  if (!route) return row('idle', [t.idleNone], { todo: t.idleNoneTodo, needsUser: true });
  return row('idle', [route]);
}

/** @param {BrowserFacts} browser */
function browserLine(browser) {
  if (browser.reach === 'connected') {
    const ago =
      typeof browser.lastReportSecAgo === 'number'
        ? `${t.browserLastReport} ${formatLength(browser.lastReportSecAgo)} ago`
        : t.browserNoReportYet;
    return `${browser.name}: ${t.browserConnected}, ${ago}`;
  }
  if (browser.reach === 'sandboxed') {
    const sandbox = t.sandboxNames[/** @type {'flatpak'|'snap'} */ (browser.sandbox)] ?? '';
    return `${browser.name}${sandbox ? ` (${sandbox})` : ''}: ${t.browserSandboxed}`;
  }
  return `${browser.name}: ${t.browserRegistered}`;
}

/** @param {DesktopFacts} facts */
function browsersRow(facts) {
  const browsers = Array.isArray(facts.browsers) ? facts.browsers : [];
  if (browsers.length === 0) return row('browsers', [t.noBrowsers], { todo: t.noBrowsersTodo });
  // One sentence for each way out, in the order of the browsers that need it.
  const todos = [];
  if (browsers.some((b) => b.reach === 'registered')) todos.push(t.browserRegisteredTodo);
  if (browsers.some((b) => b.reach === 'sandboxed')) todos.push(t.browserSandboxedTodo);
  return row('browsers', browsers.map(browserLine), {
    todo: todos.length > 0 ? todos.join(' ') : null,
  });
}

/**
 * @param {DesktopFacts} facts
 * @param {boolean} canUnlock
 */
function signInRow(facts, canUnlock) {
  const store = facts.secretStore;
  if (store === 'locked') {
    return row('signIn', [t.signIn.locked], {
      todo: t.signInLockedTodo,
      needsUser: true,
      unlock: canUnlock,
    });
  }
  return row('signIn', [store ? t.signIn[store] : t.signInUnknown]);
}

/** @param {DesktopFacts} facts */
function startAtLoginRow(facts) {
  const entry = facts.startAtLogin;
  if (!entry) return row('startAtLogin', [t.startAtLoginUnknown]);
  return row('startAtLogin', [t.startAtLogin[entry]], {
    todo: entry === 'off' ? t.startAtLoginOffTodo : null,
  });
}

/** @param {DesktopFacts} facts */
function trayRow(facts) {
  if (facts.tray !== 'no-host') return row('tray', [t.tray.shown]);
  return row('tray', [t.tray['no-host']], {
    todo: facts.desktop === 'gnome' ? t.trayNoHostGnomeTodo : t.trayNoHostTodo,
  });
}

/** @param {ServiceContact} service */
function serviceRow(service) {
  if (service.failingSince !== null) {
    const since = service.lastReachedAt ?? service.failingSince;
    const state =
      service.lastReachedAt === null
        ? t.serviceNeverReached
        : `${t.serviceNotReachedSince} ${formatTimeOfDay(since)}, ${t.serviceRetrying}`;
    return row('service', [state], { todo: t.serviceTodo });
  }
  if (service.lastReachedAt === null) return row('service', [t.serviceNeverReached]);
  return row('service', [`${t.serviceReached} ${formatTimeOfDay(service.lastReachedAt)}`]);
}

/**
 * The view's rows, in the order of the window's concerns. The facts are null until the host
 * has answered; the service row is the page's own and is always there.
 * @param {DesktopFacts|null} facts
 * @param {ServiceContact} service
 * @param {boolean} canUnlock
 * @returns {ComputerRow[]}
 */
export function computerRows(facts, service, canUnlock) {
  const own = serviceRow(service);
  if (!facts) return [own];
  return [
    focusRow(facts),
    idleRow(facts),
    browsersRow(facts),
    signInRow(facts, canUnlock),
    startAtLoginRow(facts),
    trayRow(facts),
    own,
  ];
}

/**
 * The status screen's one line when the companion cannot do its job on this computer: nothing
 * in front is seen, or no keyboard and mouse activity. Null otherwise, and before the host
 * has answered.
 * @param {DesktopFacts|null} facts
 * @returns {string|null}
 */
export function computerNotice(facts) {
  if (!facts) return null;
  if (!facts.focusRoute) return t.noticeBlind;
  if (!facts.idleRoute) return t.noticeNoIdle;
  return null;
}
