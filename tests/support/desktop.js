// A private desktop for tests and figure scripts: Xvfb, openbox, a session bus (with the
// accessibility bus that it starts on demand, unless switched off, and never a keyring daemon)
// and a StatusNotifier watcher, plus the X and D-Bus look-ups tests make: which window is
// active, the tray item and its menu, the text on the companion's screen, screenshots. The
// end-to-end suite starts a desktop itself; the Linux display tests and the benchmarks run
// inside one that with-desktop.js starts.
import { join, resolve } from 'node:path';
import { mkdir, writeFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { start, stop, run, waitForOutput } from './processes.js';
import { waitFor } from './wait.js';
import { decodeXwd, encodePng } from './png.js';

const execFileAsync = promisify(execFile);

/**
 * @typedef {object} Desktop
 * @property {NodeJS.ProcessEnv} env DISPLAY and DBUS_SESSION_BUS_ADDRESS for programs on it
 * @property {(command: string, args: string[]) => Promise<string>} x runs an X or D-Bus client
 * @property {() => Promise<void>} close
 */

/**
 * Starts the desktop. `dir` takes the logs; `baseEnv` is the environment programs on it get
 * (a private HOME and XDG_* for the suite). `watcher` is the StatusNotifier watcher program
 * (tests/platform/linux/sni_watcher.cpp), left out when none is wanted. Without
 * `accessibility` GTK programs do not join the accessibility bus, which only slows every start.
 * @param {{ dir: string, baseEnv: NodeJS.ProcessEnv, watcher?: string, accessibility?: boolean }} options
 * @returns {Promise<Desktop>}
 */
export async function startDesktop({ dir, baseEnv, watcher, accessibility = true }) {
  const started = [];
  const close = async () => {
    for (const p of started.reverse()) await stop(p, { graceMs: 2000 });
  };
  try {
    const xvfb = start(
      'Xvfb',
      ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      {
        env: baseEnv,
        logPath: join(dir, 'xvfb.log'),
      },
    );
    started.push(xvfb);
    const [, display] = await waitForOutput(xvfb, /^(\d+)$/m, 'Xvfb to report its display');
    const env = { ...baseEnv, DISPLAY: `:${display}` };
    if (!accessibility) env.NO_AT_BRIDGE = '1';

    const bus = start(
      'dbus-daemon',
      ['--config-file', await busConfig(dir), '--nofork', '--print-address=1'],
      {
        env,
        logPath: join(dir, 'dbus.log'),
      },
    );
    started.push(bus);
    const [, address] = await waitForOutput(bus, /^(unix:\S+)$/m, 'the session bus address');
    env.DBUS_SESSION_BUS_ADDRESS = address;

    started.push(start('openbox', ['--sm-disable'], { env, logPath: join(dir, 'openbox.log') }));
    const x = (command, args) => run(command, args, { env });
    await waitFor('openbox to manage the screen', async () =>
      (await x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('window id'),
    );

    if (watcher) {
      started.push(start(watcher, [], { env, logPath: join(dir, 'watcher.log') }));
      await waitFor('the StatusNotifier watcher on the bus', async () =>
        (await busNames(x)).includes('org.kde.StatusNotifierWatcher'),
      );
    }
    return { env, x, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * The desktop a program already runs in (inside with-desktop.js): its own environment's.
 * @param {NodeJS.ProcessEnv} [env]
 * @returns {Desktop}
 */
export function desktopFromEnv(env = process.env) {
  if (!env.DISPLAY || !env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error(
      'no desktop: DISPLAY and DBUS_SESSION_BUS_ADDRESS must be set (run inside tests/support/with-desktop.js)',
    );
  }
  return { env, x: (command, args) => run(command, args, { env }), close: async () => {} };
}

/**
 * The session bus's configuration: the system's, except that a keyring daemon installed on the
 * machine is never started on demand. Its first write would put up a password prompt that no
 * one answers; a test that wants a credential store starts one itself (tests/e2e/lib/keyring.js).
 * @param {string} dir @returns {Promise<string>} the file's path
 */
async function busConfig(dir) {
  // Absolute, because the daemon reads a relative folder from the configuration file's own
  // folder, where it does not exist: the masks would then be missed without a word, the
  // machine's keyring started on the companion's first read, and its prompt hold the sign-in.
  const masked = resolve(dir, 'bus-services');
  await mkdir(masked, { recursive: true });
  for (const name of ['org.freedesktop.secrets', 'org.gnome.keyring']) {
    await writeFile(
      join(masked, `${name}.service`),
      `[D-BUS Service]\nName=${name}\nExec=/bin/false\n`,
    );
  }
  const path = join(dir, 'session-bus.conf');
  // Service folders are searched in order, the first file for a name wins.
  await writeFile(
    path,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <servicedir>${masked}</servicedir>
  <include>/usr/share/dbus-1/session.conf</include>
</busconfig>
`,
  );
  return path;
}

/** @param {Desktop['x']} x @returns {Promise<string[]>} */
export async function busNames(x) {
  const out = await x('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.freedesktop.DBus',
    '--object-path',
    '/org/freedesktop/DBus',
    '--method',
    'org.freedesktop.DBus.ListNames',
  ]);
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

/**
 * The visible top-level windows of a process, as X window ids (decimal text).
 * @param {Desktop} desktop @param {number} pid
 */
export async function visibleWindows(desktop, pid) {
  try {
    const out = await desktop.x('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

/** The X window id of the visible window with exactly this title, or null. */
export async function windowByTitle(desktop, title) {
  try {
    const out = await desktop.x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return out.split('\n').find(Boolean) ?? null;
  } catch {
    return null;
  }
}

/** The active window's id (decimal text), or null when none is active. */
export async function activeWindow(desktop) {
  try {
    return (await desktop.x('xdotool', ['getactivewindow'])).trim() || null;
  } catch {
    return null;
  }
}

/** Makes a window active and waits until the window manager reports it so. */
export async function activate(desktop, windowId) {
  await desktop.x('xdotool', ['windowactivate', '--sync', windowId]);
  await waitFor(
    `window ${windowId} to be active`,
    async () => (await activeWindow(desktop)) === windowId,
  );
}

/**
 * Real input as far as the idle counter is concerned: the companion reads the X server's
 * time since the last input, which XTest events reset.
 */
export async function nudgeInput(desktop) {
  await desktop.x('xdotool', ['mousemove_relative', '--', '1', '0']);
  await desktop.x('xdotool', ['mousemove_relative', '--', '-1', '0']);
}

/**
 * The StatusNotifier item a process has registered with the watcher: its bus name, object
 * path, menu path, a few properties and all of them as gdbus prints them, or null.
 * @param {Desktop} desktop @param {number} pid
 * @returns {Promise<{ name: string, path: string, menu: string | null, title: string | null,
 *   status: string | null, properties: string } | null>}
 */
export async function trayItem(desktop, pid) {
  const registered = await desktop.x('gdbus', [
    'call',
    '--session',
    '--dest',
    'org.kde.StatusNotifierWatcher',
    '--object-path',
    '/StatusNotifierWatcher',
    '--method',
    'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems',
  ]);
  for (const [, name, path] of registered.matchAll(/'([^'/]+)(\/[^']*)'/g)) {
    let owner;
    try {
      owner = await desktop.x('gdbus', [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID',
        name,
      ]);
    } catch {
      continue; // an item of a program that has ended
    }
    if (!owner.includes(`(uint32 ${pid},)`)) continue;
    const props = await desktop.x('gdbus', [
      'call',
      '--session',
      '--dest',
      name,
      '--object-path',
      path,
      '--method',
      'org.freedesktop.DBus.Properties.GetAll',
      'org.kde.StatusNotifierItem',
    ]);
    const menu = props.match(/'Menu': <objectpath '([^']+)'>/)?.[1] ?? null;
    const title = props.match(/'Title': <'([^']*)'>/)?.[1] ?? null;
    const status = props.match(/'Status': <'([^']*)'>/)?.[1] ?? null;
    const icon = props.match(/'IconName': <'([^']*)'>/)?.[1] ?? null;
    return { name, path, menu, title, status, icon, properties: props };
  }
  return null;
}

/**
 * The tray menu's items that the user sees, in order: id, label exactly as the menu gives it
 * (null for an item without one) and all its properties as gdbus prints them. An item the menu
 * holds hidden (the keyring's unlock item while nothing is locked) is left out.
 * @returns {Promise<{ id: number, label: string | null, props: string }[]>}
 */
export async function trayMenu(desktop, item) {
  const layout = await desktop.x('gdbus', [
    'call',
    '--session',
    '--dest',
    item.name,
    '--object-path',
    item.menu,
    '--method',
    'com.canonical.dbusmenu.GetLayout',
    '--',
    '0',
    '-1',
    '[]',
  ]);
  return [...layout.matchAll(/<\((\d+), \{([^}]*)\}/g)]
    .filter(([, , props]) => !/'visible': <false>/.test(props))
    .map(([, id, props]) => ({
      id: Number(id),
      label: /'label': <'([^']*)'>/.exec(props)?.[1] ?? null,
      props,
    }));
}

/** Clicks a tray menu item by its label. */
export async function clickTrayItem(desktop, item, label) {
  const entry = (await trayMenu(desktop, item)).find((i) => i.label === label);
  if (!entry) throw new Error(`no tray menu item "${label}"`);
  await desktop.x('gdbus', [
    'call',
    '--session',
    '--dest',
    item.name,
    '--object-path',
    item.menu,
    '--method',
    'com.canonical.dbusmenu.Event',
    '--',
    String(entry.id),
    'clicked',
    '<int32 0>',
    '0',
  ]);
}

/**
 * The text on an application's visible windows, one accessible name or text run a line.
 * @param {Desktop} desktop @param {string} screenText the reader program @param {string} app
 */
export async function screenTextOf(desktop, screenText, app) {
  try {
    const { stdout } = await execFileAsync(screenText, [app], { env: desktop.env, timeout: 15000 });
    return stdout;
  } catch (error) {
    if (error.code === 2) return ''; // not on the accessibility bus (yet)
    throw error;
  }
}

/**
 * The controls one application shows, read through the accessibility bus: role, name, and
 * whether each has the keyboard focus and is checked. Empty when it is not on the bus.
 * @returns {Promise<{ role: string, name: string, focused: boolean, checked: boolean }[]>}
 */
export async function controlsOf(desktop, screenText, app) {
  let stdout;
  try {
    ({ stdout } = await execFileAsync(screenText, ['--controls', app], {
      env: desktop.env,
      timeout: 15000,
    }));
  } catch (error) {
    if (error.code === 2) return [];
    throw error;
  }
  return stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [role, name, focused, checked] = line.split('\t');
      return { role, name, focused: focused === 'focused', checked: checked === 'checked' };
    });
}

/** Presses one key (xdotool's name for it) in the window that has the focus. */
export async function pressKey(desktop, key) {
  await desktop.x('xdotool', ['key', key]);
}

/**
 * Saves a PNG of one window (or the whole screen without an id) and gives its path.
 * @param {Desktop} desktop @param {string | null} windowId @param {string} path
 */
export async function screenshot(desktop, windowId, path) {
  const args = windowId ? ['-silent', '-id', windowId] : ['-silent', '-root'];
  const { stdout } = await execFileAsync('xwd', args, {
    env: desktop.env,
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  const { width, height, rgb } = decodeXwd(stdout);
  // A blank window (a page that never drew) is a failure, not a screenshot.
  const colours = new Set();
  for (let i = 0; i < rgb.length && colours.size < 16; i += 3 * 31)
    colours.add(rgb.readUIntBE(i, 3));
  if (colours.size < 4) throw new Error(`the screenshot for ${path} is nearly one colour`);
  await writeFile(path, encodePng(width, height, rgb));
  return path;
}
