// The extension's one side effect: a port to the companion's bridge, a report whenever the
// focused window's site changes while the companion samples, and silence otherwise.

import { reportFor, sameReport } from './report-rules.js';

/** A report repeated after this long without one keeps the port and the worker alive. */
export const KEEP_ALIVE_MS = 25_000;
/** How long to wait before opening the port again once the browser closed it. */
export const RECONNECT_MS = 60_000;

/**
 * @typedef {object} Timers
 * @property {(fn: () => void, ms: number) => unknown} setInterval
 * @property {(id: unknown) => void} clearInterval
 * @property {(fn: () => void, ms: number) => unknown} setTimeout
 * @property {() => number} now
 */

/** @type {Timers} */
const realTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(/** @type {any} */ (id)),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  now: () => Date.now(),
};

/**
 * Wires the reporter to the browser's API (`browser` in Firefox, `chrome` in the Chromium
 * family; both answer with promises here).
 * @param {any} api
 * @param {string} bridgeName the bridge's name in the browsers' native messaging manifests
 * @param {Timers} [timers]
 * @returns {{ refresh: () => Promise<void> }} refresh: read the focused window again
 */
export function startReporter(api, bridgeName, timers = realTimers) {
  /** @type {any} */
  let port = null;
  let sampling = false;
  /** @type {import('./report-rules.js').SiteReport|null} */
  let lastSent = null;
  let lastSentAt = 0;
  /** @type {unknown} */
  let keepAlive = null;
  // Reads of the focused window may overlap; only the latest one's answer counts.
  let generation = 0;

  function send(message) {
    if (!port) return;
    try {
      port.postMessage(message);
    } catch {
      // The port closed under us; onDisconnect follows.
    }
  }

  function stopSampling() {
    sampling = false;
    lastSent = null;
    if (keepAlive !== null) timers.clearInterval(keepAlive);
    keepAlive = null;
  }

  async function focusedView() {
    const win = await api.windows.getLastFocused({ windowTypes: ['normal'] });
    if (!win || win.id === undefined) return { focused: false, incognito: false, url: undefined };
    const [tab] = await api.tabs.query({ active: true, windowId: win.id });
    return { focused: Boolean(win.focused), incognito: Boolean(win.incognito), url: tab?.url };
  }

  async function refresh() {
    if (!sampling) return;
    const mine = ++generation;
    let report;
    try {
      report = reportFor(await focusedView());
    } catch {
      // The window closed while it was read: nothing is in front.
      report = reportFor({ focused: false, incognito: false, url: undefined });
    }
    if (mine !== generation || !sampling || sameReport(report, lastSent)) return;
    lastSent = report;
    lastSentAt = timers.now();
    send(report);
  }

  function onBridgeMessage(message) {
    if (!message || message.type !== 'sampling') return;
    if (message.on === true && !sampling) {
      sampling = true;
      keepAlive = timers.setInterval(() => {
        if (sampling && lastSent && timers.now() - lastSentAt >= KEEP_ALIVE_MS) {
          lastSentAt = timers.now();
          send({ type: 'keepalive' });
        }
      }, KEEP_ALIVE_MS);
      void refresh();
    } else if (message.on === false) {
      stopSampling();
    }
  }

  function connect() {
    try {
      port = api.runtime.connectNative(bridgeName);
    } catch {
      port = null;
      timers.setTimeout(connect, RECONNECT_MS);
      return;
    }
    port.onMessage.addListener(onBridgeMessage);
    port.onDisconnect.addListener(() => {
      // Reading lastError marks it handled; the bridge's absence is no error worth a log.
      void api.runtime.lastError;
      port = null;
      stopSampling();
      timers.setTimeout(connect, RECONNECT_MS);
    });
  }

  const onChange = () => void refresh();
  api.tabs.onActivated.addListener(onChange);
  api.tabs.onUpdated.addListener((_tabId, change, tab) => {
    if (tab?.active && (change.url !== undefined || change.status === 'complete')) onChange();
  });
  api.tabs.onRemoved.addListener(onChange);
  api.windows.onFocusChanged.addListener(onChange);
  connect();
  return { refresh };
}
