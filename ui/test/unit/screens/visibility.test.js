import assert from 'node:assert/strict';
import { test } from 'node:test';
import { documentVisibility } from '../../../src/screens/visibility.js';

/** A document stand-in whose visibility the test sets, firing the event as a browser does. */
function fakeDocument(state) {
  const doc = Object.assign(new EventTarget(), { visibilityState: state });
  const change = (next) => {
    doc.visibilityState = next;
    doc.dispatchEvent(new Event('visibilitychange'));
  };
  return { doc, change };
}

test('only "hidden" counts as hidden; states the page cannot be hidden in count as shown', () => {
  for (const [state, hidden] of [
    ['hidden', true],
    ['visible', false],
    ['prerender', false],
  ]) {
    assert.equal(
      documentVisibility(/** @type {any} */ (fakeDocument(state).doc)).hidden(),
      hidden,
      state,
    );
  }
  // A document without the visibility API is always shown.
  assert.equal(documentVisibility(/** @type {any} */ (new EventTarget())).hidden(), false);
});

test('the listener runs each time the page becomes visible, never on hiding', () => {
  const { doc, change } = fakeDocument('hidden');
  let shown = 0;
  documentVisibility(/** @type {any} */ (doc)).onShown(() => {
    shown += 1;
  });
  change('visible');
  change('hidden');
  assert.equal(shown, 1);
  change('visible');
  assert.equal(shown, 2);
});
