// Measures the companion beside the web view floor and its Linux sampling pass beside the X11
// pass floor, in one X session, and prints both columns and the ratios. Run it inside
// tests/support/with-desktop.js with KORVANE_BIN naming an optimised build's bin folder (see
// run-bench.sh). The floors' sources are ../shared/bench beside the repository (KORVANE_SHARED
// names another shared folder, KORVANE_FLOORS another bench folder).
//
// Web view: over SECONDS (default 60) after a 5 s settle, the CPU time (utime + stime of
// /proc/PID/stat) and the PSS (Pss of /proc/PID/smaps_rollup) of each program's whole process
// tree (its UI process and WebKit's web and network processes), once shown (the companion on its
// link screen) and once hidden (the companion sampling once a second).
// Sampling pass: CPU µs per call in a tight loop, median of five runs each.
//
// KORVANE_BENCH_MODES ("shown hidden" by default) picks the modes; KORVANE_BENCH_PASS=0 leaves
// the sampling pass out; KORVANE_BASELINE_BIN names bin folders of other builds (separated by
// ":") whose korvane_probe_ui runs beside the others, each in a column named after its folder
// (a folder named "bin" after the one above it), for before/after figures of one run.

import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { cpuTicks, pssKiB, processTree } from '../../tests/support/proc-stats.js';
import { sharedDir } from '../../tests/support/shared-folder.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const seconds = Number(process.env.KORVANE_BENCH_SECONDS ?? 60);
const floors = process.env.KORVANE_FLOORS ?? join(sharedDir, 'bench');
const bin = process.env.KORVANE_BIN;
const baselineBins = (process.env.KORVANE_BASELINE_BIN ?? '').split(':').filter(Boolean);
const columnOf = (folder) => {
  const parts = folder.split('/').filter(Boolean);
  const last = parts.at(-1) === 'bin' && parts.length > 1 ? parts.at(-2) : parts.at(-1);
  return last.slice(0, 10);
};
const modes = (process.env.KORVANE_BENCH_MODES ?? 'shown hidden').split(/\s+/).filter(Boolean);
const measureThePass = process.env.KORVANE_BENCH_PASS !== '0';
const scratch = mkdtempSync(join(tmpdir(), 'korvane-bench-'));
const ticksPerSecond = 100; // getconf CLK_TCK on Linux

async function buildFloors() {
  if (!existsSync(join(floors, 'webview-floor', 'floor.c'))) {
    throw new Error(
      `no floors in ${floors}: set KORVANE_SHARED (or KORVANE_FLOORS) to the shared folder`,
    );
  }
  const cflags = (await run('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'])).stdout;
  await run('sh', [
    '-c',
    `gcc -O2 "${floors}/webview-floor/floor.c" -o "${scratch}/floor" ${cflags}`,
  ]);
  await run('gcc', [
    '-O2',
    '-o',
    join(scratch, 'x11floor'),
    join(floors, 'x11-pass-floor/floor.c'),
    '-lX11',
    '-lXss',
  ]);
}

function start(program, args, home) {
  mkdirSync(home, { recursive: true });
  const child = spawn(program, args, {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
  });
  child.output = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    child.output += chunk;
  });
  return child;
}

async function measureWebViews(mode) {
  const hidden = mode === 'hidden';
  const floor = start(
    join(scratch, 'floor'),
    hidden ? ['--hidden'] : [],
    join(scratch, `floor-${mode}`),
  );
  const companion = start(
    join(bin, 'korvane_probe_ui'),
    hidden ? ['--hidden', '--probe-start-tracking'] : [],
    join(scratch, `companion-${mode}`),
  );
  // The same shell around the floor's own page: the shell's share of the difference.
  const shell = start(
    join(bin, 'korvane_probe_floorpage'),
    hidden ? ['--hidden', '--probe-start-tracking'] : [],
    join(scratch, `shell-${mode}`),
  );
  const programs = { floor, companion, shell };
  for (const folder of baselineBins) {
    const name = columnOf(folder);
    if (Object.hasOwn(programs, name)) throw new Error(`two columns named ${name}`);
    programs[name] = start(
      join(folder, 'korvane_probe_ui'),
      hidden ? ['--hidden', '--probe-start-tracking'] : [],
      join(scratch, `${name}-${mode}`),
    );
  }
  await sleep(5000);
  const before = {};
  before.parts = {};
  for (const [name, child] of Object.entries(programs)) {
    const pids = processTree(child.pid);
    before[name] = cpuTicks(pids);
    for (const pid of pids) before.parts[pid] = cpuTicks([pid]);
  }
  const pss = Object.fromEntries(Object.keys(programs).map((name) => [name, []]));
  for (let second = 0; second < seconds; second += 10) {
    await sleep(Math.min(10, seconds - second) * 1000);
    for (const [name, child] of Object.entries(programs))
      pss[name].push(pssKiB(processTree(child.pid)));
  }
  const result = {};
  for (const [name, child] of Object.entries(programs)) {
    if (name === 'floor') continue;
    if (hidden && !/"cmd":"start_tracking".* -> ok null/.test(child.output)) {
      throw new Error('the companion did not switch sampling on');
    }
  }
  for (const [name, child] of Object.entries(programs)) {
    const pids = processTree(child.pid);
    const cpu = (cpuTicks(pids) - before[name]) / ticksPerSecond;
    const meanPss = pss[name].reduce((a, b) => a + b, 0) / pss[name].length;
    const parts = pids.map((pid) => {
      try {
        const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        return `${comm} ${((100 * (cpuTicks([pid]) - (before.parts[pid] ?? 0))) / ticksPerSecond / seconds).toFixed(2)}% ${(pssKiB([pid]) / 1024).toFixed(0)}MB`;
      } catch {
        return `${pid} gone`;
      }
    });
    result[name] = {
      processes: pids.length,
      cpuPercent: (100 * cpu) / seconds,
      pssMb: meanPss / 1024,
      parts,
    };
    child.kill();
  }
  return result;
}

async function measurePass() {
  const terminal = spawn('xterm', ['-T', 'bench'], { stdio: 'ignore' });
  await sleep(1500);
  const { stdout: id } = await run('xdotool', [
    'search',
    '--sync',
    '--onlyvisible',
    '--pid',
    String(terminal.pid),
  ]);
  await run('xdotool', ['windowactivate', '--sync', id.split('\n')[0]]);
  const floorRuns = [];
  const passRuns = [];
  for (let i = 0; i < 5; i++) {
    const floor = (await run(join(scratch, 'x11floor'), ['bench', '2000'])).stdout;
    floorRuns.push(Number(/cpu_us=([\d.]+)/.exec(floor)[1]));
    const pass = (await run(join(bin, 'x11_tool'), ['bench', '2000'])).stdout;
    passRuns.push(Number(/cpu_us_per_call ([\d.]+)/.exec(pass)[1]));
  }
  terminal.kill();
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { floor: median(floorRuns), pass: median(passRuns), floorRuns, passRuns };
}

await buildFloors();
console.log(
  `web view over ${seconds} s after a 5 s settle (process tree: CPU % of one core, mean PSS)`,
);
console.log(
  "companion: the built UI; shell: the companion's shell around the floor's page" +
    baselineBins.map((folder) => `; ${columnOf(folder)}: the UI of ${folder}`).join(''),
);
console.log('mode    program    procs  cpu%    pss MB   ratio to floor (cpu, pss)');
for (const mode of modes) {
  const r = await measureWebViews(mode);
  for (const name of Object.keys(r)) {
    const row = r[name];
    const ratio =
      name !== 'floor'
        ? `${(row.cpuPercent / r.floor.cpuPercent).toFixed(2)}, ${(row.pssMb / r.floor.pssMb).toFixed(3)}`
        : '';
    console.log(
      `${mode.padEnd(7)} ${name.padEnd(10)} ${String(row.processes).padEnd(6)} ` +
        `${row.cpuPercent.toFixed(2).padEnd(7)} ${row.pssMb.toFixed(1).padEnd(8)} ${ratio.padEnd(12)} ` +
        `(${row.parts.join('; ')})`,
    );
  }
}
if (measureThePass) {
  const pass = await measurePass();
  console.log(
    `Linux pass: ${pass.pass.toFixed(1)} µs CPU per call, floor ${pass.floor.toFixed(1)} µs, ` +
      `ratio ${(pass.pass / pass.floor).toFixed(2)} (runs: pass ${pass.passRuns.join(' ')}; ` +
      `floor ${pass.floorRuns.join(' ')})`,
  );
}
