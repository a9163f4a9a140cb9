// The "This computer" view in the built document: its way in from both screens and out by
// keyboard, its rows on a few fake desktops in both colour schemes, its names in Chromium's
// accessibility tree, and the window's size with only the list scrolling. Screenshots go to
// artifacts/ui/ (KORVANE_SHOTS_DIR, when set, gets a copy of each).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { accessibilityTree, artifactsDir, openBrowser } from './harness.js';
import { pairingCodeBackend } from '../support/pairing-backend.js';
import { linkedStorage, sessionBackend } from './session-fixture.js';
import { fakeDesktops } from '../support/fake-desktops.js';

/** @type {Awaited<ReturnType<typeof openBrowser>>} */
let suite;
before(async () => {
  suite = await openBrowser();
});
after(() => suite?.close());

const openPage = (setup, handlers, { colorScheme = 'dark' } = {}) =>
  suite.openPage(setup, handlers, { colorScheme, timezoneId: 'UTC' });

const idleBackend = {
  ...sessionBackend(0),
  'POST /rest/v1/rpc/desktop_poll': () => [
    200,
    { server_now: new Date().toISOString(), session: null },
  ],
};

async function shot(page, name) {
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  const copies = process.env.KORVANE_SHOTS_DIR;
  if (copies) {
    mkdirSync(copies, { recursive: true });
    copyFileSync(path, join(copies, `${name}.png`));
  }
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');

/** Whether the page itself scrolls in its window (the list inside it may). */
const scrolls = (page) =>
  page.evaluate(() => {
    const doc = document.scrollingElement;
    return doc.scrollHeight > window.innerHeight || doc.scrollWidth > window.innerWidth;
  });

test('the view opens from the status screen by keyboard and Escape returns', async () => {
  const { context, page, consoleErrors } = await openPage(
    { storage: linkedStorage(), startAtLogin: true },
    idleBackend,
  );
  try {
    await page.waitForSelector('.show-computer');
    assert.equal(await page.$('p.notice'), null, 'no notice where everything works');
    await page.focus('.show-computer');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.computer-view li.concern:nth-child(7)');
    assert.equal(await focusedText(page), 'This computer', 'focus moves to the view heading');
    assert.equal(await scrolls(page), false);
    const tree = await accessibilityTree(page);
    assert.ok(tree.some((n) => n.role === 'region' && n.name === 'This computer'));
    assert.ok(tree.some((n) => n.role === 'button' && n.name === 'Back'));
    assert.deepEqual(
      tree.filter((n) => n.live && n.live !== 'off'),
      [],
      'nothing in the view is announced as it changes',
    );
    await page.click('.computer-view h1');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.computer-view', { state: 'detached' });
    assert.equal(await focusedText(page), 'This computer', 'focus is back on the link');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.computer-view');
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(page), 'Back');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.computer-view', { state: 'detached' });
    assert.deepEqual(consoleErrors, []);
  } finally {
    await context.close();
  }
});

test('on GNOME without the extension the status screen says so and opens the view', async () => {
  const { context, page, consoleErrors } = await openPage(
    { storage: linkedStorage(), desktopFacts: fakeDesktops.gnomeWithoutExtension },
    idleBackend,
  );
  try {
    await page.waitForSelector('p.notice button');
    assert.equal(
      await page.textContent('p.notice'),
      'Korvane cannot see which app is in front. See This computer.',
    );
    assert.equal(await scrolls(page), false);
    await shot(page, 'computer-notice-gnome');
    await page.click('p.notice button');
    await page.waitForSelector('.computer-view li.concern.needs-user');
    assert.equal(
      await page.textContent('li.concern.needs-user code.command'),
      'gnome-extensions enable korvane-focus@korvane.app',
    );
    assert.deepEqual(consoleErrors, []);
  } finally {
    await context.close();
  }
});

test('the link screen opens the view before the computer is linked', async () => {
  const { context, page, consoleErrors } = await openPage({}, pairingCodeBackend());
  try {
    await page.waitForSelector('.qr canvas');
    assert.equal(await scrolls(page), false, 'the link fits the link screen');
    await page.click('.show-computer');
    await page.waitForSelector('.computer-view li.concern:nth-child(7)');
    assert.match(await page.textContent('li.concern:nth-child(7)'), /Korvane serviceReached /);
    await page.click('.computer-view button');
    await page.waitForSelector('.qr canvas');
    assert.deepEqual(consoleErrors, []);
  } finally {
    await context.close();
  }
});

// A few desktops in both colour schemes; each row's texts, and the window at its size.
const shown = [
  ['x11', fakeDesktops.connectedExtension],
  ['gnome-without-extension', fakeDesktops.gnomeWithoutExtension],
  [
    'keyring-locked-flatpak',
    { ...fakeDesktops.keyringLocked, ...fakeDesktops.flatpakBrowser, secretStore: 'locked' },
  ],
  ['windows', fakeDesktops.windows],
];
for (const colorScheme of ['dark', 'light']) {
  for (const [name, facts] of shown) {
    test(`the view on ${name} (${colorScheme})`, async () => {
      const { context, page, consoleErrors } = await openPage(
        { storage: linkedStorage(), desktopFacts: facts, startAtLogin: true },
        idleBackend,
        { colorScheme },
      );
      try {
        await page.waitForSelector('.show-computer');
        await page.click('.show-computer');
        await page.waitForSelector('.computer-view li.concern:nth-child(7)');
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await scrolls(page), false, 'only the list scrolls');
        const list = await page.$eval('.computer-list', (el) => ({
          overflow: getComputedStyle(el).overflowY,
          bottom: el.getBoundingClientRect().bottom,
        }));
        assert.equal(list.overflow, 'auto');
        assert.ok(list.bottom <= 640, `the list ends inside the window (${list.bottom})`);
        const marked = await page.$$eval('li.concern.needs-user h2', (hs) =>
          hs.map((h) => h.textContent),
        );
        const expected = {
          x11: [],
          'gnome-without-extension': ['Window in front'],
          'keyring-locked-flatpak': ['Sign-in storage'],
          windows: [],
        }[name];
        assert.deepEqual(marked, expected);
        await shot(page, `computer-${name}-${colorScheme}`);
        assert.deepEqual(consoleErrors, []);
      } finally {
        await context.close();
      }
    });
  }
}
