import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createControllerState } from '../../../src/controller/controller-state.js';
import { messages } from '../../../src/screens/messages.js';
import { createDrawing } from '../../../src/screens/drawing.js';
import { alwaysShown } from '../../../src/screens/visibility.js';

const nowMs = 1_000_000_000;

test('the link screen gets the message by precedence: pairing error, then signed-out notice', () => {
  const state = createControllerState();
  /** @type {any[]} */
  const renders = [];
  const drawing = createDrawing({
    root: /** @type {any} */ ({}),
    screens: {
      renderLinkScreen: (_root, ticket, message, _onNewCode, now) =>
        renders.push({ ticket, message, now }),
      renderStatusScreen: () => assert.fail('the status screen while unlinked'),
    },
    isLinked: () => false,
    clock: { now: () => nowMs },
    visibility: alwaysShown,
    state,
    actions: { onNewCode() {}, onUnlink() {}, onToggleStartAtLogin() {} },
  });
  const cases = [
    [null, null, null],
    [null, messages.signedOut, messages.signedOut],
    [messages.pairingUnreachable, messages.signedOut, messages.pairingUnreachable],
  ];
  for (const [pairingError, notice, shown] of cases) {
    state.pairingError = pairingError;
    state.signedOutNotice = notice;
    drawing.render();
    assert.equal(renders.at(-1).message, shown);
    assert.equal(renders.at(-1).now, nowMs);
  }
});
