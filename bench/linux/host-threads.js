// Where the companion's own UI process (not WebKit's helpers) spends its time in a session with
// the window hidden (or shown), thread by thread, beside the UI process of the bare web view floor
// running the same way on the same desktop at the same time. CPU comes from /proc/PID/task/TID/schedstat
// (nanoseconds, so a process at a tenth of a percent is read exactly, which the 10 ms ticks of
// /proc/PID/stat cannot do), wake-ups from the voluntary context switches of each thread.
// Not a test: figures drift between machines, so nothing here passes or fails.
//
// Uses the end-to-end suite's pieces (its desktop, backend, proxy and phone); the settings come
// from the same variables, for example for a private build:
//   KORVANE_APP=build/hostperf/bin/korvane KORVANE_DEVBACKEND=build/hostperf/bin/korvane-devbackend \
//   KORVANE_SCREEN_TEXT=build/hostperf/bin/e2e_screen_text KORVANE_SNI_WATCHER=build/hostperf/bin/sni_watcher \
//   KORVANE_BACKEND_URL=http://127.0.0.1:54377 KORVANE_UI_DIST=build/hostperf/ui-dist \
//   KORVANE_E2E_ARTIFACTS=build/hostperf/threads-artifacts node bench/linux/host-threads.js
// KORVANE_BENCH_SECONDS sets the window (60 by default). KORVANE_STRACE=1 also counts the
// companion's system calls over the window with strace -c -f (which slows it: read the CPU
// figures of a run without it). KORVANE_SHOWN=1 opens the companion's window from the tray
// ("Open Korvane") and puts the floor shown with a session's traffic beside it, the fair floor of
// the shown window.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { openSuite, settingsFromEnv } from '../../tests/e2e/lib/suite.js';
import { clickTrayItem, nudgeInput, trayItem } from '../../tests/support/desktop.js';
import { waitFor } from '../../tests/support/wait.js';
import {
  companionPushes,
  startFloor,
  startHiddenSession,
} from '../../tests/e2e/lib/hidden-session.js';

const settleMs = 5000;
const windowMs = Number(process.env.KORVANE_BENCH_SECONDS ?? 60) * 1000;
const nudgeEveryMs = 5000;
const traceCalls = process.env.KORVANE_STRACE === '1';
const shown = process.env.KORVANE_SHOWN === '1';

function readOr(path, fallback) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return fallback;
  }
}

/** Each thread of a process: name, CPU ns so far, voluntary and forced switches so far. */
function threads(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const dir = `/proc/${pid}/task/${tid}`;
    const sched = readOr(`${dir}/schedstat`, '0 0 0').trim().split(/\s+/).map(Number);
    const status = readOr(`${dir}/status`, '');
    const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    // Threads that never name themselves carry the program's name; the tid tells them apart.
    const comm = readOr(`${dir}/comm`, '?').trim();
    out.set(tid, {
      name: tid === String(pid) ? `${comm} (main)` : comm,
      tid,
      ns: sched[0],
      voluntary: field('voluntary_ctxt_switches'),
      forced: field('nonvoluntary_ctxt_switches'),
    });
  }
  return out;
}

/** Per-thread-name CPU % of one core and wake-ups per second between two readings. */
function difference(before, after, seconds) {
  const byName = new Map();
  for (const [tid, now] of after) {
    const then = before.get(tid) ?? { ns: 0, voluntary: 0, forced: 0 };
    const cpu = ((now.ns - then.ns) / 1e9 / seconds) * 100;
    // A busy unnamed thread gets a row of its own.
    const key = cpu >= 0.002 ? `${now.name} ${now.tid}` : now.name;
    const row = byName.get(key) ?? { name: key, count: 0, cpu: 0, wakeups: 0, forced: 0 };
    row.count += 1;
    row.cpu += cpu;
    row.wakeups += (now.voluntary - then.voluntary) / seconds;
    row.forced += (now.forced - then.forced) / seconds;
    byName.set(key, row);
  }
  const rows = [...byName.values()].sort((a, b) => b.cpu - a.cpu);
  const total = rows.reduce((t, r) => ({ cpu: t.cpu + r.cpu, wakeups: t.wakeups + r.wakeups }), {
    cpu: 0,
    wakeups: 0,
  });
  return { rows, total };
}

function print(label, { rows, total }) {
  console.log(
    `${label}: CPU ${total.cpu.toFixed(3)} % of one core, ${total.wakeups.toFixed(1)} wake-ups/s`,
  );
  for (const r of rows) {
    if (r.cpu < 0.0005 && r.wakeups < 0.05) continue;
    const name = r.count > 1 ? `${r.name} (×${r.count})` : r.name;
    console.log(
      `  ${name.padEnd(22)} ${r.cpu.toFixed(4).padStart(7)} %  ${r.wakeups.toFixed(2).padStart(6)} wake-ups/s  ${r.forced.toFixed(2).padStart(5)} forced/s`,
    );
  }
}

const suite = await openSuite({ settings: settingsFromEnv() });
try {
  const floor = shown ? startFloor(suite, { traffic: true, shown: true }) : startFloor(suite);
  const companion = await startHiddenSession(suite);
  if (shown) {
    const item = await waitFor('the tray item', () => trayItem(suite.desktop, companion.pid));
    await clickTrayItem(suite.desktop, item, 'Open Korvane');
  }
  await delay(settleMs);

  let tracer = null;
  let traced = '';
  if (traceCalls) {
    tracer = spawn('strace', ['-c', '-f', '-p', String(companion.pid)], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    tracer.stderr.on('data', (chunk) => {
      traced += chunk;
    });
    await delay(500);
  }
  const pids = floor ? [companion.pid, floor.pid] : [companion.pid];
  const before = pids.map(threads);
  const startedAt = Date.now();
  while (Date.now() - startedAt < windowMs) {
    await delay(Math.min(nudgeEveryMs, windowMs - (Date.now() - startedAt)));
    await nudgeInput(suite.desktop);
  }
  const seconds = (Date.now() - startedAt) / 1000;
  const after = pids.map(threads);
  if (tracer) {
    tracer.kill('SIGINT');
    await new Promise((resolve) => tracer.on('exit', resolve));
  }

  console.log(
    `UI processes over ${seconds.toFixed(1)} s after a ${settleMs / 1000} s settle, ${shown ? 'companion shown beside the traffic floor shown' : 'windows hidden'}, session running, Xvfb`,
  );
  if (floor) print('floor', difference(before[1], after[1], seconds));
  print('companion', difference(before[0], after[0], seconds));
  const pushes = companionPushes(suite, startedAt).length;
  console.log(`pushes in the window: ${pushes}`);
  if (tracer) console.log(`system calls of the companion's UI process (strace -c -f):\n${traced}`);
  // KORVANE_HOLD=SECONDS keeps the session up afterwards, to look at the process by hand.
  const holdSeconds = Number(process.env.KORVANE_HOLD ?? 0);
  if (holdSeconds > 0) {
    console.log(
      `holding for ${holdSeconds} s: companion ${companion.pid}${floor ? `, floor ${floor.pid}` : ''}`,
    );
    await delay(holdSeconds * 1000);
  }
} finally {
  await suite.close();
}
