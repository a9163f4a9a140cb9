// A controller wired to fakes: a clock the test moves, a scheduler that holds the next tick
// until the test runs it, the fake host behind the real host wrappers, the real pairing client
// and session tracker over a scriptable backend, and screens that only record what they were
// asked to draw. Any backend call or host command can be held at a gate, so a test can act
// while a tick is waiting.

import { createController, tickDelayMs } from '../../src/controller/controller.js';
import { createControllerState } from '../../src/controller/controller-state.js';
import { createHost } from '../../src/host/host.js';
import { loadDeviceId, pairingWith, storeDeviceId } from '../../src/backend/pairing.js';
import { SessionTracker } from '../../src/controller/session-tracker.js';
import { UnsentSegments } from '../../src/controller/unsent-segments.js';
import { BackendError } from '../../src/backend/backend-client.js';
import { FakeHost } from './fake-host.js';
import { MemoryStorage } from './memory-storage.js';

export const linkedDeviceId = 'dev-1';
export const startMs = 1_000_000_000;

/** @param {number} ms */
export const iso = (ms) => new Date(ms).toISOString();

/** A promise with its settle functions outside. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/**
 * A point where a fake call stops until the test releases it. `reached` settles when the
 * call has arrived.
 */
export function gate() {
  const arrived = deferred();
  const held = deferred();
  return {
    reached: arrived.promise,
    /** The fake's side: note the arrival and wait. */
    hold() {
      arrived.resolve();
      return held.promise;
    },
    release: (value) => held.resolve(value),
    fail: (error) => held.reject(error),
  };
}

/**
 * An error as the backend client throws it for a reported error with this code.
 * @param {string} code
 * @param {string} [message]
 * @param {{signedOut?: boolean}} [options] signedOut: the sign-in was refused for good
 */
export function backendError(code, message = `error ${code}`, { signedOut = false } = {}) {
  return new BackendError({ code, message, details: null, hint: null }, { signedOut });
}

/** A failed sign-in read for want of a connection, as the client library reports it. */
export function unreachableSignInError() {
  return new BackendError({
    name: 'AuthRetryableFetchError',
    message: 'Failed to fetch',
    status: 0,
  });
}

/**
 * The backend the controller, pairing client and trackers see. Each method answers from
 * `handlers` when the test set one there, else from the fields below.
 */
export class FakeBackend {
  /** @type {{name: string, args: any[]}[]} */
  calls = [];
  /** @type {Record<string, (...args: any[]) => any>} */
  handlers = {};
  /** @type {object|null} the stored sign-in */
  session = { access_token: 'token' };
  user = { id: 'user-1', email: 'mira@example.com' };
  /** @type {{username: string|null}|null} */
  profile = { username: 'mira' };
  /** What `desktop_poll` reports as the session (wire form). */
  running = null;
  /** The server's clock minus the test clock. */
  serverAheadMs = 0;
  /** Whether pairing answers carry the server's clock (`server_now`). */
  pairingTellsTime = true;
  /** Status of a pairing poll; "approved" links with `approvedDevice`, once. */
  pairStatus = 'pending';
  approvedDevice = linkedDeviceId;
  codes = 0;

  /** @param {{now(): number}} clock */
  constructor(clock) {
    this.clock = clock;
  }

  /** @param {string} name */
  names(name) {
    return this.calls.filter((call) => call.name === name);
  }

  /**
   * @param {string} name
   * @param {any[]} args
   * @param {() => any} fallback
   */
  async #call(name, args, fallback) {
    this.calls.push({ name, args });
    const handler = this.handlers[name];
    return handler ? handler(...args) : fallback();
  }

  getSession() {
    return this.#call('getSession', [], () => this.session);
  }

  signOutLocal() {
    return this.#call('signOutLocal', [], () => {
      this.session = null;
    });
  }

  desktopPoll(deviceId) {
    return this.#call('desktopPoll', [deviceId], () => ({
      server_now: iso(this.clock.now() + this.serverAheadMs),
      session: this.running,
    }));
  }

  unlinkDevice(deviceId) {
    return this.#call('unlinkDevice', [deviceId], () => null);
  }

  getUser() {
    return this.#call('getUser', [], () => (this.session ? this.user : null));
  }

  readProfile(userId) {
    return this.#call('readProfile', [userId], () => this.profile);
  }

  pairDevice(body) {
    return this.#call('pairDevice', [body], () => {
      const serverNow = this.clock.now() + this.serverAheadMs;
      const clockReading = this.pairingTellsTime ? { server_now: iso(serverNow) } : {};
      if (body.action === 'start') {
        this.codes += 1;
        return {
          code: `CODE000${this.codes}`,
          secret: `s${this.codes}`,
          expires_at: iso(serverNow + 600_000),
          ...clockReading,
        };
      }
      if (this.pairStatus !== 'approved') return { status: this.pairStatus, ...clockReading };
      // The backend hands an approval out once; the code is of no more use after that.
      this.pairStatus = 'expired';
      return {
        status: 'approved',
        token_hash: 'hash',
        device_id: this.approvedDevice,
        ...clockReading,
      };
    });
  }

  verifyMagicLink(tokenHash) {
    return this.#call('verifyMagicLink', [tokenHash], () => {
      this.session = { access_token: 'token' };
      return this.session;
    });
  }

  linkDeviceSession(deviceId) {
    return this.#call('linkDeviceSession', [deviceId], () => null);
  }

  pushDesktopSegments(deviceId, sessionId, segments) {
    return this.#call('pushDesktopSegments', [deviceId, sessionId, segments], () => null);
  }
}

/** Holds scheduled ticks until the test runs them. */
class FakeScheduler {
  /** @type {{fn: () => void, ms: number}[]} */
  pending = [];
  /** @type {(() => void)[]} */
  #waiters = [];

  schedule = (fn, ms) => {
    this.pending.push({ fn, ms });
    for (const wake of this.#waiters.splice(0)) wake();
  };

  /** Settles once a tick has been scheduled, that is once the running tick has finished. */
  scheduled() {
    if (this.pending.length > 0) return Promise.resolve();
    return new Promise((wake) => this.#waiters.push(wake));
  }
}

/** Records what the screens were asked to draw. */
class FakeScreens {
  /** @type {any[]} */
  renders = [];

  renderLinkScreen = (root, ticket, message, onNewCode, nowMs, onShowComputer) => {
    this.renders.push({ screen: 'link', ticket, message, onNewCode, nowMs, onShowComputer });
  };

  renderStatusScreen = (root, model) => {
    this.renders.push({ screen: 'status', model });
  };

  renderComputerScreen = (root, view) => {
    this.renders.push({ screen: 'computer', view });
  };

  get last() {
    return this.renders.at(-1);
  }
}

/** A page the test hides and shows. */
export class FakeVisibility {
  isHidden = false;
  /** @type {(() => void)[]} */
  #listeners = [];

  hidden = () => this.isHidden;

  onShown = (listener) => {
    this.#listeners.push(listener);
  };

  hide() {
    this.isHidden = true;
  }

  show() {
    this.isHidden = false;
    for (const listener of this.#listeners) listener();
  }
}

/** Console stand-in: every entry is [label, failure]. */
class FakeLog {
  /** @type {[string, any][]} */
  entries = [];

  error = (label, failure) => {
    this.entries.push([label, failure]);
  };

  /** @param {string} label */
  labelled(label) {
    return this.entries.filter(([name]) => name === label).map(([, failure]) => failure);
  }
}

/**
 * @param {{linked?: boolean, signedIn?: boolean, platform?: string, hidden?: boolean,
 *   storage?: MemoryStorage}} [options]
 *   linked: a device id is stored at start; signedIn: a sign-in is stored (default true);
 *   hidden: the page starts hidden; storage: the local storage an earlier run left
 */
export function makeHarness({
  linked = false,
  signedIn = true,
  platform = 'linux',
  hidden = false,
  storage = new MemoryStorage(),
} = {}) {
  const clock = {
    t: startMs,
    now() {
      return this.t;
    },
  };
  if (linked) storeDeviceId(linkedDeviceId, storage);
  const host = new FakeHost();
  host.answer('device_info', () => ({ platform, name: 'Test Computer' }));
  const backend = new FakeBackend(clock);
  if (!signedIn) backend.session = null;
  const scheduler = new FakeScheduler();
  const screens = new FakeScreens();
  const log = new FakeLog();
  const visibility = new FakeVisibility();
  if (hidden) visibility.hide();
  /** @type {SessionTracker[]} */
  const trackers = [];

  const hostWrappers = createHost(host.invoke, log);
  // The controller's own state object, handed in so that tests can look at it.
  const state = createControllerState();
  const controller = createController({
    root: /** @type {any} */ ({}),
    host: hostWrappers,
    backend,
    pairing: pairingWith({ storage, backend }),
    createTracker: (session, offsetMs) => {
      const tracker = new SessionTracker(session, offsetMs, { host: hostWrappers });
      trackers.push(tracker);
      return tracker;
    },
    screens,
    clock,
    schedule: scheduler.schedule,
    log,
    visibility,
    state,
    unsent: new UnsentSegments({ storage, log }),
    recordStorage: storage,
  });

  return {
    clock,
    storage,
    host,
    backend,
    scheduler,
    screens,
    log,
    visibility,
    trackers,
    controller,
    state,
    deviceId: () => loadDeviceId(storage),

    /** Boots and waits until the first tick has finished. */
    async boot() {
      await controller.boot();
      await scheduler.scheduled();
    },

    /**
     * Moves the clock on and runs the scheduled tick without waiting for it to finish.
     * @param {number} [advanceMs]
     * @returns {Promise<void>} settles when that tick has finished
     */
    startTick(advanceMs = tickDelayMs) {
      const next = scheduler.pending.shift();
      if (!next) throw new Error('no tick is scheduled');
      if (next.ms !== tickDelayMs) throw new Error(`tick scheduled after ${next.ms} ms`);
      clock.t += advanceMs;
      next.fn();
      return scheduler.scheduled();
    },

    /** Runs the next tick to its end. */
    async tick(advanceMs = tickDelayMs) {
      await this.startTick(advanceMs);
    },

    /**
     * A running session in wire form; ends `endsInMs` after now on the server's clock.
     * @param {string} id
     */
    session(id, { endsInMs = 25 * 60_000, endedAt = null, profile = 'code' } = {}) {
      const serverNow = clock.now() + backend.serverAheadMs;
      return {
        id,
        profile,
        started_at: iso(serverNow - 60_000),
        ends_at: iso(serverNow + endsInMs),
        ended_at: endedAt,
      };
    },
  };
}

/** A harness booted into the linked state, optionally with a running session tracked. */
export async function linkedHarness({ inSession = false } = {}) {
  const h = makeHarness({ linked: true });
  if (inSession) h.backend.running = h.session('s1');
  await h.boot();
  return h;
}

/**
 * The commands the fake host received from `from` on.
 * @param {ReturnType<typeof makeHarness>} h
 * @param {number} from
 */
export const commandsSince = (h, from) => h.host.commands().slice(from);
