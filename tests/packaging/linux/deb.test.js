// The Debian package as a user's machine meets it: its control data, lintian's verdict, an
// install into a scratch root with dpkg, the desktop entry and icons there, the installed
// program started hidden from that root, and removal. Runs inside tests/support/with-desktop.js; KORVANE_DEB
// names the package, KORVANE_VERSION and KORVANE_SUMMARY what its control data must say.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  lstatSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import {
  clickMenu,
  eventually,
  sleep,
  trayItemOf,
  visibleWindows,
} from '../../platform/linux/display/desktop.js';

const run = promisify(execFile);
const deb = process.env.KORVANE_DEB;
const sizes = [16, 24, 32, 48, 64, 256];
const extension = '/usr/share/gnome-shell/extensions/korvane-focus@korvane.app';

// Every file the package installs; directories aside.
const bridgeManifest = 'app.korvane.site_bridge.json';
const chromiumManifests = ['chromium', 'opt/chrome', 'opt/edge', 'opt/brave'].map(
  (dir) => `/etc/${dir}/native-messaging-hosts/${bridgeManifest}`,
);
const firefoxManifest = `/usr/lib/mozilla/native-messaging-hosts/${bridgeManifest}`;
const sharedManifest = `/usr/share/korvane/native-messaging-hosts/${bridgeManifest}`;
const expectedFiles = [
  sharedManifest,
  '/usr/share/lintian/overrides/korvane-desktop',
  '/usr/bin/korvane',
  '/usr/lib/korvane/korvane-site-bridge',
  firefoxManifest,
  '/usr/share/applications/app.korvane.desktop',
  '/usr/share/doc/korvane-desktop/changelog.gz',
  '/usr/share/doc/korvane-desktop/copyright',
  `${extension}/extension.js`,
  `${extension}/metadata.json`,
  ...sizes.flatMap((size) =>
    ['korvane', 'korvane-tracking', 'korvane-attention'].map(
      (icon) => `/usr/share/icons/hicolor/${size}x${size}/apps/${icon}.png`,
    ),
  ),
  '/usr/share/man/man1/korvane.1.gz',
].sort();

let root;

before(async () => {
  assert.ok(deb && existsSync(deb), `no package at ${deb}: build the target package first`);
  root = mkdtempSync(join(tmpdir(), 'korvane-deb-root-'));
  // The smallest dpkg database: the scratch root holds none of the libraries, so dependencies
  // are checked against this machine below, not there.
  mkdirSync(join(root, 'var/lib/dpkg/info'), { recursive: true });
  mkdirSync(join(root, 'var/lib/dpkg/updates'));
  writeFileSync(join(root, 'var/lib/dpkg/status'), '');
  await run('dpkg', [`--root=${root}`, '--force-depends', '--install', deb]);
});

after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

const field = async (name) => (await run('dpkg-deb', ['--field', deb, name])).stdout.trim();

test('control data comes from the project and dependencies from the binary', async () => {
  assert.equal(await field('Package'), 'korvane-desktop');
  assert.equal(await field('Version'), process.env.KORVANE_VERSION);
  assert.equal(await field('Section'), 'utils');
  assert.match(await field('Maintainer'), /^Korvane <[^@\s>]+@[^@\s>]+>$/);
  const { stdout: arch } = await run('dpkg', ['--print-architecture']);
  assert.equal(await field('Architecture'), arch.trim());
  const [synopsis] = (await field('Description')).split('\n');
  assert.equal(synopsis, process.env.KORVANE_SUMMARY);

  const depends = (await field('Depends')).split(',').map((d) => d.trim().split(' ')[0]);
  for (const library of ['libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libayatana-appindicator3-1']) {
    assert.ok(depends.includes(library), `Depends names ${library}: ${depends}`);
  }
  // Each dependency is a package of this Debian release: the one the program was built on.
  for (const name of depends) {
    const { stdout } = await run('dpkg-query', ['-W', '-f=${Status}', name]);
    assert.match(stdout, /install ok installed/, name);
  }
});

test('lintian reports no errors', async () => {
  // lintian exits non-zero for errors; the output says which.
  const { stdout } = await run('lintian', ['--tag-display-limit', '0', deb]).catch((e) => e);
  assert.deepEqual(
    stdout.split('\n').filter((line) => line.startsWith('E:')),
    [],
    stdout,
  );
});

test('installs the program, its desktop entry, icons and documents, and nothing else', async () => {
  const { stdout } = await run('dpkg', [`--root=${root}`, '--listfiles', 'korvane-desktop']);
  const listed = stdout.split('\n').filter(Boolean);
  const files = listed.filter((path) => lstatSync(join(root, path)).isFile());
  const links = listed.filter((path) => lstatSync(join(root, path)).isSymbolicLink());
  assert.deepEqual(links.sort(), [...chromiumManifests].sort());
  assert.deepEqual(files.sort(), expectedFiles);
  const { stdout: mode } = await run('stat', ['-c', '%a', join(root, 'usr/bin/korvane')]);
  assert.equal(mode.trim(), '755');
});

test('the site bridge is registered with the browsers system-wide', async () => {
  const ids = JSON.parse(
    readFileSync(new URL('../../../data/browser-extension.json', import.meta.url), 'utf8'),
  );
  const chromium = JSON.parse(readFileSync(join(root, sharedManifest), 'utf8'));
  assert.equal(chromium.path, '/usr/lib/korvane/korvane-site-bridge');
  assert.deepEqual(chromium.allowed_origins, [`chrome-extension://${ids.chromiumId}/`]);
  const firefox = JSON.parse(readFileSync(join(root, firefoxManifest), 'utf8'));
  assert.deepEqual(firefox.allowed_extensions, [ids.firefoxId]);
  // Links to the one under /usr/share, so that removing the package takes them away.
  for (const path of chromiumManifests)
    assert.equal(readlinkSync(join(root, path)), sharedManifest, path);
  // The browsers start it as the user: it must be executable by everyone.
  const { stdout: mode } = await run('stat', [
    '-c',
    '%a',
    join(root, 'usr/lib/korvane/korvane-site-bridge'),
  ]);
  assert.equal(mode.trim(), '755');
});

test('the desktop entry is valid and starts the installed program with its icon', async () => {
  const entry = join(root, 'usr/share/applications/app.korvane.desktop');
  const { stdout, stderr } = await run('desktop-file-validate', [entry]);
  assert.equal(stdout + stderr, '', 'desktop-file-validate has no complaint');
  const text = readFileSync(entry, 'utf8');
  // KWin grants window management only to the program at the entry's Exec= path.
  assert.match(text, /^Exec=\/usr\/bin\/korvane$/m);
  assert.match(text, /^X-KDE-Wayland-Interfaces=org_kde_plasma_window_management$/m);
  assert.match(text, /^Icon=korvane$/m);
  assert.match(text, /^Name=Korvane$/m);
});

test("the shell extension is in the format of this machine's GNOME Shell", async () => {
  const metadata = JSON.parse(readFileSync(join(root, extension, 'metadata.json'), 'utf8'));
  // The shell loads an extension only from the folder named after its uuid.
  assert.equal(metadata.uuid, extension.split('/').at(-1));
  const { stdout } = await run('gnome-shell', ['--version']);
  const major = /GNOME Shell (\d+)/.exec(stdout)[1];
  assert.ok(metadata['shell-version'].includes(major), `${metadata['shell-version']} ∌ ${major}`);
  const code = readFileSync(join(root, extension, 'extension.js'), 'utf8');
  // 45 and later load ES modules only; 43 and 44 only the legacy format.
  assert.equal(/^import /m.test(code), Number(major) >= 45);
});

test("each hicolor icon is a PNG of its folder's size", () => {
  for (const size of sizes) {
    for (const icon of ['korvane', 'korvane-tracking', 'korvane-attention']) {
      const png = readFileSync(
        join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${icon}.png`),
      );
      assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG', `${icon} ${size}: PNG signature`);
      // IHDR is the first chunk: width and height at bytes 16 and 20.
      assert.deepEqual(
        [png.readUInt32BE(16), png.readUInt32BE(20)],
        [size, size],
        `${icon} ${size}x${size}`,
      );
    }
  }
});

test('the installed program starts hidden, finds its installed icon and quits with 0', async () => {
  const home = mkdtempSync(join(tmpdir(), 'korvane-deb-home-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const child = spawn(join(root, 'usr/bin/korvane'), ['--hidden'], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  );
  try {
    const item = await eventually(() => trayItemOf(child.pid), { ms: 20000, what: 'tray item' });
    const icon = /'IconName': <'([^']*)'>/.exec(item.properties)?.[1];
    assert.equal(icon, join(root, 'usr/share/icons/hicolor/256x256/apps/korvane.png'));
    await sleep(1000);
    assert.deepEqual(await visibleWindows(child.pid), [], 'no window while started hidden');
    await clickMenu(item, 'Quit');
    assert.deepEqual(await Promise.race([exited, sleep(10000).then(() => 'still running')]), {
      code: 0,
      signal: null,
    });
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    rmSync(home, { recursive: true, force: true });
  }
});

test("removing the package removes its files and leaves the user's data and autostart entry", async () => {
  const home = join(root, 'home/user');
  const data = join(home, '.local/share/korvane/localstorage.sqlite3');
  const autostart = join(home, '.config/autostart/app.korvane.desktop');
  for (const file of [data, autostart]) {
    mkdirSync(join(file, '..'), { recursive: true });
    writeFileSync(file, "the user's own\n");
  }
  await run('dpkg', [`--root=${root}`, '--remove', 'korvane-desktop']);
  for (const file of [...expectedFiles, ...chromiumManifests])
    assert.ok(!lstatSync(join(root, file), { throwIfNoEntry: false }), `${file} removed`);
  assert.ok(existsSync(data) && existsSync(autostart), 'user files left alone');
});
