// What the figure scripts share: the web view floor beside the companion, and the companion
// started hidden, linked by the phone and in a session under `code` with the work window in
// front, up to its first push.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startCompanion } from './companion.js';
import { activate } from '../../support/desktop.js';
import { start, stop } from '../../support/processes.js';
import { sharedDir } from '../../support/shared-folder.js';
import { waitFor } from '../../support/wait.js';

export const floorSource =
  process.env.KORVANE_WEBVIEW_FLOOR || join(sharedDir, 'bench', 'webview-floor', 'floor.c');

/**
 * Builds and starts the floor, hidden unless `shown`, or gives null when its source is not on
 * this machine. With `traffic` it also does a session's unavoidable traffic against the suite's
 * backend (one command message a second, two small POSTs every 5 s): the fair floor of a linked
 * session.
 * @param {object} suite  an open suite (lib/suite.js)
 * @param {{traffic?: boolean, shown?: boolean}} [options]
 * @returns {object | null}  the started process
 */
export function startFloor(suite, { traffic = false, shown = false } = {}) {
  if (!existsSync(floorSource)) return null;
  const bin = join(suite.root, 'floor');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'])
    .toString()
    .trim()
    .split(/\s+/);
  if (!existsSync(bin)) execFileSync('gcc', ['-O2', floorSource, '-o', bin, ...flags]);
  const args = [
    ...(shown ? [] : ['--hidden']),
    ...(traffic ? ['--traffic', suite.settings.backendUrl] : []),
  ];
  const name = `${shown ? 'shown-' : ''}${traffic ? 'traffic-' : ''}floor`;
  // The companion draws without compositing (its hardware acceleration policy is "never"); a
  // floor that composites would cost more shown, and be no floor for it.
  const env = { ...suite.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const floor = start(bin, args, { env, logPath: join(suite.artifacts, `${name}.log`) });
  suite.closers.push(() => stop(floor));
  return floor;
}

/**
 * The companion's pushes the proxy saw from `since` on: a traffic floor posts to the same
 * backend, with no user's token.
 * @param {object} suite  an open suite (lib/suite.js)
 * @param {number} since
 * @returns {object[]}
 */
export function companionPushes(suite, since) {
  return suite.proxy
    .of('rpc:push_desktop_segments', since)
    .filter((e) => e.headerSizes?.authorization);
}

/**
 * Starts the companion hidden and brings it into a running session that has pushed once.
 * @param {object} suite  an open suite (lib/suite.js)
 * @returns {Promise<object>}  the companion's process
 */
export async function startHiddenSession(suite) {
  const companion = startCompanion({
    bin: suite.settings.app,
    env: suite.env,
    dir: suite.artifacts,
    args: ['--hidden'],
  });
  suite.closers.push(() => stop(companion));
  const code = await waitFor('a pending code', async () => (await suite.phone.codes())[0]?.code, {
    timeoutMs: 20000,
  });
  await suite.phone.approve(code);
  await waitFor(
    'the link',
    () => suite.proxy.of('rpc:desktop_poll').some((e) => e.status === 200),
    { timeoutMs: 20000 },
  );
  await activate(suite.desktop, suite.windows.work.id);
  await suite.phone.start('code', 5);
  await waitFor('the first push', () => suite.proxy.of('rpc:push_desktop_segments').length > 0, {
    timeoutMs: 20000,
  });
  return companion;
}
