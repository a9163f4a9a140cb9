// The only way the document's script reaches the native host. It needs one message channel
// from the host's web view: on Linux a WebKit script message handler named "korvane" that
// answers each message through a promise (the host registers it "with reply"); on Windows
// WebView2's `chrome.webview`, which has no replies: each message carries an id, and the host
// answers with a message of its own naming that id. Messages cross as JSON text, because WebKit
// reorders the keys of objects that cross as script values and some answers depend on their
// key order; WebView2 hands its answers over already parsed, in the host's key order.

/**
 * How long a host call may take before the page gives up on it. The host answers every command
 * at once, from its main loop; an answer this late was lost (a host that could not post it, a
 * web view that was being replaced), and a tick that waited on it would never run again.
 */
export const callTimeoutMs = 5000;

/**
 * The credential store's commands are the exception: the host answers them when the store does,
 * which may be after the user typed a password into an unlock prompt. The host gives each of
 * them up after 60 s; the page waits a little longer, so that it never asks again while the
 * first prompt is still open and never drops an answer the user has just made possible.
 */
export const secretCallTimeoutMs = 75000;

const secretCommands = new Set([
  'read_secret',
  'write_secret',
  'delete_secret',
  'unlock_secret_store',
]);

/**
 * How long the page waits for the host's answer to a command.
 * @param {string} command
 * @returns {number}
 */
export function callLimitMs(command) {
  return secretCommands.has(command) ? secretCallTimeoutMs : callTimeoutMs;
}

/**
 * @param {number|((command: string) => number)} limit
 * @param {string} command
 * @returns {number}
 */
function limitOf(limit, command) {
  return typeof limit === 'function' ? limit(command) : limit;
}

/**
 * The error a call is rejected with when its answer does not come in time.
 * @param {string} command
 * @param {number} timeoutMs
 * @returns {Error}
 */
function noAnswer(command, timeoutMs) {
  return new Error(`The host did not answer ${command} within ${timeoutMs} ms`);
}

/**
 * One way of carrying a command to the host.
 * @callback Transport
 * @param {string} command
 * @param {object} args
 * @returns {Promise<unknown>} the parsed answer; rejects with an Error carrying the host's text
 */

/**
 * Carries commands over WebKit's script message handler with reply. A call whose reply has not
 * come after `timeoutMs` is rejected; the reply, if it still comes, is dropped.
 * @param {{postMessage(message: string): Promise<unknown>}} handler
 * @param {number|((command: string) => number)} [limit] a bound, or one per command
 * @returns {Transport}
 */
export function webkitTransport(handler, limit = callLimitMs) {
  return async (command, args) => {
    const timeoutMs = limitOf(limit, command);
    let reply;
    /** @type {ReturnType<typeof setTimeout>|undefined} */
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(noAnswer(command, timeoutMs)), timeoutMs);
    });
    try {
      reply = await Promise.race([
        handler.postMessage(JSON.stringify({ cmd: command, args })),
        late,
      ]);
    } catch (failure) {
      throw hostError(failure);
    } finally {
      clearTimeout(timer);
    }
    return parseReply(command, reply);
  };
}

/**
 * @typedef {object} WebView2Channel the page's `chrome.webview`
 * @property {(message: string) => void} postMessage
 * @property {(type: 'message', listener: (event: {data: unknown}) => void) => void}
 *   addEventListener
 */

/**
 * @typedef {object} PendingCall a command waiting for the host's answer
 * @property {string} command
 * @property {(value: unknown) => void} resolve
 * @property {(error: Error) => void} reject
 * @property {ReturnType<typeof setTimeout>} timer  gives up on the call
 */

/**
 * Carries commands over WebView2's channel. Each call waits in a table under its id until the
 * host's answer {id, ok: true, result} or {id, ok: false, error} arrives, or until `timeoutMs`
 * have passed, when it is rejected and leaves the table; messages that name no waiting call
 * (a late answer among them) are not answers of ours and are ignored.
 * @param {WebView2Channel} webview
 * @param {number|((command: string) => number)} [limit] a bound, or one per command
 * @returns {Transport}
 */
export function webview2Transport(webview, limit = callLimitMs) {
  /** @type {Map<number, PendingCall>} */
  const pending = new Map();
  let nextId = 1;
  webview.addEventListener('message', (event) => {
    const reply = /** @type {any} */ (event?.data);
    if (!reply || typeof reply !== 'object' || !Number.isSafeInteger(reply.id)) return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    clearTimeout(call.timer);
    if (reply.ok === true) {
      call.resolve(reply.result ?? null);
    } else {
      const refused = `The host refused ${call.command}`;
      call.reject(new Error(typeof reply.error === 'string' ? reply.error : refused));
    }
  });
  return (command, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      const timeoutMs = limitOf(limit, command);
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(noAnswer(command, timeoutMs));
      }, timeoutMs);
      pending.set(id, { command, resolve, reject, timer });
      try {
        webview.postMessage(JSON.stringify({ id, cmd: command, args }));
      } catch (failure) {
        pending.delete(id);
        clearTimeout(timer);
        reject(hostError(failure));
      }
    });
}

/**
 * Picks the channel the page was loaded with, or null when it runs outside a host.
 * @param {any} scope the page's global object
 * @returns {Transport|null}
 */
export function detectTransport(scope) {
  const webkitHandler = scope?.webkit?.messageHandlers?.korvane;
  if (webkitHandler && typeof webkitHandler.postMessage === 'function') {
    return webkitTransport(webkitHandler);
  }
  const webview = scope?.chrome?.webview;
  const canPost = typeof webview?.postMessage === 'function';
  if (canPost && typeof webview.addEventListener === 'function') {
    return webview2Transport(webview);
  }
  return null;
}

/**
 * An in-process host for tests and previews: `answer(command, args)` gives the answer (or a
 * promise of it) and throws to make the call fail. Answers pass through JSON text, as they
 * do from a real host, so a test sees exactly the values the page would.
 * @param {(command: string, args: object) => unknown} answer
 * @returns {Transport}
 */
export function inProcessTransport(answer) {
  return async (command, args) => {
    let value;
    try {
      value = await answer(command, JSON.parse(JSON.stringify(args)));
    } catch (failure) {
      throw hostError(failure);
    }
    return parseReply(command, JSON.stringify(value ?? null));
  };
}

class Bridge {
  /** @type {Transport|null} */
  #installed = null;

  /** @param {Transport|null} transport */
  install(transport) {
    this.#installed = transport;
  }

  /** @returns {Transport} */
  transport() {
    if (this.#installed) return this.#installed;
    const found = detectTransport(globalThis);
    if (!found) throw new Error('No native host is connected to this page');
    this.#installed = found;
    return found;
  }
}

const bridge = new Bridge();

/**
 * Replaces the channel to the host; null goes back to detecting the page's own channel.
 * Tests install an `inProcessTransport` here.
 * @param {Transport|null} transport
 */
export function installTransport(transport) {
  bridge.install(transport);
}

/**
 * Runs one named host command.
 * @param {string} command the command's name, e.g. "drain_samples" or "plugin:autostart|enable"
 * @param {object} [args] the arguments keyed by parameter name
 * @returns {Promise<any>} the host's answer (null for commands without a result); rejects with
 *   an Error whose message is the host's error text
 */
export async function invoke(command, args = {}) {
  return bridge.transport()(command, args);
}

/**
 * @param {string} command
 * @param {unknown} reply
 * @returns {unknown}
 */
function parseReply(command, reply) {
  if (reply === undefined || reply === null) return null;
  if (typeof reply !== 'string') {
    throw new Error(`The host answered ${command} with something other than JSON text`);
  }
  try {
    return JSON.parse(reply);
  } catch {
    throw new Error(`The host answered ${command} with malformed JSON`);
  }
}

/**
 * @param {unknown} failure
 * @returns {Error}
 */
function hostError(failure) {
  if (failure instanceof Error) return failure;
  return new Error(String(failure));
}
