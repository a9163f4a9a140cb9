// What the display tests share: starting the shell programs in a fresh home, reading their
// command trace, and asking the X server, openbox and the session bus about them. Runs inside
// with-desktop.sh, which provides DISPLAY, the session bus and KORVANE_SNI_LOG.

import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const bin = process.env.KORVANE_BIN;
export const artifacts = process.env.KORVANE_ARTIFACTS ?? join(tmpdir(), 'korvane-artifacts');

/** @param {number} ms */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A home folder of its own, so web data and autostart entries start empty. */
export function freshHome() {
  return mkdtempSync(join(tmpdir(), 'korvane-home-'));
}

/**
 * Starts one of the programs in build/<preset>/bin with its XDG folders under `home`.
 * @param {string} program e.g. "korvane" or "korvane_probe_fixture"
 * @param {{args?: string[], home?: string}} [options]
 */
export function launch(program, { args = [], home = freshHome() } = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const child = spawn(join(bin, program), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = new Set();
  let partial = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    const complete = partial.split('\n');
    partial = complete.pop();
    for (const line of complete) {
      lines.push({ at: Date.now(), line });
      for (const waiter of waiters) waiter();
    }
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });

  return {
    child,
    home,
    lines,
    exited,
    stderr: () => stderr,
    /** The trace lines seen so far that match. */
    matching: (pattern) => lines.filter(({ line }) => pattern.test(line)),
    /**
     * Waits for `count` trace lines that match; rejects after `ms`.
     * @returns {Promise<Array<{at: number, line: string}>>}
     */
    waitFor(pattern, { count = 1, ms = 20000 } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = lines.filter(({ line }) => pattern.test(line));
          if (found.length < count) return false;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(found);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no ${count}× ${pattern} within ${ms} ms; stdout:\n` +
            lines.map(({ line }) => line).join('\n') + `\nstderr:\n${stderr.slice(-3000)}`));
        }, ms);
        if (!check()) waiters.add(check);
      });
    },
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

/** The app's document messages ("dev_log" reports) with the time they reached the host. */
export function reports(program, prefix) {
  const pattern = new RegExp(`"cmd":"dev_log","args":\\{"message":"${prefix}`);
  return program.matching(pattern).map(({ at, line }) => ({
    at,
    message: JSON.parse(line.slice(line.indexOf(' {') + 1, line.lastIndexOf(' -> '))).args.message,
  }));
}

/** Ids of the windows of pid that are mapped (GTK's hidden leader window is not). */
export async function visibleWindows(pid) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool fails when nothing matches
  }
}

export async function activeWindow() {
  try {
    return (await run('xdotool', ['getactivewindow'])).stdout.trim();
  } catch {
    return null;
  }
}

export async function windowGeometry(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  return Object.fromEntries(stdout.split('\n').filter(Boolean).map((l) => l.split('=')));
}

/** Asks a window to close, as the title bar's close button does. */
export function requestClose(id) {
  return run(join(bin, 'x11_tool'), ['close', id]);
}

export async function screenshot(name) {
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, `${name}.png`);
  await run(join(bin, 'x11_tool'), ['screenshot', file]);
  return file;
}

/** Polls `probe` until it answers something truthy; rejects after `ms`. */
export async function eventually(probe, { ms = 10000, every = 100, what = 'condition' } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} not met within ${ms} ms`);
    await sleep(every);
  }
}

function gdbus(...args) {
  return run('gdbus', ['call', '--session', ...args]).then(({ stdout }) => stdout.trim());
}

/**
 * The StatusNotifier item that process pid registered with the test watcher, or null.
 * @returns {Promise<{sender: string, path: string}|null>}
 */
export async function trayItemOf(pid) {
  const log = readFileSync(process.env.KORVANE_SNI_LOG, 'utf8');
  for (const line of log.split('\n')) {
    const [word, sender, path] = line.split(' ');
    if (word !== 'registered') continue;
    const owner = await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', sender).catch(() => '');
    if (owner === `(uint32 ${pid},)`) return { sender, path };
  }
  return null;
}

export function itemProperties({ sender, path }) {
  return gdbus('-d', sender, '-o', path, '-m', 'org.freedesktop.DBus.Properties.GetAll',
    'org.kde.StatusNotifierItem');
}

async function menuPath(item) {
  const properties = await itemProperties(item);
  return /'Menu': <objectpath '([^']+)'>/.exec(properties)[1];
}

/** The tray menu's top-level items as [{id, label}], in order. */
export async function menuItems(item) {
  const layout = await gdbus('-d', item.sender, '-o', await menuPath(item), '-m',
    'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map(([, id, props]) => ({
    id: Number(id),
    label: /'label': <'([^']*)'>/.exec(props)?.[1] ?? null,
    props,
  }));
}

/** Clicks a tray menu item by its label, as a panel does. */
export async function clickMenu(item, label) {
  const found = (await menuItems(item)).find((entry) => entry.label === label);
  if (!found) throw new Error(`no menu item ${label}`);
  await gdbus('-d', item.sender, '-o', await menuPath(item), '-m', 'com.canonical.dbusmenu.Event',
    '--', String(found.id), 'clicked', '<int32 0>', '0');
}

/** Intervals in ms between successive report times. */
export function intervals(times) {
  return times.slice(1).map((t, i) => t - times[i]);
}
