// Starts the built development backend for one test file and speaks to its admin side the way
// the phone simulator does. The program comes from KORVANE_DEVBACKEND (CTest sets it).

import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createBackend } from '../../src/backend/backend-client.js';
import { developmentSettings } from '../../src/backend/backend-settings.js';
import { MemoryStorage } from '../support/memory-storage.js';
import {
  startDevBackend as startServer,
  stopDevBackend,
} from '../../../tests/support/devbackend.js';

/** The backend's publishable key as the companion's development build sends it. */
export const publishableKey = developmentSettings().key;

/**
 * A running backend on a free port with an in-memory database.
 * @param {string[]} [extraArgs] further server flags, e.g. ['--token-lifetime', '5']
 * @param {{env?: NodeJS.ProcessEnv, ownPaths?: boolean}} [options] `ownPaths`: give neither
 *   --db nor --admin-token-file, so the server picks its paths from `env` (no `admin` then)
 * @returns {Promise<{url: string, pid: number, admin: (command: string, body?: object) => Promise<any>, stop: () => Promise<void>}>}
 */
export async function startDevBackend(
  extraArgs = [],
  { env = process.env, ownPaths = false } = {},
) {
  const program = process.env.KORVANE_DEVBACKEND;
  if (!program) throw new Error('KORVANE_DEVBACKEND must name the built korvane-devbackend');
  const folder = await mkdtemp(join(tmpdir(), 'korvane-contract-'));
  const tokenFile = join(folder, 'admin-token');
  const paths = ownPaths ? [] : ['--db', ':memory:', '--admin-token-file', tokenFile];
  const { server, url } = await startServer({
    program,
    args: ['--port', '0', ...paths, ...extraArgs],
    env,
    logPath: join(folder, 'devbackend.log'),
  }).catch(async (error) => {
    await rm(folder, { recursive: true, force: true });
    throw error;
  });
  const token = ownPaths ? '' : (await readFile(tokenFile, 'utf8')).trim();

  return {
    url,
    pid: server.pid,
    async admin(command, body = {}) {
      if (!token) throw new Error('this backend was started without a known admin token file');
      const response = await fetch(`${url}/admin/v1/${command}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'x-korvane-admin-token': token },
        body: JSON.stringify(body),
      });
      const answer = await response.json();
      if (!response.ok) throw new Error(`admin ${command}: ${response.status} ${answer.message}`);
      return answer;
    },
    async stop() {
      await stopDevBackend(server);
      await rm(folder, { recursive: true, force: true });
    },
  };
}

/**
 * The companion's backend connection to this server, with its sign-in kept in `storage`.
 * @param {{url: string}} server
 * @param {MemoryStorage} [storage]
 * @param {{fetch?: typeof fetch}} [options] fetch: what requests go through (a test cuts it)
 */
export function connect(server, storage = new MemoryStorage(), { fetch } = {}) {
  const backend = createBackend({
    url: server.url,
    key: publishableKey,
    storage,
    ...(fetch ? { fetch } : {}),
  });
  return { backend, storage };
}

/**
 * Pairs a computer the way the companion does and the phone approves it.
 * @returns {Promise<{backend: import('../../src/backend/backend-client.js').Backend, storage: MemoryStorage, deviceId: string}>}
 */
export async function pairedComputer(server, { email = 'dev@korvane.test', username } = {}) {
  const { startPairing, pollPairing, signInWithApproval, linkApprovedDevice, loadDeviceId } =
    await import('../../src/backend/pairing.js');
  const { backend, storage } = connect(server);
  const { ticket } = await startPairing('linux', 'Desk', backend);
  await server.admin('approve', { code: ticket.code, email, ...(username ? { username } : {}) });
  const { status, approval } = await pollPairing(ticket, backend);
  if (!approval) throw new Error(`pairing ended with ${status}`);
  await signInWithApproval(approval, backend);
  await linkApprovedDevice(approval, { backend, storage });
  return { backend, storage, deviceId: loadDeviceId(storage) };
}
