// The companion's controller wired as the page wires it (real backend client, pairing client,
// session tracker and store of unsent segments; a fake host and recording screens), against
// a development backend. The test runs each tick and can move the controller's clock on, cut
// the connection, and start a second companion on the storage the first one left.

import { createController } from '../../src/controller/controller.js';
import { createControllerState } from '../../src/controller/controller-state.js';
import { createHost } from '../../src/host/host.js';
import * as pairing from '../../src/backend/pairing.js';
import { SessionTracker } from '../../src/controller/session-tracker.js';
import { UnsentSegments } from '../../src/controller/unsent-segments.js';
import { FakeHost } from '../support/fake-host.js';
import { MemoryStorage } from '../support/memory-storage.js';
import { connect } from './devbackend.js';

/**
 * @param {{url: string}} server
 * @param {{storage?: MemoryStorage}} [options] storage: what an earlier companion left
 */
export function wiredCompanion(server, { storage = new MemoryStorage() } = {}) {
  // While `offline` is set every request fails on the way, as with the network gone.
  const connection = { offline: false };
  const cuttableFetch = (input, init) =>
    connection.offline ? Promise.reject(new TypeError('Failed to fetch')) : fetch(input, init);
  const { backend } = connect(server, storage, { fetch: cuttableFetch });
  const fakeHost = new FakeHost();
  const host = createHost(fakeHost.invoke, { error() {} });
  // The controller's clock runs ahead of the real one when the test skips time; the backend
  // keeps real time, so the measured clock offset must undo the skip.
  let skippedMs = 0;
  const clock = { now: () => Date.now() + skippedMs };
  // The tick loop hands each next tick to the schedule; the test runs it when it wants and
  // waits until that tick has finished, so ticks never overlap (two pairing polls would race
  // for the one delivery of an approval).
  /** @type {(() => void)|null} */
  let nextTick = null;
  /** @type {(() => void)|null} */
  let wake = null;
  const schedule = (fn) => {
    nextTick = fn;
    wake?.();
    wake = null;
  };
  /** Settles once a tick is scheduled, that is once the running one has finished. */
  const scheduled = () =>
    nextTick
      ? Promise.resolve()
      : new Promise((resolve) => {
          wake = resolve;
        });
  const runTick = async () => {
    const fn = nextTick;
    if (!fn) throw new Error('no tick is scheduled');
    nextTick = null;
    fn();
    await scheduled();
  };
  const state = createControllerState();
  const screens = {
    last: null,
    // serverNow: the moment the countdown is drawn for, on the server's clock
    renderLinkScreen: (_root, ticket, message, _onNewCode, serverNow) => {
      screens.last = { screen: 'link', ticket, message, serverNow };
    },
    renderStatusScreen: (_root, model) => {
      screens.last = { screen: 'status', model };
    },
  };
  /** @type {[string, any][]} */
  const logged = [];
  const log = { error: (label, failure) => logged.push([label, failure]) };
  const controller = createController({
    root: {},
    host,
    backend,
    pairing: pairing.pairingWith({ storage, backend }),
    createTracker: (session, offsetMs) => new SessionTracker(session, offsetMs, { host }),
    screens,
    clock,
    schedule,
    log,
    state,
    unsent: new UnsentSegments({ storage, log }),
    recordStorage: null,
  });
  return {
    state,
    controller,
    boot: async () => {
      await controller.boot();
      await scheduled();
    },
    tick: runTick,
    fakeHost,
    screens,
    storage,
    clock,
    connection,
    logged,
    deviceId: () => pairing.loadDeviceId(storage),
    skip: (ms) => {
      skippedMs += ms;
    },
  };
}

/**
 * Boots a companion and links it with the phone's approval for `email`.
 * @param {{url: string, admin: Function}} server
 * @param {string} email
 */
export async function linkedCompanion(server, email) {
  const c = wiredCompanion(server);
  await c.boot();
  await server.admin('approve', { code: c.screens.last.ticket.code, email });
  await c.tick();
  if (!c.deviceId()) throw new Error(`not linked: ${JSON.stringify(c.screens.last)}`);
  return c;
}
