// An in-process native host for the UI's tests: it answers the host's commands over the same
// JSON text path as the real channel and records every call.

import { hostTransport, inProcessCarrier } from '../../src/host/bridge.js';
import { commandLimitMs } from '../../src/host/host.js';
import { defaultDesktopFacts } from './fake-desktops.js';

export class FakeHost {
  /** @type {{command: string, args: object}[]} */
  calls = [];
  /** Samples the next drain hands out. */
  buffered = [];
  sampling = false;
  /** The start-at-login entry the three `plugin:autostart|…` commands read and write. */
  startAtLogin = false;
  /** What desktop_facts answers: an X11 desktop where everything works. */
  desktopFacts = defaultDesktopFacts;
  /** @type {Map<string, (args: object) => unknown>} */
  #overrides = new Map();

  /**
   * Replaces the answer to one command; a handler that throws makes the call fail with its
   * message as the host's error text.
   */
  answer(command, handler) {
    this.#overrides.set(command, handler);
    return this;
  }

  /** @param {string} command */
  fail(command, text = `${command} failed`) {
    return this.answer(command, () => {
      throw new Error(text);
    });
  }

  /**
   * Samples the sampler takes now. Like the real one, it takes none while tracking is off:
   * these are dropped then, so a page that drains before it starts tracking gets nothing.
   * @param {...object} samples
   */
  sample(...samples) {
    if (this.sampling) this.buffered.push(...samples);
    return this;
  }

  /** @returns {string[]} */
  commands() {
    return this.calls.map((call) => call.command);
  }

  /** The host as a bridge transport (for `installTransport`), over the page's own transport. */
  transport() {
    return hostTransport(
      inProcessCarrier((command, args) => this.#run(command, args)),
      commandLimitMs,
    );
  }

  #transport = this.transport();

  /** The host as an `invoke` function. */
  invoke = (command, args = {}) => this.#transport(command, args);

  #run(command, args) {
    this.calls.push({ command, args });
    const override = this.#overrides.get(command);
    if (override) return override(args);
    switch (command) {
      case 'device_info':
        return { platform: 'linux', name: 'Test Computer' };
      case 'start_tracking':
        this.sampling = true;
        return null;
      case 'stop_tracking':
        this.sampling = false;
        this.buffered = [];
        return null;
      case 'shell_extension_state':
        return { state: 'not_needed', uuid: '', detail: '' };
      case 'drain_samples':
        return this.buffered.splice(0);
      case 'plugin:autostart|is_enabled':
        return this.startAtLogin;
      case 'plugin:autostart|enable':
        this.startAtLogin = true;
        return null;
      case 'plugin:autostart|disable':
        this.startAtLogin = false;
        return null;
      case 'desktop_facts':
        return this.desktopFacts;
      default:
        throw new Error(`Unknown command: ${command}`);
    }
  }
}

/** A sample as the host writes it, with the fields a test does not care about filled in. */
export function makeSample(ts, appId, fields = {}) {
  return {
    ts,
    appId,
    appName: appId.replace(/\.exe$/, ''),
    domain: null,
    section: null,
    title: null,
    idleSec: 0,
    ...fields,
  };
}
