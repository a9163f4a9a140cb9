// Start-up cost and CPU per sampling pass of the KWin and GNOME Shell routes (through
// wayland_tool bench), or of the X11 pass (x11_tool bench). Prints, never checks. Runs inside
// with-wayland-desktop.sh (kwin, gnome) or tests/support/with-desktop.js (x11); see
// wayland-figures.sh.
//   node wayland-figures.js kwin|gnome|x11

import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const bin = process.env.KORVANE_BIN;
const family = process.argv[2];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function window() {
  if (family === 'x11') {
    const child = spawn('xterm', ['-T', 'figures'], { stdio: 'ignore' });
    await sleep(1500);
    const { stdout } = await run('xdotool', [
      'search',
      '--sync',
      '--onlyvisible',
      '--pid',
      String(child.pid),
    ]);
    await run('xdotool', ['windowactivate', '--sync', stdout.split('\n')[0]]);
    return child;
  }
  const child = spawn(join(bin, 'wl_window'), ['org.example.Notes', 'figures'], {
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  await sleep(1500);
  if (family === 'gnome') {
    await run('gdbus', [
      'call',
      '--session',
      '--dest',
      'org.gnome.Shell',
      '--object-path',
      '/app/korvane/ShellFocus',
      '--method',
      'app.korvane.ShellFocusTest1.Activate',
      String(child.pid),
    ]);
  }
  return child;
}

const routes = { kwin: ['plasma', 'kwin-script'], gnome: ['gnome'], x11: ['x11'] }[family];
const child = await window();
try {
  for (const route of routes) {
    const runs = [];
    for (let i = 0; i < 5; i += 1) {
      const { stdout } =
        route === 'x11'
          ? await run(join(bin, 'x11_tool'), ['bench', '2000'])
          : await run(join(bin, 'wayland_tool'), ['bench', route, '2000']);
      const field = (name) => Number(new RegExp(`${name} ([\\d.]+)`).exec(stdout)[1]);
      runs.push({
        startupWall: field('startup_wall_ms'),
        startupCpu: field('startup_cpu_ms'),
        pass: field('cpu_us_per_call'),
      });
    }
    const pick = (key) => median(runs.map((r) => r[key]));
    console.log(
      `figures ${route.padEnd(12)} start-up ${pick('startupWall').toFixed(1)} ms wall, ` +
        `${pick('startupCpu').toFixed(1)} ms CPU; pass ${pick('pass').toFixed(2)} µs CPU ` +
        `(runs: ${runs.map((r) => r.pass.toFixed(2)).join(' ')})`,
    );
  }
} finally {
  child.kill();
}
