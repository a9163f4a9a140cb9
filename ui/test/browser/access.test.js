// The built document used as a keyboard and screen reader user would: the accessibility tree
// Chromium builds for each screen, a walk from the link screen to a session and back to a new
// code with Tab, Space and Enter only while the screens redraw every second, scroll and
// selection through redraws, and the QR code read back from what the screen shows at device
// pixel ratios 1 and 2.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import jsQR from 'jsqr';
import { artifactsDir, fakeAccessToken, openBrowser } from './harness.js';

const userId = '5d0c1f4e-8a57-4c1e-9d5b-2f1b7a3c9e10';
const codes = ['J22E3A9D', 'K7QX2M9P', 'W4RT8B2C'];

/** @type {Awaited<ReturnType<typeof openBrowser>>} */
let suite;
before(async () => {
  suite = await openBrowser();
});
after(() => suite?.close());

/**
 * A backend a test steers: codes handed out in turn, approval, a running or ended session.
 * @returns {{handlers: Record<string, Function>, world: {approved: boolean, session: 'none'|'running'|'ended'}}}
 */
function steeredBackend() {
  const world = { approved: false, session: 'none' };
  let issued = 0;
  const startedAt = Date.now();
  const sessionAnswer = () => {
    const expSec = Math.floor(Date.now() / 1000) + 3600;
    return {
      access_token: fakeAccessToken(userId, expSec),
      refresh_token: 'refresh-1',
      token_type: 'bearer',
      expires_in: 3600,
      expires_at: expSec,
      user: { id: userId, email: 'mira@example.org', aud: 'authenticated', role: 'authenticated' },
    };
  };
  const handlers = {
    'POST /functions/v1/pair_device': (body) => {
      if (body?.action === 'start') {
        const code = codes[Math.min(issued, codes.length - 1)];
        issued += 1;
        return [
          200,
          {
            code,
            secret: `secret-${code}`,
            expires_at: new Date(Date.now() + 600_000).toISOString(),
          },
        ];
      }
      return world.approved
        ? [200, { status: 'approved', token_hash: 'hash-1', device_id: 'device-1' }]
        : [200, { status: 'pending' }];
    },
    'POST /auth/v1/verify': () => [200, sessionAnswer()],
    'POST /rest/v1/rpc/link_device_session': () => [204, undefined],
    'GET /auth/v1/user': () => [
      200,
      { id: userId, email: 'mira@example.org', aud: 'authenticated' },
    ],
    'GET /rest/v1/profiles': (_, request) => {
      const row = { username: 'mira' };
      return [200, (request.headers().accept ?? '').includes('vnd.pgrst.object') ? row : [row]];
    },
    'POST /rest/v1/rpc/desktop_poll': () => {
      const now = Date.now();
      const session =
        world.session === 'none'
          ? null
          : {
              id: 'session-1',
              profile: 'code',
              started_at: new Date(startedAt).toISOString(),
              ends_at: new Date(now + 1_500_000).toISOString(),
              ended_at: world.session === 'ended' ? new Date(now).toISOString() : null,
            };
      return [200, { server_now: new Date(now).toISOString(), session }];
    },
    'POST /rest/v1/rpc/push_desktop_segments': () => [204, undefined],
    'POST /rest/v1/rpc/unlink_device': () => [204, undefined],
    'POST /auth/v1/logout': () => [204, undefined],
  };
  return { handlers, world };
}

const openPage = (
  handlers,
  { viewport = { width: 420, height: 640 }, deviceScaleFactor = 1, setup = {} } = {},
) => suite.openPage(setup, handlers, { viewport, deviceScaleFactor });

/**
 * The page's accessibility tree as Chromium builds it: role, name and the live-region
 * properties of every node that is not ignored.
 */
async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  // What a live region would say: its own name, else the text inside it.
  const said = (node) =>
    node.role?.value === 'StaticText'
      ? (node.name?.value ?? '')
      : node.name?.value || (node.childIds ?? []).map((id) => said(byId.get(id) ?? {})).join('');
  return nodes
    .filter((node) => !node.ignored)
    .map((node) => {
      const props = Object.fromEntries(
        (node.properties ?? []).map((p) => [p.name, p.value?.value]),
      );
      return {
        role: node.role?.value,
        name: node.name?.value ?? '',
        said: said(node),
        live: props.live,
        root: props.root,
      };
    });
}

/** Every button and checkbox has its role and a name; gives them as "role: name". */
async function controls(page) {
  const tree = await accessibilityTree(page);
  const found = tree.filter((n) => n.role === 'button' || n.role === 'checkbox');
  for (const node of found) assert.notEqual(node.name.trim(), '', `${node.role} without a name`);
  // The tree's node list is not in document order.
  return found.map((n) => `${n.role}: ${n.name}`).sort();
}

/** The live regions' roots: only these are announced when they change. */
async function liveRegions(page) {
  const tree = await accessibilityTree(page);
  return tree
    .filter((n) => n.live && n.live !== 'off' && n.root === undefined)
    .map((n) => `${n.live}: ${n.said}`);
}

const focused = (page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    return active?.id ? `#${active.id}` : (active?.textContent ?? '');
  });

/** Lets the once-a-second redraw run a few times. */
const pastRenders = (page) => page.waitForTimeout(2200);

test('keyboard only: link, new code, waiting, start at login, session, unlink; every control named', async () => {
  const { handlers, world } = steeredBackend();
  const { context, page, backendCalls, consoleErrors } = await openPage(handlers);
  try {
    const codeShown = (text) =>
      page.waitForFunction((t) => document.querySelector('.code')?.textContent === t, text);
    await codeShown('J22E-3A9D');
    assert.deepEqual(await controls(page), ['button: New code', 'button: This computer']);
    assert.deepEqual(await liveRegions(page), ['polite: Pairing code J 2 2 E, 3 A 9 D']);

    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'New code');
    await pastRenders(page);
    assert.equal(await focused(page), 'New code', 'focus outlives the countdown redraws');
    await page.keyboard.press('Enter');
    await codeShown('K7QX-2M9P');
    assert.equal(await focused(page), 'New code');

    world.approved = true;
    await page.waitForSelector('#autostart');
    assert.deepEqual(await controls(page), [
      'button: See what was sent',
      'button: This computer',
      'button: Unlink this computer',
      'checkbox: Open at login',
    ]);
    // Tab goes on from where the removed "New code" was; the account line's link is before it.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'See what was sent');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'This computer');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'See what was sent');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), '#autostart');
    assert.equal(await page.isChecked('#autostart'), true, 'linking switched start at login on');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('#autostart')?.checked === false);
    await pastRenders(page);
    assert.equal(await focused(page), '#autostart');
    assert.equal(await page.isChecked('#autostart'), false);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('#autostart')?.checked === true);

    world.session = 'running';
    await page.waitForFunction(
      () => document.querySelector('.card strong')?.textContent === 'In a session',
    );
    assert.equal(await focused(page), '#autostart', 'the session starting keeps the focus');
    const regions = await liveRegions(page);
    assert.ok(
      regions.some((r) => r.endsWith(': In a session')),
      regions.join('\n'),
    );
    assert.ok(
      regions.some((r) => r.endsWith(': Starting...')),
      regions.join('\n'),
    );
    assert.equal(regions.length, 2, regions.join('\n'));
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Unlink this computer');
    await pastRenders(page);
    assert.equal(
      await focused(page),
      'Unlink this computer',
      'focus outlives the time-left redraws',
    );
    await page.keyboard.press('Enter');
    await codeShown('W4RT-8B2C');

    assert.ok(backendCalls.includes('POST /rest/v1/rpc/unlink_device'));
    const host = await page.evaluate(() => window.__hostCalls);
    for (const command of [
      'plugin:autostart|disable',
      'plugin:autostart|enable',
      'start_tracking',
      'stop_tracking',
    ]) {
      assert.ok(host.includes(command), command);
    }
    assert.deepEqual(consoleErrors, []);
  } finally {
    await context.close();
  }
});

test('scroll position and a selected code survive the redraws', async () => {
  const { handlers } = steeredBackend();
  const { context, page } = await openPage(handlers, { viewport: { width: 420, height: 360 } });
  try {
    await page.waitForFunction(() => document.querySelector('.code')?.textContent === 'J22E-3A9D');
    const scrolled = await page.evaluate(() => {
      window.scrollTo(0, 40);
      return window.scrollY;
    });
    assert.ok(scrolled > 0, 'the screen is taller than the window');
    await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.code'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    const countdown = await page.textContent('.row .muted');
    await pastRenders(page);
    assert.notEqual(await page.textContent('.row .muted'), countdown, 'the screen was redrawn');
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    assert.equal(await page.evaluate(() => getSelection().toString()), 'J22E-3A9D');
  } finally {
    await context.close();
  }
});

/** Decodes a PNG in the page; gives its size and RGBA. */
async function pngPixels(page, png) {
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, rgba: Array.from(data.data) };
  }, png.toString('base64'));
}

for (const scale of [1, 2]) {
  test(`QR code at device pixel ratio ${scale}: every shown pixel black or white, reads back as the link`, async () => {
    const { handlers } = steeredBackend();
    const { context, page } = await openPage(handlers, { deviceScaleFactor: scale });
    try {
      await page.waitForFunction(
        () => document.querySelector('.code')?.textContent === 'J22E-3A9D',
      );
      const box = await page.locator('.qr canvas').boundingBox();
      assert.deepEqual([box.width, box.height], [148, 148], 'laid out at 148 CSS pixels');
      const frame = await page.locator('.qr').screenshot();
      if (scale === 2) await writeFile(join(artifactsDir, 'qr-scale-2.png'), frame);
      const canvas = await page.locator('.qr canvas').screenshot();
      const shown = await pngPixels(page, canvas);
      assert.equal(shown.width, 148 * scale);
      const grey = [];
      for (let i = 0; i < shown.rgba.length; i += 4) {
        const [r, g, b] = shown.rgba.slice(i, i + 3);
        if (!([r, g, b].every((v) => v === 0) || [r, g, b].every((v) => v === 255)))
          grey.push(i / 4);
      }
      assert.equal(grey.length, 0, `${grey.length} pixels neither black nor white`);
      const framed = await pngPixels(page, frame);
      const decoded = jsQR(Uint8ClampedArray.from(framed.rgba), framed.width, framed.height);
      assert.equal(decoded?.data, 'korvane://settings/computer?code=J22E3A9D');
    } finally {
      await context.close();
    }
  });
}
