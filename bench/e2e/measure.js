// Prints what the companion costs in a linked session, beside the bare web view floor
// (../shared/bench/webview-floor) on the same desktop at the same time, in two windows of one run:
//  - hidden: the companion hidden in the tray beside the floor hidden and the floor hidden with a
//    session's unavoidable traffic (`--traffic`);
//  - shown: the companion's window opened from the tray ("Open Korvane") beside the traffic floor
//    shown, so a screen redrawn more than it must shows up here.
// For each: CPU and memory of each whole process tree (WebKit's helpers included) over 60 s after
// a 5 s settle, and the ratio to each floor; also the bytes of each push, and how long the window
// takes to draw: its first screen after "Open Korvane", and its first paint when started shown
// (beside the floor's first paint). The trees of one window are read in turns, because PSS moves
// whenever any other program maps the same libraries. Not a test: figures drift between machines,
// so nothing here passes or fails.
//
//   node bench/e2e/measure.js          (after the e2e preset is built; see scripts/test)
//
// The e2e build's backend port is fixed (54399), so the script runs itself in a network of its
// own (tests/support/own-network.sh), where that port is free beside any other run; or point the
// KORVANE_* variables at a build made for a port of its own (see the header of
// bench/linux/host-threads.js).
import { execFileSync, spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';
import { openSuite, settingsFromEnv } from '../../tests/e2e/lib/suite.js';
import {
  clickTrayItem,
  nudgeInput,
  screenshot,
  trayItem,
  visibleWindows,
} from '../../tests/support/desktop.js';
import { stop } from '../../tests/support/processes.js';
import { waitFor } from '../../tests/support/wait.js';
import { cpuTicks, memoryKiB, processNames, processTree } from '../../tests/support/proc-stats.js';
import { startCompanion } from '../../tests/e2e/lib/companion.js';
import { homeEnv } from '../../tests/e2e/lib/home.js';
import {
  companionPushes,
  floorSource,
  startFloor,
  startHiddenSession,
} from '../../tests/e2e/lib/hidden-session.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
if (!process.env.KORVANE_OWN_NETWORK_STAGE) {
  const inside = spawnSync(
    join(root, 'tests', 'support', 'own-network.sh'),
    [
      process.execPath,
      ...process.execArgv,
      fileURLToPath(import.meta.url),
      ...process.argv.slice(2),
    ],
    { stdio: 'inherit' },
  );
  process.exit(inside.status ?? 1);
}
const build = join(root, 'build', 'e2e');
const defaults = {
  KORVANE_APP: join(build, 'bin', 'korvane'),
  KORVANE_DEVBACKEND: join(build, 'bin', 'korvane-devbackend'),
  KORVANE_SCREEN_TEXT: join(build, 'bin', 'e2e_screen_text'),
  KORVANE_SNI_WATCHER: join(build, 'bin', 'sni_watcher'),
  KORVANE_BACKEND_URL: 'http://127.0.0.1:54399',
  KORVANE_UI_DIST: join(build, 'ui-dist'),
  KORVANE_E2E_ARTIFACTS: join(build, 'measure-artifacts'),
};
for (const [k, v] of Object.entries(defaults)) process.env[k] ||= v;

const settleMs = 5000;
const windowMs = 60000;
const readEveryMs = 5000;
const drawnWithinMs = 20000;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);
// By role: the tree's root is the UI process, whatever the program is called.
const roles = (tree) => processNames(tree).map((name, k) => (k === 0 ? 'UI process' : name));

/** Reads every tree in turns over the window; gives CPU % and mean PSS/USS per tree and role. */
async function measure(pids, suite) {
  await delay(settleMs);
  const before = pids.map((pid) => new Map(processTree(pid).map((p) => [p, cpuTicks([p])])));
  const readings = pids.map(() => []);
  const startedAt = Date.now();
  while (Date.now() - startedAt < windowMs) {
    await delay(readEveryMs);
    pids.forEach((pid, i) => {
      const tree = processTree(pid);
      const names = roles(tree);
      readings[i].push(tree.map((p, k) => ({ role: names[k], ...memoryKiB([p]) })));
    });
    await nudgeInput(suite.desktop);
  }
  const seconds = (Date.now() - startedAt) / 1000;
  return pids.map((pid, i) => {
    const tree = processTree(pid);
    const names = roles(tree);
    const percent = (ticks) => (ticks / ticksPerSecond / seconds) * 100;
    const each = tree.map((p) => percent(cpuTicks([p]) - (before[i].get(p) ?? 0)));
    const sum = (reading, field) => reading.reduce((a, r) => a + r[field], 0);
    const pssOf = (role) =>
      mean(
        readings[i].map((r) =>
          sum(
            r.filter((p) => p.role === role),
            'pss',
          ),
        ),
      );
    return {
      cpu: each.reduce((a, b) => a + b, 0),
      pss: mean(readings[i].map((r) => sum(r, 'pss'))),
      uss: mean(readings[i].map((r) => sum(r, 'uss'))),
      processes: names.map((name, k) => `${name} ${each[k].toFixed(2)} %`).join(', '),
      pssByRole: [...new Set(names)].map((role) => `${role} ${pssOf(role).toFixed(0)}`).join(', '),
      byRole: new Map(names.map((role, k) => [role, each[k]])),
      from: startedAt,
    };
  });
}

function line(label, m) {
  return (
    `${label.padEnd(10)} CPU ${m.cpu.toFixed(2).padStart(5)} %   PSS ${mib(m.pss)} MiB   USS ${mib(m.uss)} MiB   (${m.processes})\n` +
    `${''.padEnd(10)} PSS KiB by process: ${m.pssByRole}`
  );
}

/** The companion beside one floor: all processes, then each process by its role. */
function ratios(label, app, base, goals) {
  const each = [...app.byRole]
    .filter(([role]) => (base.byRole.get(role) ?? 0) > 0)
    .map(([role, cpu]) => `${role} ${(cpu / base.byRole.get(role)).toFixed(2)} x`)
    .join(', ');
  return `${label.padEnd(10)} CPU ${(app.cpu / base.cpu).toFixed(2)} x${goals.cpu}   PSS ${(app.pss / base.pss).toFixed(3)} x${goals.pss}   USS ${(app.uss / base.uss).toFixed(3)} x   (CPU ${each})`;
}

/**
 * Milliseconds from `since` until the program's window shows a drawn page: a window that is
 * still its background colour is refused by `screenshot`, so the first one it takes is drawn.
 */
async function drawnAfter(suite, pid, since, name) {
  const path = join(suite.artifacts, `${name}.png`);
  const deadline = Date.now() + drawnWithinMs;
  while (Date.now() < deadline) {
    const [id] = await visibleWindows(suite.desktop, pid);
    if (id) {
      const drawn = await screenshot(suite.desktop, id, path).then(
        () => true,
        () => false,
      );
      if (drawn) return Date.now() - since;
    }
    await delay(10);
  }
  throw new Error(`${name}: nothing drawn within ${drawnWithinMs} ms`);
}

/** A program started shown on a home of its own: milliseconds from its start to its first paint. */
async function firstPaint(suite, name, begin) {
  const startedAt = Date.now();
  const started = begin();
  try {
    return await drawnAfter(suite, started.pid, startedAt, name);
  } finally {
    await stop(started);
  }
}

function pushFigures(suite, since) {
  const pushes = companionPushes(suite, since);
  const bodies = pushes.map((e) => e.bodyBytes);
  console.log(
    `pushes     ${pushes.length} in the window; body ${mean(bodies).toFixed(0)} B mean, ${Math.max(...bodies)} B max (goal <= 256 B)`,
  );
  // HTTP/1.1 header bytes to the development backend say nothing about the hosted backend's
  // HTTP/2 with header compression; they are shown only to spot a header that grew.
  const largest = Object.entries(pushes.at(-1)?.headerSizes ?? {})
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4);
  console.log(
    `           largest headers of a push: ${largest.map(([k, v]) => `${k} ${v} B`).join(', ')}`,
  );
}

const suite = await openSuite({ settings: settingsFromEnv() });
try {
  const floor = startFloor(suite);
  const trafficFloor = floor ? startFloor(suite, { traffic: true }) : null;
  if (!floor) console.log(`no web view floor at ${floorSource}; the companion alone is measured`);
  const companion = await startHiddenSession(suite);

  const hiddenPids = floor ? [companion.pid, floor.pid, trafficFloor.pid] : [companion.pid];
  const [app, base, traffic] = await measure(hiddenPids, suite);
  console.log(
    `hidden: over ${windowMs / 1000} s after a ${settleMs / 1000} s settle, Xvfb; memory is the mean of ${windowMs / readEveryMs} readings`,
  );
  if (base) console.log(line('floor', base));
  if (traffic) console.log(line('traffic', traffic));
  console.log(line('companion', app));
  if (base) console.log(ratios('/ floor', app, base, { cpu: '', pss: ' (goal <= 1)' }));
  if (traffic) console.log(ratios('/ traffic', app, traffic, { cpu: ' (goal <= 1)', pss: '' }));
  pushFigures(suite, app.from);

  // The shown window beside the floor shown with the same traffic, the hidden floors gone.
  await stop(floor);
  await stop(trafficFloor);
  const shownFloorAt = Date.now();
  const shownFloor = floor ? startFloor(suite, { traffic: true, shown: true }) : null;
  const floorDrawn = shownFloor
    ? await drawnAfter(suite, shownFloor.pid, shownFloorAt, 'shown-floor')
    : null;
  const item = await waitFor('the tray item', () => trayItem(suite.desktop, companion.pid));
  const openedAt = Date.now();
  await clickTrayItem(suite.desktop, item, 'Open Korvane');
  const opened = await drawnAfter(suite, companion.pid, openedAt, 'opened');

  const shownPids = shownFloor ? [companion.pid, shownFloor.pid] : [companion.pid];
  const [shownApp, shownTraffic] = await measure(shownPids, suite);
  console.log(
    `shown: over the same window, the companion's window opened from the tray beside the traffic floor shown`,
  );
  if (shownTraffic) console.log(line('traffic', shownTraffic));
  console.log(line('companion', shownApp));
  if (shownTraffic) {
    console.log(
      ratios('/ traffic', shownApp, shownTraffic, { cpu: ' (goal <= 1)', pss: ' (goal <= 1)' }),
    );
  }

  // First paints one at a time, on homes of their own, after the session's window.
  await stop(shownFloor);
  const floorHome = await homeEnv(join(suite.root, 'floor-home'), suite.env);
  const companionHome = await homeEnv(join(suite.root, 'companion-home'), suite.env);
  const floorPaint = floor
    ? await firstPaint(suite, 'first-paint-floor', () =>
        startFloor({ ...suite, env: floorHome }, { shown: true }),
      )
    : null;
  const appPaint = await firstPaint(suite, 'first-paint-companion', () =>
    startCompanion({
      bin: suite.settings.app,
      env: companionHome,
      dir: suite.artifacts,
      name: 'first-paint-companion',
    }),
  );
  console.log(
    `drawing    first screen after "Open Korvane" ${opened} ms; first paint when started shown ${appPaint} ms` +
      (floor
        ? ` (the floor's ${floorPaint} ms; the traffic floor's, started beside the session, ${floorDrawn} ms)`
        : ''),
  );
} finally {
  await suite.close();
}
