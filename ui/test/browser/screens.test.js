// Loads the built document in headless chromium with a fake host and a fake backend, draws
// the link screen and a status screen in a session in both colour schemes, saves screenshots
// under artifacts/ui/, reads the drawn QR code back, and unlinks from the waiting screen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import jsQR from 'jsqr';
import { artifactsDir, openBrowser } from './harness.js';
import { pairingCodeBackend } from '../support/pairing-backend.js';
import { linkedStorage, sessionBackend, sessionSamples, userId } from './session-fixture.js';

const code = 'K7QX2M9P';

/** @type {Awaited<ReturnType<typeof openBrowser>>} */
let suite;
before(async () => {
  suite = await openBrowser();
});
after(() => suite?.close());

/**
 * @param {'dark'|'light'} colorScheme
 * @param {object} setup what pageSetup takes
 * @param {Record<string, Function>} handlers the fake backend
 */
const openPage = (colorScheme, setup, handlers) => suite.openPage(setup, handlers, { colorScheme });

const pairingBackend = pairingCodeBackend({ code, secret: 'not-shown' });

/** The QR canvas with a white frame around it, as the screen shows it, read as RGBA. */
async function readQr(page) {
  return page.evaluate(() => {
    const source = document.querySelector('.qr canvas');
    const pad = 8;
    const framed = document.createElement('canvas');
    framed.width = source.width + 2 * pad;
    framed.height = source.height + 2 * pad;
    const ctx = framed.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, framed.width, framed.height);
    ctx.drawImage(source, pad, pad);
    const data = ctx.getImageData(0, 0, framed.width, framed.height);
    return { width: data.width, height: data.height, rgba: Array.from(data.data) };
  });
}

for (const scheme of ['dark', 'light']) {
  test(`link screen (${scheme}): grouped code, fonts, a QR code that reads back as the link`, async () => {
    const { context, page, backendCalls, consoleErrors } = await openPage(
      scheme,
      {},
      pairingBackend,
    );
    try {
      await page.waitForFunction(
        (text) => document.querySelector('.code')?.textContent === text,
        'K7QX-2M9P',
      );
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.title(), 'Korvane');
      assert.match(await page.textContent('.row .muted'), /^Code expires in (10:00|9:5\d)$/);

      const qr = await readQr(page);
      assert.equal(qr.width, 148 + 16);
      const decoded = jsQR(Uint8ClampedArray.from(qr.rgba), qr.width, qr.height);
      assert.ok(decoded, 'the QR code decodes');
      assert.equal(decoded.data, `korvane://settings/computer?code=${code}`);

      const fonts = await page.evaluate(() => ({
        sora: document.fonts.check('700 34px Sora', 'K7QX'),
        manrope: document.fonts.check('500 14px Manrope', 'On your phone'),
        manropeBold: document.fonts.check('700 14px Manrope', 'New code'),
      }));
      assert.deepEqual(fonts, { sora: true, manrope: true, manropeBold: true });

      await page.screenshot({ path: join(artifactsDir, `link-${scheme}.png`), fullPage: true });
      assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
      assert.deepEqual(consoleErrors, []);
      assert.ok(backendCalls.includes('POST /functions/v1/pair_device'));
    } finally {
      await context.close();
    }
  });
}

for (const scheme of ['dark', 'light']) {
  test(`status screen in a session (${scheme}): account, time left, chip, Now line, bar`, async () => {
    const setup = {
      storage: linkedStorage(),
      samples: sessionSamples(Date.now()),
      startAtLogin: true,
    };
    const { context, page, backendCalls, consoleErrors } = await openPage(
      scheme,
      setup,
      sessionBackend(1_499_000),
    );
    try {
      await page.waitForSelector('.bar span');
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.textContent('main > p.muted.small > span'), 'Linked to @mira');
      assert.match(await page.textContent('.big'), /^24:5\d left$/);
      assert.equal(await page.textContent('.chip'), 'Working');
      assert.equal(
        await page.textContent('.card p.muted.small'),
        'Now: firefox (github.com). Seen only here.',
      );
      const bar = await page.$$eval('.bar span', (spans) => spans.map((s) => s.className));
      assert.deepEqual(bar, ['work', 'unknown', 'idle', 'distract']);
      assert.equal(await page.isChecked('#autostart'), true);

      await page.screenshot({ path: join(artifactsDir, `status-${scheme}.png`), fullPage: true });
      const host = await page.evaluate(() => window.__hostCalls);
      // What the bar shows came from drains after tracking started: the sampler takes
      // nothing before, so a page that drained first and never started would show no bar.
      const started = host.indexOf('start_tracking');
      assert.ok(started >= 0, host.join(' '));
      assert.ok(host.indexOf('drain_samples', started) > started, host.join(' '));
      assert.ok(backendCalls.includes('POST /rest/v1/rpc/push_desktop_segments'));
      assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
      assert.deepEqual(consoleErrors, []);
    } finally {
      await context.close();
    }
  });
}

for (const scheme of ['dark', 'light']) {
  test(`a locked keyring (${scheme}): what is at stake, the unlock button, then all read again`, async () => {
    const { 'korvane-desktop-auth': signIn, ...storage } = linkedStorage();
    const setup = {
      storage,
      secrets: { 'korvane-desktop-auth': signIn },
      keyringLocked: true,
      startAtLogin: true,
      shellExtension: { state: 'on_at_next_login', uuid: 'korvane-focus@korvane.app' },
    };
    const { context, page, consoleErrors } = await openPage(scheme, setup, sessionBackend(0));
    try {
      await page.waitForSelector('button.unlock-keyring');
      await page.evaluate(() => document.fonts.ready);
      assert.equal(
        await page.textContent('main > p.error'),
        'Sessions from the phone are not counted until the keyring is unlocked.',
      );
      assert.match(
        await page.textContent('main > p.desktop-notice'),
        /Log out and log back in to finish/,
      );
      assert.match(await page.textContent('main > p.muted'), /Linked to your account/);
      await page.screenshot({
        path: join(artifactsDir, `status-keyring-locked-${scheme}.png`),
        fullPage: true,
      });
      await page.click('button.unlock-keyring');
      await page.waitForFunction(() => !document.querySelector('main > p.error'));
      await page.waitForFunction(
        () => !document.querySelector('main > p.muted')?.textContent?.includes('your account'),
      );
      assert.equal(await page.$('button.unlock-keyring'), null);
      const host = await page.evaluate(() => window.__hostCalls);
      assert.equal(host.filter((c) => c === 'unlock_secret_store').length, 1);
      // Only the locked store was told on the console.
      assert.ok(
        consoleErrors.every((text) => /locked/i.test(text)),
        consoleErrors.join('\n'),
      );
    } finally {
      await context.close();
    }
  });
}

test('waiting with a connection error, then "Unlink this computer" goes back to a new code', async () => {
  const backend = {
    ...sessionBackend(0),
    ...pairingBackend,
    'POST /rest/v1/rpc/desktop_poll': () => [
      500,
      { code: 'XX000', message: 'boom', details: null, hint: null },
    ],
    'POST /rest/v1/rpc/unlink_device': () => [
      500,
      { code: 'XX000', message: 'boom', details: null, hint: null },
    ],
    'POST /auth/v1/logout': () => [204, undefined],
  };
  const setup = { storage: linkedStorage(), startAtLogin: true };
  const { context, page, backendCalls, consoleErrors } = await openPage('dark', setup, backend);
  try {
    await page.waitForSelector('main > p.error');
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.textContent('main > p.error'), 'No connection to Korvane. Retrying...');
    assert.equal(await page.textContent('.card strong'), 'Waiting for a session');
    await page.screenshot({
      path: join(artifactsDir, 'status-waiting-error-dark.png'),
      fullPage: true,
    });

    await page.click('text=Unlink this computer');
    await page.waitForFunction(
      (text) => document.querySelector('.code')?.textContent === text,
      'K7QX-2M9P',
    );
    assert.ok(backendCalls.includes('POST /rest/v1/rpc/unlink_device'));
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane-device-id')), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('korvane-desktop-auth')), null);
    const host = await page.evaluate(() => window.__hostCalls);
    assert.ok(host.includes('stop_tracking') && host.includes('plugin:autostart|disable'));
    // The failures went to the console under their labels, nowhere else.
    assert.ok(
      consoleErrors.some((text) => text.startsWith('backend poll')),
      consoleErrors.join('\n'),
    );
    assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
  } finally {
    await context.close();
  }
});
