// Prints what the companion costs in a session with its window hidden, beside the bare web
// view floor measured on the same desktop in the same run: CPU and PSS of the whole process
// tree (WebKit's helpers included) over 60 s after a 5 s settle, and the bytes of each push.
// Not a test: figures drift between machines, so nothing here passes or fails.
//
//   node tests/e2e/measure.js          (after the e2e preset is built; see scripts/test)
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';
import { openSuite, settingsFromEnv } from './lib/suite.js';
import { activate, nudgeInput } from './lib/desktop.js';
import { cpuTicks, processNames, processTree, pssKiB, startCompanion } from './lib/companion.js';
import { start, stop } from './lib/processes.js';
import { waitFor } from './lib/wait.js';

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

const floorSource = '/work/shared/bench/webview-floor/floor.c';
const settleMs = 5000;
const windowMs = 60000;
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

async function measure(pid, suite) {
  await delay(settleMs);
  const before = cpuTicks(processTree(pid));
  const startedAt = Date.now();
  const pss = [];
  while (Date.now() - startedAt < windowMs) {
    await delay(5000);
    pss.push(pssKiB(processTree(pid)));
    await nudgeInput(suite.desktop);
  }
  const tree = processTree(pid);
  const cpu = ((cpuTicks(tree) - before) / ticksPerSecond) / ((Date.now() - startedAt) / 1000) * 100;
  return { cpu, pssMiB: Math.max(...pss) / 1024, processes: processNames(tree).join(', '), from: startedAt };
}

function line(label, m) {
  return `${label.padEnd(10)} CPU ${m.cpu.toFixed(2).padStart(5)} %   PSS ${m.pssMiB.toFixed(1).padStart(6)} MiB   (${m.processes})`;
}

const suite = await openSuite({ settings: settingsFromEnv() });
try {
  let floor = null;
  if (existsSync(floorSource)) {
    const bin = join(suite.root, 'floor');
    execFileSync('gcc', ['-O2', floorSource, '-o', bin, ...execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/)]);
    const p = start(bin, ['--hidden'], { env: suite.env, logPath: join(suite.artifacts, 'floor.log') });
    floor = await measure(p.pid, suite);
    await stop(p);
  }

  const companion = startCompanion({ bin: suite.settings.app, env: suite.env, dir: suite.artifacts, args: ['--hidden'] });
  suite.closers.push(() => stop(companion));
  const code = await waitFor('a pending code', async () => (await suite.phone.codes())[0]?.code, { timeoutMs: 20000 });
  await suite.phone.approve(code);
  await waitFor('the link', () => suite.proxy.of('rpc:desktop_poll').some((e) => e.status === 200), { timeoutMs: 20000 });
  await activate(suite.desktop, suite.windows.work.id);
  await suite.phone.start('code', 5);
  await waitFor('the first push', () => suite.proxy.of('rpc:push_desktop_segments').length > 0, { timeoutMs: 20000 });
  const app = await measure(companion.pid, suite);
  const pushes = suite.proxy.of('rpc:push_desktop_segments', app.from);
  const bodies = pushes.map((e) => e.bodyBytes);
  const wire = pushes.map((e) => e.bodyBytes + e.headerBytes);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

  console.log(`over ${windowMs / 1000} s after a ${settleMs / 1000} s settle, window hidden, Xvfb`);
  if (floor) console.log(line('floor', floor));
  console.log(line('companion', app));
  if (floor) {
    console.log(`ratio      CPU ${(app.cpu / floor.cpu).toFixed(2)} x (goal <= 1)   PSS ${(app.pssMiB / floor.pssMiB).toFixed(3)} x (goal <= 1.05)`);
  }
  console.log(`pushes     ${pushes.length} in the window; body ${mean(bodies).toFixed(0)} B mean, ${Math.max(...bodies)} B max; ` +
    `with request line and headers ${mean(wire).toFixed(0)} B mean (goal < 1024 B)`);
} finally {
  await suite.close();
}
