// The only way the document's script reaches the native host. Both engines carry the same
// envelope: the page posts the JSON text {id, cmd, args} and the host answers with the JSON text
// {id, ok: true, result} or {id, ok: false, error} naming that id. On Linux the message goes to a
// WebKit script message handler named "korvane", registered "with reply", whose promise resolves
// with the answer; on Windows it goes to WebView2's `chrome.webview`, and the answer comes back
// as a message of its own. Both cross as text: WebKit reorders the keys of objects that cross as
// script values, and some answers depend on their key order.

/**
 * One engine's way of carrying messages: given where the host's messages go, it answers how to
 * post one. A post that throws or rejects fails its call at once.
 * @callback Carrier
 * @param {(answer: unknown) => void} receive  takes a message from the host; throws when it is
 *   not an envelope's JSON text
 * @returns {(message: string) => (void|Promise<void>)}
 */

/**
 * One way of running a command on the host.
 * @callback Transport
 * @param {string} command
 * @param {object} args
 * @returns {Promise<unknown>} the parsed answer; rejects with an Error carrying the host's text
 */

/**
 * @typedef {object} PendingCall a command waiting for the host's answer
 * @property {string} command
 * @property {(value: unknown) => void} resolve
 * @property {(error: Error) => void} reject
 * @property {ReturnType<typeof setTimeout>} timer  gives up on the call
 */

/**
 * Carries WebKit's script message handler with reply: the reply is the answer.
 * @param {{postMessage(message: string): Promise<unknown>}} handler
 * @returns {Carrier}
 */
export function webkitCarrier(handler) {
  return (receive) => async (message) => receive(await handler.postMessage(message));
}

/**
 * @typedef {object} WebView2Channel the page's `chrome.webview`
 * @property {(message: string) => void} postMessage
 * @property {(type: 'message', listener: (event: {data: unknown}) => void) => void}
 *   addEventListener
 */

/**
 * Carries WebView2's channel, whose answers arrive as messages of their own; messages that are
 * not envelopes are not answers of ours and are ignored.
 * @param {WebView2Channel} webview
 * @returns {Carrier}
 */
export function webview2Carrier(webview) {
  return (receive) => {
    webview.addEventListener('message', (event) => {
      try {
        receive(event?.data);
      } catch {
        // Not an answer.
      }
    });
    return (message) => webview.postMessage(message);
  };
}

/**
 * An in-process host for tests and previews: `answer(command, args)` gives the answer (or a
 * promise of it) and throws to make the call fail. Messages and answers pass through the same
 * envelope text as a real host's, so a test sees exactly the values the page would.
 * @param {(command: string, args: object) => unknown} answer
 * @returns {Carrier}
 */
export function inProcessCarrier(answer) {
  return (receive) => async (message) => {
    const { id, cmd, args } = JSON.parse(message);
    let envelope;
    try {
      envelope = { id, ok: true, result: (await answer(cmd, args)) ?? null };
    } catch (failure) {
      envelope = { id, ok: false, error: hostError(failure).message };
    }
    receive(JSON.stringify(envelope));
  };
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
 * Runs commands over a carrier. Each call waits in a table under its id until the host's answer
 * naming that id arrives, or until its bound has passed, when it is rejected and leaves the
 * table; an answer that names no waiting call (a late one among them) is dropped.
 * @param {Carrier} carrier
 * @param {number|((command: string) => number)} limit a bound, or one per command
 * @returns {Transport}
 */
export function hostTransport(carrier, limit) {
  /** @type {Map<number, PendingCall>} */
  const pending = new Map();
  let nextId = 1;

  /** @param {number} id */
  function take(id) {
    const call = pending.get(id);
    if (!call) return undefined;
    pending.delete(id);
    clearTimeout(call.timer);
    return call;
  }

  const post = carrier((message) => {
    const answer = parseAnswer(message);
    if (!answer || typeof answer !== 'object' || !Number.isSafeInteger(answer.id)) {
      throw new Error('The host answered with something other than an answer');
    }
    const call = take(answer.id);
    if (!call) return;
    if (answer.ok === true) {
      call.resolve(answer.result ?? null);
    } else {
      const refused = `The host refused ${call.command}`;
      call.reject(new Error(typeof answer.error === 'string' ? answer.error : refused));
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
      const failed = (/** @type {unknown} */ failure) => {
        if (take(id)) reject(hostError(failure));
      };
      try {
        Promise.resolve(post(JSON.stringify({ id, cmd: command, args }))).catch(failed);
      } catch (failure) {
        failed(failure);
      }
    });
}

/**
 * Picks the channel the page was loaded with, or null when it runs outside a host.
 * @param {any} scope the page's global object
 * @param {number|((command: string) => number)} limit a bound, or one per command
 * @returns {Transport|null}
 */
export function detectTransport(scope, limit) {
  const webkitHandler = scope?.webkit?.messageHandlers?.korvane;
  if (webkitHandler && typeof webkitHandler.postMessage === 'function') {
    return hostTransport(webkitCarrier(webkitHandler), limit);
  }
  const webview = scope?.chrome?.webview;
  const canPost = typeof webview?.postMessage === 'function';
  if (canPost && typeof webview.addEventListener === 'function') {
    return hostTransport(webview2Carrier(webview), limit);
  }
  return null;
}

/** @type {Transport|null} */
let installed = null;

/**
 * Sets the channel to the host that `invoke` uses: the page's own (detectTransport) at start,
 * or a test's; null for none.
 * @param {Transport|null} transport
 */
export function installTransport(transport) {
  installed = transport;
}

/**
 * Runs one named host command.
 * @param {string} command the command's name, e.g. "drain_samples" or "plugin:autostart|enable"
 * @param {object} [args] the arguments keyed by parameter name
 * @returns {Promise<any>} the host's answer (null for commands without a result); rejects with
 *   an Error whose message is the host's error text
 */
export async function invoke(command, args = {}) {
  if (!installed) throw new Error('No native host is connected to this page');
  return installed(command, args);
}

/**
 * @param {unknown} message
 * @returns {any}
 */
function parseAnswer(message) {
  if (typeof message !== 'string') {
    throw new Error('The host answered with something other than JSON text');
  }
  try {
    return JSON.parse(message);
  } catch {
    throw new Error('The host answered with malformed JSON');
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
