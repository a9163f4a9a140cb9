// Prints what the companion costs in a session with its window hidden, beside the bare web
// view floor (../shared/bench/webview-floor) and the same floor with a session's unavoidable
// traffic (`--traffic`), both running hidden on the same desktop at the same time: CPU and
// memory of each whole process tree (WebKit's helpers included) over 60 s after a 5 s settle,
// the ratio to each floor, and the bytes of each push. Both trees are read in turns within the same
// window, because PSS moves whenever any other program maps the same libraries. Not a test:
// figures drift between machines, so nothing here passes or fails.
//
//   node bench/e2e/measure.js          (after the e2e preset is built; see scripts/test)
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';
import { openSuite, settingsFromEnv } from '../../tests/e2e/lib/suite.js';
import { nudgeInput } from '../../tests/support/desktop.js';
import { cpuTicks, memoryKiB, processNames, processTree } from '../../tests/support/proc-stats.js';
import { floorSource, startFloor, startHiddenSession } from '../../tests/e2e/lib/hidden-session.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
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
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);

/** Reads every tree in turns over the window; gives CPU % and mean PSS/USS per tree. */
async function measure(pids, suite) {
  await delay(settleMs);
  const before = pids.map((pid) => new Map(processTree(pid).map((p) => [p, cpuTicks([p])])));
  const readings = pids.map(() => []);
  const startedAt = Date.now();
  while (Date.now() - startedAt < windowMs) {
    await delay(readEveryMs);
    pids.forEach((pid, i) => readings[i].push(memoryKiB(processTree(pid))));
    await nudgeInput(suite.desktop);
  }
  const seconds = (Date.now() - startedAt) / 1000;
  return pids.map((pid, i) => {
    const tree = processTree(pid);
    const names = processNames(tree);
    const percent = (ticks) => (ticks / ticksPerSecond / seconds) * 100;
    const each = tree.map((p) => percent(cpuTicks([p]) - (before[i].get(p) ?? 0)));
    return {
      cpu: each.reduce((a, b) => a + b, 0),
      pss: mean(readings[i].map((r) => r.pss)),
      uss: mean(readings[i].map((r) => r.uss)),
      processes: tree.map((_, k) => `${names[k]} ${each[k].toFixed(2)} %`).join(', '),
      // By role: the tree's root is the UI process, whatever the program is called.
      byRole: new Map(tree.map((_, k) => [k === 0 ? 'UI process' : names[k], each[k]])),
      from: startedAt,
    };
  });
}

function line(label, m) {
  return `${label.padEnd(10)} CPU ${m.cpu.toFixed(2).padStart(5)} %   PSS ${mib(m.pss)} MiB   USS ${mib(m.uss)} MiB   (${m.processes})`;
}

/** The companion beside one floor: all processes, then each process by its role. */
function ratios(label, app, base, goals) {
  const each = [...app.byRole]
    .filter(([role]) => (base.byRole.get(role) ?? 0) > 0)
    .map(([role, cpu]) => `${role} ${(cpu / base.byRole.get(role)).toFixed(2)} x`)
    .join(', ');
  return `${label.padEnd(10)} CPU ${(app.cpu / base.cpu).toFixed(2)} x${goals.cpu}   PSS ${(app.pss / base.pss).toFixed(3)} x${goals.pss}   USS ${(app.uss / base.uss).toFixed(3)} x   (CPU ${each})`;
}

const suite = await openSuite({ settings: settingsFromEnv() });
try {
  const floor = startFloor(suite);
  const trafficFloor = floor ? startFloor(suite, { traffic: true }) : null;
  if (!floor) console.log(`no web view floor at ${floorSource}; the companion alone is measured`);
  const companion = await startHiddenSession(suite);

  const pids = floor ? [companion.pid, floor.pid, trafficFloor.pid] : [companion.pid];
  const [app, base, traffic] = await measure(pids, suite);
  // The traffic floor posts to the same backend, with no user's token.
  const pushes = suite.proxy
    .of('rpc:push_desktop_segments', app.from)
    .filter((e) => e.headerSizes?.authorization);
  const bodies = pushes.map((e) => e.bodyBytes);
  const wire = pushes.map((e) => e.bodyBytes + e.headerBytes);

  console.log(
    `over ${windowMs / 1000} s after a ${settleMs / 1000} s settle, windows hidden, Xvfb; memory is the mean of ${windowMs / readEveryMs} readings`,
  );
  if (base) console.log(line('floor', base));
  if (traffic) console.log(line('traffic', traffic));
  console.log(line('companion', app));
  if (base) console.log(ratios('/ floor', app, base, { cpu: '', pss: ' (goal <= 1.05)' }));
  if (traffic) {
    console.log(ratios('/ traffic', app, traffic, { cpu: ' (goal <= 1)', pss: '' }));
  }
  console.log(
    `pushes     ${pushes.length} in the window; body ${mean(bodies).toFixed(0)} B mean, ${Math.max(...bodies)} B max; ` +
      `with request line and headers ${mean(wire).toFixed(0)} B mean (goal < 1024 B)`,
  );
  const largest = Object.entries(pushes.at(-1)?.headerSizes ?? {})
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4);
  console.log(
    `           largest headers of a push: ${largest.map(([k, v]) => `${k} ${v} B`).join(', ')}`,
  );
} finally {
  await suite.close();
}
