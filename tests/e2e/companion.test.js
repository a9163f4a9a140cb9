// The companion as a user lives it: the real program under Xvfb with a window manager, a
// session bus and a tray watcher, the bundled UI, and the development backend playing the
// hosted service and the phone. The scenarios follow one another on the same companion, so
// they run in order and each leaves the state the next one starts from.
import { describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scenarioChain } from './lib/scenarios.js';
import { openSuite, settingsFromEnv, startSuiteBackend } from './lib/suite.js';
import {
  activate,
  clickTrayItem,
  controlsOf,
  nudgeInput,
  pressKey,
  screenshot,
  screenTextOf,
  trayItem,
  trayMenu,
  visibleWindows,
} from '../support/desktop.js';
import { autostartPath, startCompanion } from './lib/companion.js';
import { stop } from '../support/processes.js';
import { holdsFor, waitFor } from '../support/wait.js';
import { covers, stateAt, stateTimeBetween, timelineProblems } from './lib/segments.js';

const trackingTitle = 'Korvane \u2014 tracking this computer';
const connectionErrors = [
  'No connection to Korvane. Retrying...',
  'Could not send the last minutes. Retrying...',
];

/** @type {Awaited<ReturnType<typeof openSuite>>} */
let suite;
let companion;
let nudger;
const shots = {};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The segments of a session that start before it or end after its end, as text. */
function outside({ startedAt, endsAt, endedAt, segments }) {
  const end = endedAt ?? endsAt;
  return segments
    .filter((s) => s.start < startedAt || s.end > end)
    .map(
      (s) =>
        `${s.state} ${new Date(s.start).toISOString()}..${new Date(s.end).toISOString()} ` +
        `(session ${new Date(startedAt).toISOString()}..${new Date(end).toISOString()})`,
    );
}

function intervals(exchanges) {
  return exchanges.slice(1).map((e, i) => e.at - exchanges[i].at);
}

async function screen() {
  for (const name of ['korvane', 'Korvane']) {
    const text = await screenTextOf(suite.desktop, suite.settings.screenText, name);
    if (text) return text;
  }
  return '';
}

async function controls() {
  for (const name of ['korvane', 'Korvane']) {
    const found = await controlsOf(suite.desktop, suite.settings.screenText, name);
    if (found.length > 0) return found;
  }
  return [];
}

const focusedName = async () => (await controls()).find((c) => c.focused)?.name ?? null;

/** Presses Tab until the control named `name` has the focus; gives that control. */
async function tabTo(name) {
  for (let presses = 0; presses < 10; presses += 1) {
    const focused = (await controls()).find((c) => c.focused);
    if (focused?.name === name) return focused;
    await pressKey(suite.desktop, 'Tab');
  }
  throw new Error(`Tab never reached "${name}"; the controls: ${JSON.stringify(await controls())}`);
}

/** The focus stays on `name` while the screen is drawn again a few times. */
function keepsFocus(name) {
  return holdsFor(
    `the focus on "${name}" across renders`,
    async () => (await focusedName()) === name,
    { forMs: 2500 },
  );
}

/** Every control has a role and a name. */
async function assertControlsNamed(what) {
  const found = await controls();
  assert.ok(found.length > 0, `${what}: no controls on the accessibility bus`);
  for (const c of found)
    assert.ok(c.role && c.name, `${what}: a control without role or name: ${JSON.stringify(c)}`);
  return found;
}

async function waitForScreen(what, predicate, timeoutMs = 15000) {
  let last = '';
  try {
    return await waitFor(
      what,
      async () => {
        last = await screen();
        return predicate(last) ? last : null;
      },
      { timeoutMs, intervalMs: 300 },
    );
  } catch (error) {
    throw new Error(`${error.message}\nthe screen read:\n${last}`);
  }
}

async function companionWindow() {
  return waitFor(
    'the companion window to be mapped',
    async () => (await visibleWindows(suite.desktop, companion.pid))[0],
  );
}

async function openWindowFromTray() {
  const item = await waitFor('the tray item', () => trayItem(suite.desktop, companion.pid));
  await clickTrayItem(suite.desktop, item, 'Open Korvane');
  return companionWindow();
}

async function shoot(name) {
  const id = (await visibleWindows(suite.desktop, companion.pid))[0] ?? null;
  const path = join(suite.artifacts, `${name}.png`);
  // A window just mapped may not have painted yet; a blank dump is refused, so try again.
  shots[name] = await waitFor(
    `a drawn ${name} screenshot`,
    () => screenshot(suite.desktop, id, path),
    { timeoutMs: 10000, intervalMs: 500 },
  );
  return path;
}

function launch(args) {
  companion = startCompanion({
    bin: suite.settings.app,
    env: suite.env,
    dir: suite.artifacts,
    args,
    name: `companion-${Date.now()}`,
  });
  suite.closers.push(() => stop(companion));
  return companion;
}

before(async () => {
  suite = await openSuite({ settings: settingsFromEnv() });
  // The idle override turns everything into "idle" after 180 s without input; the suite
  // outlasts that, so it moves the pointer now and then as a user would.
  nudger = setInterval(() => nudgeInput(suite.desktop).catch(() => {}), 20000);
  await nudgeInput(suite.desktop);
});

after(async () => {
  clearInterval(nudger);
  await suite?.close();
});

describe('the companion against the local backend', { concurrency: false }, () => {
  const scenario = scenarioChain();
  let firstCode;
  let sessionStartedAt;

  scenario('started hidden: tray item, no window, a code polled about once a second', async () => {
    launch(['--hidden']);
    const item = await waitFor('the tray item', () => trayItem(suite.desktop, companion.pid));
    assert.equal(item.title, 'Korvane');
    assert.deepEqual(
      (await trayMenu(suite.desktop, item)).map((i) => i.label),
      ['Open Korvane', 'Quit'],
    );

    await waitFor('a code request', () => suite.proxy.of('pair_device:start').length > 0, {
      timeoutMs: 20000,
    });
    const since = suite.proxy.of('pair_device:start')[0].at;
    await waitFor(
      'ten polls of the code',
      () => suite.proxy.of('pair_device:poll', since).length >= 10,
      { timeoutMs: 30000 },
    );
    const gaps = intervals(suite.proxy.of('pair_device:poll', since));
    // A hidden page whose timers were throttled would poll every 2 s.
    assert.ok(
      median(gaps) >= 900 && median(gaps) <= 1500,
      `code polls every ${gaps.join(', ')} ms`,
    );

    assert.deepEqual(await visibleWindows(suite.desktop, companion.pid), [], 'a window is mapped');
    assert.equal(
      existsSync(autostartPath(suite.env)),
      false,
      'start at login is on before linking',
    );
  });

  scenario(
    'approved with the phone: linked, start at login on, still linked after a restart',
    async () => {
      await openWindowFromTray();
      await waitForScreen(
        'the link screen with a code',
        (t) => t.includes('Link this computer') && t.includes('Or scan it with your phone camera.'),
      );
      // The phone side tells which code this computer holds.
      const pending = await suite.phone.codes();
      assert.equal(pending.length, 1, `pending codes: ${JSON.stringify(pending)}`);
      assert.equal(pending[0].platform, 'linux');
      firstCode = pending[0].code;
      await shoot('link-screen');

      await suite.phone.approve(firstCode);
      await waitForScreen(
        'the status screen',
        (t) => t.includes('Linked to') && t.includes('Waiting for a session'),
      );
      const status = await suite.phone.status();
      assert.equal(status.devices.length, 1);
      assert.ok(status.devices[0].linked_at, 'the device is not linked at the backend');
      assert.equal(status.devices[0].platform, 'linux');

      const entry = await waitFor(
        'the autostart entry',
        () =>
          existsSync(autostartPath(suite.env)) && readFileSync(autostartPath(suite.env), 'utf8'),
      );
      const exec = entry.match(/^Exec=(.*)$/m)?.[1] ?? '';
      assert.ok(exec.includes(suite.settings.app) && exec.endsWith(' --hidden'), `Exec=${exec}`);

      // Quit from the tray, as a user would, and start again the way login does.
      const item = await trayItem(suite.desktop, companion.pid);
      await clickTrayItem(suite.desktop, item, 'Quit');
      const ended = await Promise.race([
        companion.exited,
        new Promise((r) => setTimeout(() => r(null), 10000)),
      ]);
      assert.deepEqual(
        ended,
        { code: 0, signal: null },
        'Quit did not end the program with code 0',
      );

      const restartedAt = Date.now();
      launch(['--hidden']);
      await waitFor(
        'a successful session poll after the restart',
        () => suite.proxy.of('rpc:desktop_poll', restartedAt).some((e) => e.status === 200),
        { timeoutMs: 20000 },
      );
      assert.deepEqual(
        suite.proxy.of('pair_device:start', restartedAt),
        [],
        'asked for a new code after the restart',
      );
    },
  );

  scenario(
    'a session under `code`: grey zone, distracted, working, pushed every 5 s',
    async (t) => {
      await activate(suite.desktop, suite.windows.grey.id);
      sessionStartedAt = Date.now();
      await suite.phone.start('code', 5);
      await waitFor(
        'the first push',
        () => suite.proxy.of('rpc:push_desktop_segments', sessionStartedAt).length > 0,
        { timeoutMs: 15000 },
      );

      const phases = [];
      for (const key of ['grey', 'video', 'work']) {
        const w = suite.windows[key];
        await activate(suite.desktop, w.id);
        await nudgeInput(suite.desktop);
        const from = Date.now();
        await waitFor(
          `segments showing ${w.state} for "${w.title}"`,
          async () => {
            const segments = await suite.phone.segments();
            const last = segments.at(-1);
            return last && last.state === w.state && last.end >= from + 3000;
          },
          { timeoutMs: 20000, intervalMs: 500 },
        );
        const to = Date.now();
        phases.push({ ...w, from, to });
      }
      const lastPhaseEnd = phases.at(-1).to;
      const segments = await waitFor(
        'segments up to the end of the last phase',
        async () => {
          const s = await suite.phone.segments();
          return s.at(-1)?.end >= lastPhaseEnd ? s : null;
        },
        { timeoutMs: 15000, intervalMs: 500 },
      );

      assert.deepEqual(timelineProblems(segments), []);
      for (const p of phases) {
        // The first second after a switch may still carry the window before.
        const span = p.to - p.from;
        const time = stateTimeBetween(segments, p.from, p.to);
        assert.ok(
          (time[p.state] ?? 0) >= span - 2500,
          `${p.key}: ${JSON.stringify(time)} over ${span} ms`,
        );
        assert.equal(stateAt(segments, (p.from + p.to) / 2), p.state, `${p.key} at mid-phase`);
      }
      const first = segments[0];
      assert.ok(first.start >= sessionStartedAt - 2000, 'a segment starts before the session');

      const tracked = await trayItem(suite.desktop, companion.pid);
      assert.equal(tracked.title, trackingTitle);
      assert.ok(tracked.icon?.endsWith('/korvane-tracking-256.png'), `tray icon ${tracked.icon}`);

      const pushes = suite.proxy.of('rpc:push_desktop_segments', sessionStartedAt);
      const gaps = intervals(pushes);
      assert.ok(median(gaps) >= 4500 && median(gaps) <= 7000, `pushes every ${gaps.join(', ')} ms`);
      assert.ok(
        pushes.every((e) => e.status >= 200 && e.status < 300),
        'a push was refused',
      );
      const bodies = pushes.map((e) => e.bodyBytes);
      const headers = pushes.map((e) => e.headerBytes);
      t.diagnostic(
        `push body bytes: median ${median(bodies)}, max ${Math.max(...bodies)}; ` +
          `with request line and headers: median ${median(bodies) + median(headers)}`,
      );
    },
  );

  scenario(
    'the backend down for 20 s: the error shows, sampling goes on, nothing is lost',
    async () => {
      await openWindowFromTray();
      await waitForScreen(
        'the session card',
        (t) => t.includes('In a session') && t.includes('Now:'),
      );
      await shoot('status-in-session');
      await activate(suite.desktop, suite.windows.work.id);
      await nudgeInput(suite.desktop);

      const downAt = Date.now();
      await stop(suite.backend.server, { signal: 'SIGKILL' });
      await suite.proxy.pause();
      await waitForScreen(
        'the connection error',
        (t) => connectionErrors.some((e) => t.includes(e)),
        15000,
      );
      await shoot('connection-error');
      await holdsFor('the companion running', () => companion.running(), {
        forMs: Math.max(0, downAt + 20000 - Date.now()),
      });

      await startSuiteBackend(suite);
      await suite.proxy.resume();
      const upAt = Date.now();
      await waitForScreen(
        'the connection error to clear',
        (t) => t.includes('In a session') && !connectionErrors.some((e) => t.includes(e)),
        20000,
      );
      await waitFor(
        'a push accepted after the outage',
        () =>
          suite.proxy
            .of('rpc:push_desktop_segments', upAt)
            .some((e) => e.status >= 200 && e.status < 300),
        { timeoutMs: 15000 },
      );

      const segments = await waitFor(
        'segments past the outage',
        async () => {
          const s = await suite.phone.segments();
          return s.at(-1)?.end >= upAt + 2000 ? s : null;
        },
        { timeoutMs: 15000, intervalMs: 500 },
      );
      assert.deepEqual(timelineProblems(segments), []);
      assert.ok(covers(segments, downAt, upAt), 'the outage is not covered by segments');
      assert.equal(stateAt(segments, (downAt + upAt) / 2), 'work');
    },
  );

  scenario(
    'Quit and SIGTERM push the last seconds first; after a crash the next start sends what was refused',
    async (t) => {
      await activate(suite.desktop, suite.windows.work.id);
      await nudgeInput(suite.desktop);
      await waitFor(
        'a push after the outage scenario',
        () =>
          suite.proxy
            .of('rpc:push_desktop_segments', Date.now() - 6000)
            .some((e) => e.status === 204),
        { timeoutMs: 15000 },
      );
      const item = await trayItem(suite.desktop, companion.pid);
      const quitAt = Date.now();
      await clickTrayItem(suite.desktop, item, 'Quit');
      const ended = await Promise.race([
        companion.exited,
        new Promise((r) => setTimeout(() => r(null), 10000)),
      ]);
      const quitMs = Date.now() - quitAt;
      assert.deepEqual(
        ended,
        { code: 0, signal: null },
        'Quit did not end the program with code 0',
      );
      const afterQuit = await suite.phone.segments();
      t.diagnostic(
        `Quit took ${quitMs} ms; the stored segments end ${quitAt - afterQuit.at(-1).end} ms before it`,
      );
      assert.ok(
        afterQuit.at(-1).end >= quitAt - 1500,
        `the last ${quitAt - afterQuit.at(-1).end} ms before Quit are missing`,
      );

      // The end of the desktop session, or a plain kill, sends SIGTERM: the same last push
      // within the same grace period, and exit code 0.
      const termStartedAt = Date.now();
      launch(['--hidden']);
      await waitFor(
        'a push before the termination',
        () =>
          suite.proxy.of('rpc:push_desktop_segments', termStartedAt).some((e) => e.status === 204),
        { timeoutMs: 20000 },
      );
      const termAt = Date.now();
      process.kill(companion.pid, 'SIGTERM');
      const terminated = await Promise.race([
        companion.exited,
        new Promise((r) => setTimeout(() => r(null), 10000)),
      ]);
      const termMs = Date.now() - termAt;
      assert.deepEqual(
        terminated,
        { code: 0, signal: null },
        'SIGTERM did not end the program with code 0',
      );
      assert.ok(termMs < 2000 + 1500, `SIGTERM took ${termMs} ms, past the grace period`);
      const afterTerm = await suite.phone.segments();
      t.diagnostic(
        `SIGTERM took ${termMs} ms; the stored segments end ${termAt - afterTerm.at(-1).end} ms before it`,
      );
      assert.ok(
        afterTerm.at(-1).end >= termAt - 1500,
        `the last ${termAt - afterTerm.at(-1).end} ms before SIGTERM are missing`,
      );

      const restartedAt = Date.now();
      launch(['--hidden']);
      await waitFor(
        'a push after the restart',
        () =>
          suite.proxy.of('rpc:push_desktop_segments', restartedAt).some((e) => e.status === 204),
        { timeoutMs: 20000 },
      );
      // Every push refused for a while, then the program killed.
      await suite.phone.fail('push_desktop_segments', 503, -1);
      const refusedFrom = Date.now();
      await waitFor(
        'two refused pushes',
        () =>
          suite.proxy.of('rpc:push_desktop_segments', refusedFrom).filter((e) => e.status === 503)
            .length >= 2,
        { timeoutMs: 20000 },
      );
      const crashAt = Date.now();
      await stop(companion, { signal: 'SIGKILL' });
      await suite.phone.clearFaults();
      const beforeRestart = await suite.phone.segments();
      assert.ok(beforeRestart.at(-1).end < crashAt - 4000, 'the refused pushes were stored');

      const againAt = Date.now();
      launch(['--hidden']);
      const segments = await waitFor(
        'the seconds before the crash stored',
        async () => {
          const s = await suite.phone.segments();
          // The open segment's growing end is stored every 5 s, so a crash loses up to that
          // much of it, and the tick before the crash up to a second more.
          return covers(s, refusedFrom, crashAt - 6500) ? s : null;
        },
        { timeoutMs: 20000, intervalMs: 500 },
      );
      t.diagnostic(
        `after the crash, stored up to ${crashAt - Math.max(...segments.filter((s) => s.start < againAt - 2000).map((s) => s.end))} ms before it`,
      );
      // The restarts leave gaps of a few seconds; nothing may overlap.
      assert.deepEqual(timelineProblems(segments, { maxGapMs: 30000 }), []);
      // Started hidden, as at login: the scenarios after this one read the window.
      await openWindowFromTray();
    },
  );

  scenario(
    'the phone ends the session: no more pushes, the waiting card, nothing sent past the end',
    async () => {
      await suite.phone.end();
      const cardAt = await waitForScreen(
        'the waiting card',
        (t) => t.includes('Waiting for a session') && !t.includes('Now:'),
      ).then(() => Date.now());
      await shoot('waiting-card');
      // Longer than a push interval: a tracker still running would push in this time.
      await holdsFor(
        'no push after the stop',
        () => suite.proxy.of('rpc:push_desktop_segments', cardAt + 2000).length === 0,
        { forMs: 8000 },
      );
      const session = await suite.phone.session();
      assert.ok(session.endedAt, 'the backend has no end of the session');
      assert.deepEqual(outside(session), [], 'segments outside the session');
      // The window was in front until the end, so the last segment reaches it exactly.
      assert.equal(session.segments.at(-1).end, session.endedAt);
      const item = await trayItem(suite.desktop, companion.pid);
      assert.equal(item.title, 'Korvane');
      assert.ok(item.icon?.endsWith('/korvane-256.png'), `tray icon ${item.icon}`);
    },
  );

  scenario(
    'a session runs out at ends_at: nothing sent past it, the tray back to plain',
    async () => {
      await activate(suite.desktop, suite.windows.work.id);
      await nudgeInput(suite.desktop);
      const startedAt = Date.now();
      await suite.phone.start('code', 0.25); // 15 s
      await waitFor(
        'the tray showing tracking',
        async () => (await trayItem(suite.desktop, companion.pid))?.title === trackingTitle,
        { timeoutMs: 15000 },
      );
      await waitForScreen(
        'the session card',
        (t) => t.includes('In a session') && t.includes('Now:'),
      );
      await waitForScreen(
        'the waiting card after ends_at',
        (t) => t.includes('Waiting for a session') && !t.includes('Now:'),
        40000,
      );
      await waitFor(
        'the tray back to plain',
        async () => (await trayItem(suite.desktop, companion.pid))?.title === 'Korvane',
        { timeoutMs: 10000 },
      );
      const session = await suite.phone.session();
      assert.ok(session.startedAt >= startedAt - 1000, 'not the session this scenario started');
      assert.equal(session.endedAt, null, 'the phone ended it');
      assert.ok(session.segments.length > 0, 'no segment was sent');
      assert.deepEqual(outside(session), [], 'segments outside the session');
      assert.equal(session.segments.at(-1).end, session.endsAt);
    },
  );

  scenario(
    'the last session summed up, and the view of what was sent matches what the backend holds',
    async () => {
      await waitForScreen('the summary of the 15 s session', (t) =>
        t.includes('Last session: under a minute'),
      );
      await shoot('summary');
      const session = await suite.phone.session();
      await activate(suite.desktop, await companionWindow());
      await tabTo('See what was sent');
      await pressKey(suite.desktop, 'Return');
      const text = await waitForScreen('the view of what was sent', (t) =>
        t.includes('Last session,'),
      );
      await shoot('sent-view');
      assert.ok(
        text.includes('Nothing else leaves this computer: no app or site names, no window titles.'),
        text,
      );
      for (const name of ['firefox', 'xterm', 'Xvfb']) {
        assert.ok(!text.includes(name), `an app name in the view: ${name}`);
      }
      // Each row reads "HH:MM:SS–HH:MM:SS", then its state: the backend's segments, on the
      // companion's clock (UTC here), to the second.
      // A text can come both as a name and as a text run: once is enough.
      const lines = text.split('\n').filter((line, i, all) => line !== all[i - 1]);
      const rows = lines.flatMap((line, i) => {
        const found = /^(\d\d):(\d\d):(\d\d)–(\d\d):(\d\d):(\d\d)$/.exec(line.trim());
        return found ? [{ span: line.trim(), state: lines[i + 1]?.trim() }] : [];
      });
      const names = {
        work: 'Working',
        neutral: 'Neutral',
        unknown: 'Grey zone',
        idle: 'Idle',
        distract: 'Distracted',
      };
      const clock = (ms) => new Date(ms).toISOString().slice(11, 19);
      const near = (shown, ms) => [-1000, 0, 1000].some((slack) => clock(ms + slack) === shown);
      assert.equal(rows.length, session.segments.length, `${JSON.stringify(rows)}\n${text}`);
      session.segments.forEach((segment, i) => {
        const [from, to] = rows[i].span.split('–');
        assert.ok(near(from, segment.start) && near(to, segment.end), `row ${i}: ${rows[i].span}`);
        assert.ok(rows[i].state.startsWith(names[segment.state]), `row ${i}: ${rows[i].state}`);
      });
      assert.ok(!text.includes('waiting'), 'every segment of an ended session was accepted');

      await pressKey(suite.desktop, 'Escape');
      await waitForScreen('the waiting card again', (t) => t.includes('Waiting for a session'));
      assert.equal(await focusedName(), 'See what was sent', 'the focus is back on the button');
    },
  );

  scenario('the phone unlinks the computer: a new code, start at login off', async () => {
    const unlinkedAt = Date.now();
    await suite.phone.unlink();
    await waitForScreen(
      'the link screen with a code',
      (t) => t.includes('Link this computer') && t.includes('Or scan it with your phone camera.'),
      20000,
    );
    assert.ok(
      suite.proxy.of('pair_device:start', unlinkedAt).some((e) => e.status === 200),
      'no new code was requested',
    );
    const pending = await suite.phone.codes();
    assert.equal(pending.length, 1, `pending codes: ${JSON.stringify(pending)}`);
    assert.notEqual(pending[0].code, firstCode);
    await waitFor('the autostart entry to go', () => !existsSync(autostartPath(suite.env)));
    await shoot('link-screen-after-unlink');
  });

  scenario(
    'by keyboard alone, renders running: a new code, start at login, a session, unlink',
    async () => {
      await activate(suite.desktop, await companionWindow());
      const onLink = await assertControlsNamed('the link screen');
      assert.ok(
        onLink.some((c) => c.role === 'push button' && c.name === 'New code'),
        JSON.stringify(onLink),
      );
      const held = new Set((await suite.phone.codes()).map((c) => c.code));
      await tabTo('New code');
      await keepsFocus('New code');
      const pressedAt = Date.now();
      await pressKey(suite.desktop, 'Return');
      await waitFor('a code request after Enter on "New code"', () =>
        suite.proxy.of('pair_device:start', pressedAt).some((e) => e.status === 200),
      );
      const fresh = await waitFor('the new code at the backend', async () =>
        (await suite.phone.codes()).find((c) => !held.has(c.code)),
      );
      // The code's label spells it out, so a screen reader can read it to the user.
      const groups = [fresh.code.slice(0, 4), fresh.code.slice(4)].map((g) => [...g].join(' '));
      await waitForScreen('the new code spelled out', (t) =>
        t.includes(`Pairing code ${groups.join(', ')}`),
      );

      await suite.phone.approve(fresh.code);
      await waitForScreen('the waiting card', (t) => t.includes('Waiting for a session'));
      await waitFor('the autostart entry', () => existsSync(autostartPath(suite.env)));
      await assertControlsNamed('the waiting screen');
      const box = await tabTo('Open at login');
      assert.equal(box.role, 'check box');
      assert.equal(box.checked, true);
      await keepsFocus('Open at login');
      await pressKey(suite.desktop, 'space');
      await waitFor(
        'the autostart entry gone after Space',
        () => !existsSync(autostartPath(suite.env)),
      );
      await keepsFocus('Open at login');
      assert.equal((await controls()).find((c) => c.name === 'Open at login')?.checked, false);
      await pressKey(suite.desktop, 'space');
      await waitFor('the autostart entry back after Space', () =>
        existsSync(autostartPath(suite.env)),
      );

      await suite.phone.start('general', 1);
      await waitForScreen(
        'the session card',
        (t) => t.includes('In a session') && t.includes('Now:'),
      );
      await assertControlsNamed('the session screen');
      await tabTo('Unlink this computer');
      await keepsFocus('Unlink this computer');
      await pressKey(suite.desktop, 'Return');
      await waitForScreen(
        'the link screen after unlinking',
        (t) => t.includes('Link this computer'),
        20000,
      );
      await waitFor(
        'the autostart entry gone after unlinking',
        () => !existsSync(autostartPath(suite.env)),
      );
      await waitFor(
        'the tray back to plain',
        async () => (await trayItem(suite.desktop, companion.pid))?.title === 'Korvane',
        { timeoutMs: 10000 },
      );
    },
  );

  scenario('"This computer" from the link screen: the X11 rows, then Escape back', async () => {
    await activate(suite.desktop, await companionWindow());
    await tabTo('This computer');
    await pressKey(suite.desktop, 'Return');
    const text = await waitForScreen('the view of this computer', (t) =>
      t.includes('Korvane service'),
    );
    // The suite's desktop: X11 with openbox, a tray watcher, no keyring and no browser.
    for (const [row, state] of [
      ['Window in front', 'X11'],
      ['Keyboard and mouse activity', 'X11'],
      ['Sites in browsers', 'No browser with the extension found'],
      ['Sign-in storage', "In this app's storage: no keyring on this desktop"],
      ['Start at login', 'Off'],
      ['Tray', 'Shown'],
      ['Korvane service', 'Reached '],
    ]) {
      const at = text.indexOf(row);
      assert.ok(at >= 0, `no row "${row}" in:\n${text}`);
      assert.ok(text.indexOf(state, at) > at, `"${row}" is not "${state}" in:\n${text}`);
    }
    assert.doesNotMatch(text, /cannot see which app is in front/);
    await shoot('this-computer');
    await pressKey(suite.desktop, 'Escape');
    await waitForScreen('the link screen again', (t) => t.includes('Link this computer'));
    assert.equal(await focusedName(), 'This computer', 'the focus is back on the link');
  });

  scenario('screenshots of the three screens are saved', () => {
    for (const name of ['link-screen', 'status-in-session', 'waiting-card']) {
      assert.ok(shots[name] && existsSync(shots[name]), `no ${name} screenshot`);
    }
  });
});
