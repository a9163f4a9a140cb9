// A home of its own for each user of a run, so nothing the companion writes lands in the
// real user's folders and each user starts from nothing.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';

/**
 * `baseEnv` for a user whose home is `home`: HOME and the XDG base folders inside it, made.
 * @param {string} home
 * @param {NodeJS.ProcessEnv} baseEnv
 * @returns {Promise<NodeJS.ProcessEnv & { HOME: string, XDG_CONFIG_HOME: string,
 *   XDG_DATA_HOME: string, XDG_CACHE_HOME: string, XDG_STATE_HOME: string }>}
 */
export async function homeEnv(home, baseEnv) {
  const env = {
    ...baseEnv,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
  };
  for (const dir of [
    env.XDG_CONFIG_HOME,
    env.XDG_DATA_HOME,
    env.XDG_CACHE_HOME,
    env.XDG_STATE_HOME,
  ])
    await mkdir(dir, { recursive: true });
  return env;
}
