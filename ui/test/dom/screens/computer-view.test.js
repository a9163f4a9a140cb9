import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  renderComputerScreen,
  renderLinkScreen,
  renderStatusScreen,
} from '../../../src/screens/screens.js';
import { computerRows } from '../../../src/screens/computer-view-model.js';
import { makeRoot, shape } from '../dom-fixture.js';
import { fakeDesktops } from '../../support/fake-desktops.js';
import { statusModel as baseStatusModel } from '../../support/status-model.js';

process.env.TZ = 'UTC';

const service = { lastReachedAt: Date.UTC(2027, 0, 1, 9, 30, 5), failingSince: null };

function view(facts, more = {}) {
  return {
    rows: computerRows(facts, service, true),
    onBack: () => {},
    onUnlockKeyring: () => {},
    ...more,
  };
}

const statusModel = (overrides = {}) =>
  baseStatusModel({ onShowSent: () => {}, onShowComputer: () => {}, notice: null, ...overrides });

test('the view shows one row a concern with its state and what to do', () => {
  const { root } = makeRoot();
  let backs = 0;
  renderComputerScreen(root, view(fakeDesktops.gnomeWithoutExtension, { onBack: () => backs++ }));
  assert.deepEqual(shape(root), ['div.brand', 'section.computer-view']);
  assert.equal(root.querySelector('#computer-view-title').textContent, 'This computer');
  assert.equal(root.ownerDocument.activeElement, root.querySelector('#computer-view-title'));
  assert.equal(root.querySelectorAll('[aria-live]').length, 0, 'no live region in the view');
  const concerns = [...root.querySelectorAll('li.concern')];
  assert.deepEqual(
    concerns.map((li) => li.querySelector('h2').textContent),
    [
      'Window in front',
      'Keyboard and mouse activity',
      'Sites in browsers',
      'Sign-in storage',
      'Start at login',
      'Tray',
      'Korvane service',
    ],
  );
  const focus = concerns[0];
  assert.equal(focus.className, 'concern needs-user');
  assert.equal(
    focus.querySelector('.state').textContent,
    'None: the GNOME Shell extension is not enabled',
  );
  assert.equal(
    focus.querySelector('code.command').textContent,
    'gnome-extensions enable korvane-focus@korvane.app',
  );
  assert.equal(concerns[1].className, 'concern', 'the idle time works');
  assert.equal(concerns[6].querySelector('.state').textContent, 'Reached 09:30:05');
  root.querySelector('.computer-view button').click();
  assert.equal(backs, 1);
});

test('a second render keeps the focus where the user put it', () => {
  const { root } = makeRoot();
  renderComputerScreen(root, view(fakeDesktops.x11));
  const back = root.querySelector('.computer-view button');
  back.focus();
  renderComputerScreen(root, view(fakeDesktops.connectedExtension));
  assert.equal(root.ownerDocument.activeElement, root.querySelector('.computer-view button'));
});

test('a locked keyring has an Unlock button that runs the handed-in action', () => {
  const { root } = makeRoot();
  let unlocks = 0;
  renderComputerScreen(
    root,
    view(fakeDesktops.keyringLocked, { onUnlockKeyring: () => unlocks++ }),
  );
  const signIn = [...root.querySelectorAll('li.concern')][3];
  assert.equal(signIn.querySelector('.state').textContent, 'Keyring locked');
  signIn.querySelector('button.unlock').click();
  assert.equal(unlocks, 1);

  const { root: without } = makeRoot();
  renderComputerScreen(without, {
    rows: computerRows(fakeDesktops.keyringLocked, service, false),
    onBack() {},
    onUnlockKeyring: null,
  });
  assert.equal(without.querySelector('button.unlock'), null);
});

test('before the host answers the view says so and still shows the service', () => {
  const { root } = makeRoot();
  renderComputerScreen(root, view(null));
  assert.match(root.querySelector('.computer-list').textContent, /^Not known yet/);
  assert.equal(root.querySelectorAll('li.concern').length, 1);
});

test('the link and the status screen open the view, and focus comes back to the link', () => {
  const { root } = makeRoot();
  let opened = 0;
  renderLinkScreen(
    root,
    null,
    null,
    () => {},
    0,
    () => opened++,
  );
  root.querySelector('button.show-computer').click();
  assert.equal(opened, 1);

  renderComputerScreen(root, view(fakeDesktops.x11));
  renderStatusScreen(root, statusModel({ onShowComputer: () => opened++ }));
  assert.equal(root.ownerDocument.activeElement, root.querySelector('button.show-computer'));
  root.querySelector('button.show-computer').click();
  assert.equal(opened, 2);
});

test('the status notice is one line that opens the view, above the error', () => {
  const { root } = makeRoot();
  let opened = 0;
  renderStatusScreen(
    root,
    statusModel({
      notice: 'Korvane cannot see which app is in front. See This computer.',
      error: 'No connection to Korvane. Retrying...',
      onShowComputer: () => opened++,
    }),
  );
  const notice = root.querySelector('p.notice');
  assert.equal(notice.textContent, 'Korvane cannot see which app is in front. See This computer.');
  assert.equal(notice.nextElementSibling.textContent, 'No connection to Korvane. Retrying...');
  notice.querySelector('button').click();
  assert.equal(opened, 1);

  renderStatusScreen(root, statusModel());
  assert.equal(root.querySelector('p.notice'), null, 'otherwise the screen is as it was');
});
