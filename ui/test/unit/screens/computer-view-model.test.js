import { test } from 'node:test';
import assert from 'node:assert/strict';
import { computerNotice, computerRows } from '../../../src/screens/computer-view-model.js';
import { fakeDesktops } from '../../support/fake-desktops.js';

process.env.TZ = 'UTC';

const reached = { lastReachedAt: Date.UTC(2027, 0, 1, 9, 30, 5), failingSince: null };

/** The rows as [id, states, todo, needsUser], for one table line a desktop. */
function summary(facts, canUnlock = true) {
  return computerRows(facts, reached, canUnlock).map((row) => [
    row.id,
    row.states.join(' | '),
    row.todo,
    row.needsUser,
  ]);
}

const rowOf = (facts, id, canUnlock = true) =>
  computerRows(facts, reached, canUnlock).find((row) => row.id === id);

test('each desktop gives its rows, in the words of the message table', () => {
  // [desktop, row id, state, what to do (a fragment), needs the user]
  const cases = [
    ['x11', 'focus', 'X11', null, false],
    ['x11', 'idle', 'X11', null, false],
    ['gnomeWithExtension', 'focus', 'GNOME Shell extension', null, false],
    ['gnomeWithExtension', 'idle', 'GNOME (Mutter)', null, false],
    [
      'gnomeWithoutExtension',
      'focus',
      'None: the GNOME Shell extension is not enabled',
      'log out and back in',
      true,
    ],
    ['gnomeWithoutExtension', 'tray', 'No tray host on this desktop', 'AppIndicator', false],
    [
      'gnomeExtensionNextLogin',
      'focus',
      'None until you log out and back in: Korvane switched its GNOME Shell extension on',
      'Log out and log back in to finish',
      true,
    ],
    ['kde', 'focus', 'KDE Plasma', null, false],
    ['sway', 'focus', 'sway', null, false],
    ['sway', 'idle', 'Wayland idle notifications', null, false],
    ['xwaylandOnly', 'focus', 'X11 programs only', 'tells no program', false],
    [
      'xwaylandOnly',
      'idle',
      'None: idle time is not seen',
      'cannot tell whether you are typing',
      true,
    ],
    ['windows', 'focus', 'Windows', null, false],
    [
      'windows',
      'browsers',
      'No browser with the extension found',
      'Install the Korvane extension',
      false,
    ],
    ['noKeyring', 'signIn', "In this app's storage: no keyring on this desktop", null, false],
    ['keyringLocked', 'signIn', 'Keyring locked', 'not counted until it is unlocked', true],
    ['noTrayHost', 'tray', 'No tray host on this desktop', 'Add a tray', false],
    ['flatpakBrowser', 'browsers', 'Firefox (Flatpak): cannot be reached', 'Debian package', false],
    [
      'connectedExtension',
      'browsers',
      'Firefox: extension connected, last report 12 s ago | ' +
        'Chromium: extension connected, no report yet (it reports during a session)',
      null,
      false,
    ],
    ['x11', 'browsers', 'Firefox: no extension connected', 'Install the Korvane extension', false],
    [
      'entryOfAnotherCopy',
      'startAtLogin',
      'On: it named another copy of Korvane and now starts this one',
      null,
      false,
    ],
    ['x11', 'startAtLogin', 'On for this copy', null, false],
    ['x11', 'signIn', "In the system's credential store", null, false],
    ['x11', 'tray', 'Shown', null, false],
    ['x11', 'service', 'Reached 09:30:05', null, false],
  ];
  for (const [desktop, id, state, todo, needsUser] of cases) {
    const row = rowOf(fakeDesktops[desktop], id);
    const where = `${desktop} ${id}`;
    assert.equal(row.states.join(' | '), state, where);
    if (todo === null) assert.equal(row.todo, null, where);
    else assert.match(row.todo ?? '', new RegExp(todo), where);
    assert.equal(row.needsUser, needsUser, where);
  }
});

test('every desktop has the seven concerns in the same order', () => {
  for (const [desktop, facts] of Object.entries(fakeDesktops)) {
    assert.deepEqual(
      summary(facts).map(([id]) => id),
      ['focus', 'idle', 'browsers', 'signIn', 'startAtLogin', 'tray', 'service'],
      desktop,
    );
  }
});

test('the GNOME extension that is off comes with the command that enables it', () => {
  const row = rowOf(fakeDesktops.gnomeWithoutExtension, 'focus');
  assert.equal(row.command, 'gnome-extensions enable korvane-focus@korvane.app');
  assert.equal(rowOf(fakeDesktops.gnomeWithExtension, 'focus').command, null);
  assert.equal(
    rowOf(fakeDesktops.gnomeExtensionNextLogin, 'focus').command,
    null,
    'switched on already: only the log-out is left',
  );
});

test('a locked keyring offers the unlock only where the host has one', () => {
  assert.equal(rowOf(fakeDesktops.keyringLocked, 'signIn', true).unlock, true);
  assert.equal(rowOf(fakeDesktops.keyringLocked, 'signIn', false).unlock, false);
  assert.equal(rowOf(fakeDesktops.x11, 'signIn', true).unlock, false);
});

test('the service row says when the service was reached, or since when it was not', () => {
  const at = Date.UTC(2027, 0, 1, 9, 0, 0);
  const cases = [
    [{ lastReachedAt: null, failingSince: null }, 'Not reached yet, retrying', false],
    [{ lastReachedAt: null, failingSince: at }, 'Not reached yet, retrying', true],
    [
      { lastReachedAt: at, failingSince: at + 60_000 },
      'Not reached since 09:00:00, retrying',
      true,
    ],
    [{ lastReachedAt: at, failingSince: null }, 'Reached 09:00:00', false],
  ];
  for (const [service, state, hasTodo] of cases) {
    const row = computerRows(null, service, false).find((r) => r.id === 'service');
    assert.equal(row.states[0], state);
    assert.equal(row.todo !== null, hasTodo, state);
  }
  // Before the host answers, the page still knows its own concern.
  assert.deepEqual(
    computerRows(null, reached, false).map((r) => r.id),
    ['service'],
  );
});

test('the status notice appears only when the companion cannot do its job', () => {
  const noticed = Object.entries(fakeDesktops)
    .filter(([, facts]) => computerNotice(facts) !== null)
    .map(([desktop, facts]) => [desktop, computerNotice(facts)]);
  assert.deepEqual(noticed, [
    ['gnomeWithoutExtension', 'Korvane cannot see which app is in front. See This computer.'],
    ['gnomeExtensionNextLogin', 'Korvane cannot see which app is in front. See This computer.'],
    ['xwaylandOnly', 'Korvane cannot tell whether you are typing. See This computer.'],
  ]);
  assert.equal(computerNotice(null), null);
});
