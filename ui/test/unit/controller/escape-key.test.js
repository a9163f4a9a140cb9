import assert from 'node:assert/strict';
import { test } from 'node:test';
import { listenForEscape } from '../../../src/controller/escape-key.js';
import { createControllerState } from '../../../src/controller/controller-state.js';

test('Escape leaves the view on top, and only a view', () => {
  const cases = [
    // [what is open, key, what is hidden, whether the key was taken]
    [{ showingComputer: true, showingSent: true }, 'Escape', ['computer'], true],
    [{ showingComputer: false, showingSent: true }, 'Escape', ['sent'], true],
    [{ showingComputer: false, showingSent: false }, 'Escape', [], false],
    [{ showingComputer: true, showingSent: false }, 'Enter', [], false],
  ];
  for (const [open, key, hiddenViews, taken] of cases) {
    const document = new EventTarget();
    const state = { ...createControllerState(), ...open };
    const hidden = [];
    listenForEscape(/** @type {any} */ ({ ownerDocument: document }), {
      state,
      hideComputer: () => hidden.push('computer'),
      hideSent: () => hidden.push('sent'),
    });
    const event = Object.assign(new Event('keydown', { cancelable: true }), { key });
    document.dispatchEvent(event);
    const name = `${key} with ${JSON.stringify(open)}`;
    assert.deepEqual(hidden, hiddenViews, name);
    assert.equal(event.defaultPrevented, taken, name);
  }
});
