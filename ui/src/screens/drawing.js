// Draws the controller's state on the page: the link screen while no device id is stored,
// else the status screen. While the page is hidden nothing is drawn; the tick goes on
// polling, collecting and pushing, and the screen is drawn from the state of that moment once
// the page is shown. A screen that would come out as the one drawn last is left as it is.

import { computerScreenKey, linkScreenKey, statusScreenKey } from './render-key.js';
import { sentView, sessionSummary } from './sent-view-model.js';
import { computerNotice, computerRows } from './computer-view-model.js';

/** @typedef {import('../types.js').ControllerState} ControllerState */
/** @typedef {import('../types.js').StatusModel} StatusModel */
/** @typedef {import('./visibility.js').Visibility} Visibility */

/**
 * What the screens' controls start; each returns at once.
 * @typedef {object} ScreenActions
 * @property {() => void} onNewCode
 * @property {() => void} onUnlink
 * @property {() => void} onToggleStartAtLogin
 * @property {() => void} onShowSent
 * @property {() => void} onHideSent
 * @property {() => void} onShowComputer
 * @property {() => void} onHideComputer
 * @property {(() => void)|null} onUnlockKeyring   null where the host cannot unlock the store
 */

/**
 * @typedef {object} DrawingDeps
 * @property {Element} root   the document's `main#app`
 * @property {{renderLinkScreen: Function, renderStatusScreen: Function,
 *   renderComputerScreen?: Function}} screens
 * @property {() => boolean} isLinked
 * @property {{now: () => number}} clock
 * @property {Visibility} visibility
 * @property {ControllerState} state
 * @property {ScreenActions} actions
 */

/**
 * @typedef {object} Drawing
 * @property {() => void} render   draws unless hidden or unchanged
 * @property {() => void} redraw   like render, but draws even an unchanged screen
 */

/**
 * The status screen's inputs for the state at local time `nowMs`.
 * @param {ControllerState} state
 * @param {number} nowMs
 * @param {ScreenActions} actions
 * @returns {StatusModel}
 */
export function statusModel(state, nowMs, actions) {
  const tracker = state.activeTracker;
  return {
    account: state.accountLabel,
    platform: state.deviceInfo.platform,
    session: tracker
      ? {
          leftSec: (tracker.session.endsAt - (nowMs + state.clockOffsetMs)) / 1000,
          now: tracker.now,
          totals: tracker.totals(),
        }
      : null,
    error: state.connectionError,
    startAtLogin: state.startAtLogin,
    onToggleStartAtLogin: actions.onToggleStartAtLogin,
    onUnlink: actions.onUnlink,
    onUnlockKeyring: state.keyringLocked ? actions.onUnlockKeyring : null,
    desktopNotice: state.desktopNotice,
    summary: tracker ? null : sessionSummary(state.lastSession, state.clockOffsetMs),
    sent: state.showingSent ? sentView(state, actions.onHideSent) : null,
    onShowSent: actions.onShowSent,
    notice: computerNotice(state.desktopFacts),
    onShowComputer: actions.onShowComputer,
  };
}

/**
 * The "This computer" view's inputs.
 * @param {ControllerState} state
 * @param {ScreenActions} actions
 * @returns {import('./computer-view-model.js').ComputerView}
 */
export function computerView(state, actions) {
  return {
    rows: computerRows(state.desktopFacts, state.service, actions.onUnlockKeyring !== null),
    onBack: actions.onHideComputer,
    onUnlockKeyring: actions.onUnlockKeyring,
  };
}

/**
 * The one message of the link screen: a pairing error before the signed-out notice, and that
 * before what the desktop needs of the user.
 * @param {ControllerState} state
 * @returns {string|null}
 */
export function linkMessage(state) {
  return state.pairingError ?? state.signedOutNotice ?? state.desktopNotice ?? null;
}

/**
 * @param {DrawingDeps} deps
 * @returns {Drawing}
 */
export function createDrawing({ root, screens, isLinked, clock, visibility, state, actions }) {
  // Set when a render was put off because the page was hidden; showing the page draws it.
  let renderDeferred = false;
  // The key of the screen now drawn (render-key.js); null when the next render must draw.
  /** @type {string|null} */
  let drawnKey = null;

  visibility.onShown(() => {
    if (renderDeferred) render();
  });

  function render() {
    if (visibility.hidden()) {
      renderDeferred = true;
      return;
    }
    renderDeferred = false;
    draw();
  }

  function redraw() {
    drawnKey = null;
    render();
  }

  function draw() {
    const now = clock.now();
    if (state.showingComputer && screens.renderComputerScreen) {
      const view = computerView(state, actions);
      drawOnce(computerScreenKey(view), () => screens.renderComputerScreen?.(root, view));
      return;
    }
    if (!isLinked()) {
      const message = linkMessage(state);
      // The code's expiry is on the server's clock, and so is the countdown to it.
      const serverNow = now + state.clockOffsetMs;
      drawOnce(linkScreenKey(state.ticket, message, serverNow), () =>
        screens.renderLinkScreen(
          root,
          state.ticket,
          message,
          actions.onNewCode,
          serverNow,
          actions.onShowComputer,
        ),
      );
      return;
    }
    const model = statusModel(state, now, actions);
    drawOnce(statusScreenKey(model), () => screens.renderStatusScreen(root, model));
  }

  /**
   * Draws unless the screen of this key is the one drawn last. A drawing that fails keeps the
   * old key, so the next render tries again.
   * @param {string} key
   * @param {() => void} drawScreen
   */
  function drawOnce(key, drawScreen) {
    if (key === drawnKey) return;
    drawScreen();
    drawnKey = key;
  }

  return { render, redraw };
}
