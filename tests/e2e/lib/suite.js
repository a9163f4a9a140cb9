// Everything one run needs, set up once: the private folders, the desktop, the backend behind
// the recording proxy on the build's backend port, the test windows, and the phone.
import { mkdtemp, mkdir, rm, copyFile, readFile, chmod, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, windowByTitle } from '../../support/desktop.js';
import { startBackend, phoneFor } from './backend.js';
import { startProxy } from './proxy.js';
import { homeEnv } from './home.js';
import { start, stop } from '../../support/processes.js';
import { waitFor } from '../../support/wait.js';

/** Windows the scenarios make active, with the state each one must give under `code`. */
export const testWindows = [
  // A terminal that no list knows (the common emulators count as work under `code`): grey zone.
  { key: 'grey', exe: 'st', title: 'Scratch terminal', state: 'unknown' },
  // A browser (by its executable's name) showing a video site's title: distracted.
  {
    key: 'video',
    exe: 'firefox',
    title: 'Lofi beats to relax to - YouTube — Mozilla Firefox',
    state: 'distract',
  },
  // A terminal from the code work list: working.
  { key: 'work', exe: 'konsole', title: 'build : bash — Konsole', state: 'work' },
];

/** A setting the build hands over through the environment; throws with the fix when unset. */
export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the suite through ctest (preset e2e)`);
  return value;
}

/** The settings the build hands over through the environment. */
export function settingsFromEnv() {
  const backendUrl = new URL(required('KORVANE_BACKEND_URL'));
  return {
    app: required('KORVANE_APP'),
    devbackend: required('KORVANE_DEVBACKEND'),
    screenText: required('KORVANE_SCREEN_TEXT'),
    uiDist: required('KORVANE_UI_DIST'),
    artifacts: required('KORVANE_E2E_ARTIFACTS'),
    watcher: required('KORVANE_SNI_WATCHER'),
    backendUrl: backendUrl.origin,
    backendPort: Number(backendUrl.port),
  };
}

/** Fails early, with the fix, when the embedded UI talks to another backend than the build's. */
export async function checkBundle(settings) {
  const appJs = join(settings.uiDist, 'app.js');
  if (!existsSync(appJs)) {
    throw new Error(
      `${appJs} is missing: bundle the UI with ` +
        `SUPABASE_URL=${settings.backendUrl} node ui/scripts/build.js --outdir ${settings.uiDist}, then build again`,
    );
  }
  const text = await readFile(appJs, 'utf8');
  if (!text.includes(settings.backendUrl)) {
    throw new Error(
      `${appJs} does not name ${settings.backendUrl}; bundle it for that backend and build again`,
    );
  }
}

/**
 * Sets up the run. Everything started is registered for `close`, which never throws.
 * @param {{ settings: ReturnType<typeof settingsFromEnv> }} options
 */
export async function openSuite({ settings }) {
  const closers = [];
  const suite = { settings, closers };
  suite.close = async () => {
    for (const close of closers.reverse()) {
      try {
        await close();
      } catch (error) {
        console.error('cleanup:', error);
      }
    }
  };
  try {
    await checkBundle(settings);
    await rm(settings.artifacts, { recursive: true, force: true });
    await mkdir(settings.artifacts, { recursive: true });
    suite.artifacts = settings.artifacts;

    const root = await mkdtemp(join(tmpdir(), 'korvane-e2e-'));
    closers.push(() => rm(root, { recursive: true, force: true }));
    suite.root = root;
    const runtime = join(root, 'runtime');
    const env = await homeEnv(join(root, 'home'), {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      // Times on the companion's screens are local; the checks read them in UTC.
      TZ: 'UTC',
      XDG_RUNTIME_DIR: runtime,
    });
    await mkdir(runtime, { recursive: true });
    await chmod(runtime, 0o700);

    suite.desktop = await startDesktop({
      dir: settings.artifacts,
      baseEnv: env,
      watcher: settings.watcher,
    });
    closers.push(() => suite.desktop.close());
    suite.env = suite.desktop.env;

    suite.db = join(root, 'backend', 'korvane.db');
    await mkdir(join(root, 'backend'), { recursive: true });
    await startSuiteBackend(suite);
    // The proxy listens where the build points the companion; it must be free.
    suite.proxy = await startProxy({
      listenPort: settings.backendPort,
      targetPort: suite.backend.port,
    }).catch((error) => {
      throw new Error(
        `cannot listen on ${settings.backendUrl} (${error.code ?? error.message}); is another run using it?`,
      );
    });
    closers.push(() => suite.proxy.close());
    // The traffic, for reading after a failure. Bodies only of pushes: the others carry tokens.
    closers.push(() =>
      writeFile(
        join(settings.artifacts, 'traffic.jsonl'),
        suite.proxy.exchanges
          .map((e) =>
            JSON.stringify({
              ...e,
              body: e.route === 'rpc:push_desktop_segments' ? e.body : undefined,
            }),
          )
          .join('\n') + '\n',
      ),
    );
    suite.phone = phoneFor({
      bin: settings.devbackend,
      env: suite.env,
      db: suite.db,
      port: () => suite.backend.port,
    });

    suite.windows = await openTestWindows(suite, join(root, 'bin'));
    return suite;
  } catch (error) {
    await suite.close();
    throw error;
  }
}

/** Starts (or starts again) the backend on the suite's database; the proxy follows it. */
export async function startSuiteBackend(suite) {
  const { server, port } = await startBackend({
    bin: suite.settings.devbackend,
    dir: suite.artifacts,
    db: suite.db,
    env: suite.env,
  });
  suite.backend = { server, port };
  suite.proxy?.setTarget(port);
  suite.closers.push(() => stop(server));
}

async function openTestWindows(suite, binDir) {
  await mkdir(binDir, { recursive: true });
  const byKey = {};
  for (const w of testWindows) {
    const exe = join(binDir, w.exe);
    // A copy of xterm under the name whose executable the sampler must recognise.
    await copyFile('/usr/bin/xterm', exe);
    await chmod(exe, 0o755);
    const child = start(exe, ['-T', w.title, '-e', 'sleep', '3600'], {
      env: suite.env,
      logPath: join(suite.artifacts, `window-${w.key}.log`),
    });
    suite.closers.push(() => stop(child, { graceMs: 1000 }));
    const id = await waitFor(`the "${w.title}" window`, () =>
      windowByTitle(suite.desktop, w.title),
    );
    byKey[w.key] = { ...w, id, process: child };
  }
  return byKey;
}
