// The view of what was sent and the last session's summary in the built document: what the
// view lists against what the fake backend took, its way in and out by keyboard and its names
// in Chromium's accessibility tree, and every screen inside the default window without a
// scrollbar. Screenshots go to artifacts/ui/.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { accessibilityTree, artifactsDir, openBrowser } from './harness.js';
import { pairingCodeBackend } from '../support/pairing-backend.js';
import { linkedStorage, sessionBackend } from './session-fixture.js';
import { formatLength } from '../../src/screens/format.js';

/** @type {Awaited<ReturnType<typeof openBrowser>>} */
let suite;
before(async () => {
  suite = await openBrowser();
});
after(() => suite?.close());

// Every time here is half a second past a whole one, so that the few ms of clock offset the
// page measures never move a time shown to the second.
const T = Math.floor(Date.now() / 1000) * 1000 + 500;
const iso = (ms) => new Date(ms).toISOString();
const clock = (ms) => iso(ms).slice(11, 19); // the page runs in UTC
const names = {
  work: 'Working',
  neutral: 'Neutral',
  unknown: 'Grey zone',
  idle: 'Idle',
  distract: 'Distracted',
};

const openPage = (setup, handlers, { colorScheme = 'dark' } = {}) =>
  suite.openPage(setup, handlers, { colorScheme, timezoneId: 'UTC' });

/** A backend in a session that began ten minutes before T, keeping what each push carried. */
function recordingBackend({ running = true } = {}) {
  const pushes = [];
  const handlers = {
    ...sessionBackend(1_500_000),
    'POST /rest/v1/rpc/desktop_poll': () => [
      200,
      {
        server_now: new Date().toISOString(),
        session: running
          ? {
              id: 'session-1',
              profile: 'code',
              started_at: iso(T - 600_000),
              ends_at: iso(T + 900_000),
              ended_at: null,
            }
          : null,
      },
    ],
    'POST /rest/v1/rpc/push_desktop_segments': (body) => {
      pushes.push(body.p_segments ?? body.segments ?? body);
      return [204, undefined];
    },
  };
  return { handlers, pushes };
}

/** Samples from `fromSec` to `toSec` seconds after T (negative: before), one a second. */
function samples(plan) {
  const out = [];
  for (const [fromSec, toSec, fields] of plan) {
    for (let s = fromSec; s <= toSec; s += 1) {
      out.push({
        ts: T + s * 1000,
        idleSec: 0,
        domain: null,
        section: null,
        title: null,
        ...fields,
      });
    }
  }
  return out;
}
const editor = { appId: 'code', appName: 'code' };
const video = { appId: 'firefox', appName: 'firefox', domain: 'youtube.com', title: 'YouTube' };

/** The last session, ended 20 minutes before T after 25 minutes, its last minute not accepted. */
const endedRecord = {
  id: 'session-0',
  startedAt: T - 2_700_000,
  endedAt: T - 1_200_000,
  accepted: [
    { start_at: iso(T - 2_700_000), end_at: iso(T - 1_500_000), state: 'work' },
    { start_at: iso(T - 1_500_000), end_at: iso(T - 1_260_000), state: 'distract' },
  ],
  waiting: [{ start_at: iso(T - 1_260_000), end_at: iso(T - 1_200_000), state: 'idle' }],
};

/** The rows a list shows, as [time, state and mark, length] texts. */
const listed = (page, section) =>
  page.$$eval(`${section} tbody tr`, (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
  );

/** The backend's segments after the pushes: one per start, the last one sent kept. */
function heldByBackend(pushes) {
  const byStart = new Map();
  for (const batch of pushes) for (const segment of batch) byStart.set(segment.start_at, segment);
  return [...byStart.values()].sort((a, b) => Date.parse(a.start_at) - Date.parse(b.start_at));
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');

/** Whether the page scrolls either way in its window. */
const scrolls = (page) =>
  page.evaluate(() => {
    const doc = document.scrollingElement;
    return doc.scrollHeight > window.innerHeight || doc.scrollWidth > window.innerWidth;
  });

test('the view lists what the backend took, clipped to the session, and what waits; keyboard in and out', async () => {
  const { handlers, pushes } = recordingBackend();
  const setup = {
    storage: { ...linkedStorage(), 'korvane-last-session': JSON.stringify(endedRecord) },
    // From a minute before the session began: that minute is never sent.
    samples: samples([
      [-660, -480, editor],
      [-479, -420, video],
      [-419, -1, editor],
    ]),
    startAtLogin: true,
  };
  const { context, page, consoleErrors } = await openPage(setup, handlers);
  try {
    await page.waitForSelector('.bar span');
    await page.waitForFunction(() => document.querySelector('.show-sent') !== null);
    assert.ok(pushes.length > 0);

    const tree = await accessibilityTree(page);
    assert.ok(tree.some((n) => n.role === 'button' && n.name === 'See what was sent'));

    await page.focus('.show-sent');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.sent-view');
    assert.equal(await focusedText(page), 'What was sent', 'focus moves to the view heading');
    assert.equal(await scrolls(page), false);

    const held = heldByBackend(pushes);
    assert.equal(held[0].start_at, iso(T - 600_000), 'the first segment as clipped to the start');
    assert.deepEqual(
      await listed(page, '.card:first-of-type'),
      held.map((s) => [
        `${clock(Date.parse(s.start_at))}–${clock(Date.parse(s.end_at))}`,
        names[s.state],
        formatLength((Date.parse(s.end_at) - Date.parse(s.start_at)) / 1000),
      ]),
    );
    const ended = await listed(page, '.card:nth-of-type(2)');
    assert.deepEqual(ended, [
      [`${clock(T - 2_700_000)}–${clock(T - 1_500_000)}`, 'Working', '20 min'],
      [`${clock(T - 1_500_000)}–${clock(T - 1_260_000)}`, 'Distracted', '4 min'],
      [`${clock(T - 1_260_000)}–${clock(T - 1_200_000)}`, 'Idlewaiting', '1 min'],
    ]);
    const text = await page.textContent('.sent-view');
    assert.match(
      text,
      /Nothing else leaves this computer: no app or site names, no window titles\./,
    );
    assert.match(
      text,
      /Last session, \d\d:\d\d:\d\d to \d\d:\d\d:\d\dAccepted: Working 20 min, Distracted 4 min\.Waiting to be sent: 1 min\./,
    );
    assert.doesNotMatch(text, /youtube|firefox|code\b/i, 'no app or site name in the view');

    const viewTree = await accessibilityTree(page);
    assert.ok(
      viewTree.some((n) => n.role === 'region' && n.name === 'What was sent'),
      'the view is a named region',
    );
    assert.ok(viewTree.some((n) => n.role === 'button' && n.name === 'Back'));
    assert.deepEqual(
      viewTree.filter((n) => n.live && n.live !== 'off'),
      [],
      'nothing in the view is announced as it changes',
    );
    await page.screenshot({ path: join(artifactsDir, 'sent-view-dark.png') });
    await page.screenshot({ path: join(artifactsDir, '..', 'sent-view.png') });

    await page.click('.sent-view h1'); // focus leaves the controls; Escape still goes back
    await page.keyboard.press('Escape');
    await page.waitForSelector('.sent-view', { state: 'detached' });
    assert.equal(await focusedText(page), 'See what was sent', 'focus is back on the button');

    await page.keyboard.press('Enter');
    await page.waitForSelector('.sent-view');
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(page), 'Back');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.card strong');
    assert.equal(await focusedText(page), 'See what was sent');
    assert.deepEqual(consoleErrors, []);
  } finally {
    await context.close();
  }
});

for (const colorScheme of ['dark', 'light']) {
  test(`the waiting card sums up the last session with a legend (${colorScheme})`, async () => {
    const { handlers } = recordingBackend({ running: false });
    const setup = {
      storage: { ...linkedStorage(), 'korvane-last-session': JSON.stringify(endedRecord) },
      startAtLogin: true,
    };
    const { context, page, consoleErrors } = await openPage(setup, handlers, { colorScheme });
    try {
      await page.waitForSelector('.summary');
      await page.evaluate(() => document.fonts.ready);
      assert.equal(
        await page.textContent('.summary > p'),
        `Last session: 25 min, ended ${clock(T - 1_200_000).slice(0, 5)}`,
      );
      assert.deepEqual(
        await page.$$eval('.summary .bar span', (spans) => spans.map((s) => s.className)),
        ['work', 'idle', 'distract'],
      );
      assert.equal(
        await page.textContent('.summary .bar ~ p'),
        'This computer: 20 min working, 4 min distracted, 1 min grey or idle.',
      );
      assert.equal(
        await page.textContent('.summary .legend'),
        'WorkingNeutralGrey zone or idleDistracted',
      );
      assert.equal(await scrolls(page), false);
      await page.screenshot({ path: join(artifactsDir, `summary-${colorScheme}.png`) });
      if (colorScheme === 'dark') {
        await page.screenshot({ path: join(artifactsDir, '..', 'summary.png') });
      }
      assert.deepEqual(consoleErrors, []);
    } finally {
      await context.close();
    }
  });
}

test('a session under a minute is summed up as such', async () => {
  const { handlers } = recordingBackend({ running: false });
  const short = {
    id: 'session-0',
    startedAt: T - 100_000,
    endedAt: T - 60_000,
    accepted: [{ start_at: iso(T - 100_000), end_at: iso(T - 60_000), state: 'work' }],
    waiting: [],
  };
  const setup = { storage: { ...linkedStorage(), 'korvane-last-session': JSON.stringify(short) } };
  const { context, page } = await openPage(setup, handlers);
  try {
    await page.waitForSelector('.summary');
    assert.match(await page.textContent('.summary > p'), /^Last session: under a minute, ended /);
    assert.equal(await page.textContent('.summary .bar ~ p'), 'This computer: under a minute.');
  } finally {
    await context.close();
  }
});

test('every screen fits the default window without scrolling', async () => {
  const pairing = pairingCodeBackend({ poll: () => [503, { message: 'unavailable' }] });
  const manyRows = Array.from({ length: 80 }, (_, i) => ({
    start_at: iso(T - 2_700_000 + i * 10_000),
    end_at: iso(T - 2_700_000 + (i + 1) * 10_000),
    state: ['work', 'distract', 'neutral', 'unknown'][i % 4],
  }));
  const cases = [
    {
      name: 'link screen with a message',
      handlers: pairing,
      setup: {},
      ready: '.qr canvas',
      wait: 'main > section .error',
    },
    {
      name: 'session card with start at login and a failed push',
      handlers: {
        ...recordingBackend().handlers,
        'POST /rest/v1/rpc/push_desktop_segments': () => [503, { message: 'down' }],
      },
      setup: {
        storage: linkedStorage(),
        // A long site in the Now line, which keeps to one line.
        samples: samples([
          [-300, -1, { ...video, domain: 'a-rather-long-name.documentation.example-site.org' }],
        ]),
        startAtLogin: true,
      },
      ready: '.bar span',
      wait: 'main > p.error',
    },
    {
      name: 'waiting card with the summary and a connection error',
      handlers: {
        ...recordingBackend({ running: false }).handlers,
        'POST /rest/v1/rpc/desktop_poll': () => [503, { message: 'down' }],
      },
      setup: {
        storage: { ...linkedStorage(), 'korvane-last-session': JSON.stringify(endedRecord) },
        startAtLogin: true,
      },
      ready: 'main > p.error',
    },
    {
      name: 'the view with a long list',
      handlers: recordingBackend({ running: false }).handlers,
      setup: {
        storage: {
          ...linkedStorage(),
          'korvane-last-session': JSON.stringify({
            ...endedRecord,
            accepted: manyRows,
            waiting: [],
          }),
        },
      },
      ready: '.show-sent',
      open: true,
    },
  ];
  for (const { name, handlers, setup, ready, wait, open } of cases) {
    const { context, page } = await openPage(setup, handlers);
    try {
      await page.waitForSelector(ready);
      if (wait) await page.waitForSelector(wait, { timeout: 15_000 });
      if (open) {
        await page.click('.show-sent');
        await page.waitForSelector('.sent-view tbody tr');
        const list = await page.$eval('.sent-list', (el) => el.scrollHeight > el.clientHeight);
        assert.equal(list, true, 'the long list scrolls inside the view');
      }
      await page.evaluate(() => document.fonts.ready);
      const slug = name.replace(/\W+/g, '-');
      await page.screenshot({ path: join(artifactsDir, `fit-${slug}.png`) });
      assert.equal(await scrolls(page), false, name);
    } finally {
      await context.close();
    }
  }
});
