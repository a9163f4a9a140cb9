// A credential store for the companion: a keyring daemon on the desktop's session bus, its
// login keyring unlocked with a test password, and what the store and the web view's storage
// hold of the companion's sign-in.
import { join } from 'node:path';
import { mkdtemp, readdir, readFile, copyFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { start, run } from '../../support/processes.js';
import { busNames } from '../../support/desktop.js';
import { waitFor } from '../../support/wait.js';

const kPassword = 'korvane-test-password';

/**
 * Starts the daemon with its keyrings under `dataHome` (a user's XDG_DATA_HOME) and waits until
 * it owns the Secret Service's name; `locked` leaves the login keyring locked.
 * @param {{ desktop: import('../../support/desktop.js').Desktop, dir: string, dataHome: string,
 *   locked?: boolean }} options
 */
export async function startKeyring({ desktop, dir, dataHome, locked = false }) {
  const env = { ...desktop.env, XDG_DATA_HOME: dataHome };
  // --unlock reads the password from stdin up to its end. Without it the login keyring stays
  // locked, as after a login that did not unlock it (an automatic login, say).
  const daemon = start(
    'sh',
    [
      '-c',
      locked
        ? 'exec gnome-keyring-daemon --foreground --components=secrets'
        : 'printf %s "$0" | exec gnome-keyring-daemon --foreground --unlock --components=secrets',
      kPassword,
    ],
    {
      env,
      logPath: join(dir, 'keyring.log'),
    },
  );
  await waitFor('the keyring daemon on the session bus', async () =>
    (await busNames(desktop.x)).includes('org.freedesktop.secrets'),
  );
  return daemon;
}

// Unlocks the login keyring with its password, as the user typing it would, through the
// daemon's own interface for that; the Secret Service session it needs lives on one connection.
const kUnlock = `
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
def call(path, iface, method, args, reply):
    return bus.call_sync('org.freedesktop.secrets', path, iface, method, args,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1, None)
_, session = call('/org/freedesktop/secrets', 'org.freedesktop.Secret.Service', 'OpenSession',
                  GLib.Variant('(sv)', ('plain', GLib.Variant('s', ''))), '(vo)').unpack()
secret = (session, b'', sys.argv[1].encode(), 'text/plain')
call('/org/freedesktop/secrets', 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface',
     'UnlockWithMasterPassword',
     GLib.Variant('(o(oayays))', ('/org/freedesktop/secrets/collection/login', secret)), '()')
`;

/** @param {NodeJS.ProcessEnv} env the desktop's */
export async function unlockKeyring(env) {
  await run('/usr/bin/python3', ['-c', kUnlock, kPassword], { env });
}

/**
 * The sign-in the companion keeps in the store, as its text, or null when there is none.
 * @param {NodeJS.ProcessEnv} env
 */
export async function storedSignIn(env) {
  try {
    const text = await run(
      'secret-tool',
      ['lookup', 'app', 'app.korvane.desktop', 'entry', 'korvane-desktop-auth'],
      { env },
    );
    return text === '' ? null : text;
  } catch {
    return null; // secret-tool fails when nothing matches
  }
}

// Reads one key of a WebKit local storage database (values are UTF-16 text).
const kReadItem = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
row = db.execute('SELECT value FROM ItemTable WHERE key = ?', (sys.argv[2],)).fetchone()
value = row and row[0]
sys.stdout.write('\\0' if value is None else value.decode('utf-16-le') if isinstance(value, bytes) else value)
`;

/**
 * The value the web view's local storage holds under `key`, or null. Read from a copy of the
 * database files, so the companion's own are never touched; call it while the companion is
 * not running.
 * @param {string} dataDir the companion's data folder ($XDG_DATA_HOME/korvane)
 * @param {string} key
 */
export async function localStorageItem(dataDir, key) {
  const folder = join(dataDir, 'localstorage');
  const names = await readdir(folder).catch(() => []);
  const database = names.find((n) => n.endsWith('.localstorage'));
  if (!database) return null;
  const copy = await mkdtemp(join(tmpdir(), 'korvane-storage-'));
  try {
    for (const name of names.filter((n) => n.startsWith(database))) {
      // The write-ahead files come and go while the web view opens and closes the database.
      await copyFile(join(folder, name), join(copy, name)).catch((error) => {
        if (error.code !== 'ENOENT') throw error;
      });
    }
    const value = await run('python3', ['-c', kReadItem, join(copy, database), key]);
    return value === '\0' ? null : value;
  } finally {
    await rm(copy, { recursive: true, force: true });
  }
}

/**
 * Every file and folder under `root` with its permission bits, symbolic links left out.
 * @param {string} root
 * @returns {Promise<{ path: string, dir: boolean, file: boolean, mode: number }[]>}
 */
export async function modesUnder(root) {
  const found = [];
  const walk = async (dir) => {
    for (const entry of await readdir(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isSymbolicLink()) continue;
      const info = await stat(path);
      found.push({ path, dir: entry.isDirectory(), file: entry.isFile(), mode: info.mode & 0o777 });
      if (entry.isDirectory()) await walk(path);
    }
  };
  await walk(root);
  return found;
}

/**
 * The regular files under `root` that hold any of `secrets` as UTF-8 or UTF-16 text.
 * @param {string} root @param {string[]} secrets
 */
export async function filesHolding(root, secrets) {
  const needles = secrets.flatMap((s) => [Buffer.from(s, 'utf8'), Buffer.from(s, 'utf16le')]);
  const holding = [];
  for (const { path, file } of await modesUnder(root)) {
    if (!file) continue;
    let bytes;
    try {
      bytes = await readFile(path);
    } catch {
      continue; // gone since the walk
    }
    if (needles.some((n) => bytes.includes(n))) holding.push(path);
  }
  return holding;
}
