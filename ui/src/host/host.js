// The wrappers over the host's commands. Each runs one command through the bridge; the
// start-at-login pair never fails, because a missing or refusing start-at-login
// component must not stop linking or unlinking.

/**
 * How long the page waits for a command the host answers at once, from its main loop: an answer
 * this late was lost (a host that could not post it, a web view that was being replaced), and a
 * tick that waited on it would never run again.
 */
export const answerAtOnceMs = 5000;

/**
 * How long the page waits for a credential store command: the host answers when the store does,
 * which may be after the user typed a password into an unlock prompt. The host gives each of
 * them up after 60 s; the page waits a little longer, so that it never asks again while the
 * first prompt is still open and never drops an answer the user has just made possible.
 */
export const answerAfterPromptMs = 75000;

/**
 * Every command the page sends the host, with how long it waits for the answer. The host
 * declares the same names and bounds, and a test holds the two together.
 * @type {Readonly<Record<string, number>>}
 */
export const commandLimitsMs = Object.freeze({
  device_info: answerAtOnceMs,
  start_tracking: answerAtOnceMs,
  stop_tracking: answerAtOnceMs,
  drain_samples: answerAtOnceMs,
  quit_ready: answerAtOnceMs,
  'plugin:autostart|enable': answerAtOnceMs,
  'plugin:autostart|disable': answerAtOnceMs,
  'plugin:autostart|is_enabled': answerAtOnceMs,
  read_secret: answerAfterPromptMs,
  write_secret: answerAfterPromptMs,
  delete_secret: answerAfterPromptMs,
  unlock_secret_store: answerAfterPromptMs,
  clear_web_storage: answerAtOnceMs,
  desktop_facts: answerAtOnceMs,
  shell_extension_state: answerAtOnceMs,
});

/**
 * How long the page waits for the host's answer to a command; a command it does not know gets
 * the short bound.
 * @param {string} command
 * @returns {number}
 */
export function commandLimitMs(command) {
  return Object.hasOwn(commandLimitsMs, command) ? commandLimitsMs[command] : answerAtOnceMs;
}

/** @typedef {import('../types.js').DeviceInfo} DeviceInfo */
/** @typedef {import('../types.js').Sample} Sample */

/**
 * @typedef {object} Host
 * @property {() => Promise<DeviceInfo>} deviceInfo
 * @property {() => Promise<void>} startTracking
 * @property {() => Promise<void>} stopTracking
 * @property {() => Promise<Sample[]>} drainSamples
 * @property {() => Promise<boolean>} readStartAtLogin   false when the query fails
 * @property {(on: boolean) => Promise<void>} setStartAtLogin   failures go to the console only
 * @property {() => Promise<void>} readyToQuit   the page has done what it does before the
 *   program ends; the host ends it now rather than at the end of its grace period
 * @property {import('../backend/sign-in-storage.js').SecretCommands} secrets  the credential store;
 *   each call rejects with the host's text when the store is missing, locked or refuses
 * @property {() => Promise<boolean>} unlockSecretStore  asks the credential store to unlock
 *   (the system's own prompt); answers whether it is unlocked now, false when the prompt was
 *   dismissed; rejects as `secrets` do
 * @property {() => Promise<ShellExtensionState>} shellExtensionState  what the host did at start
 *   about the desktop shell's extension (GNOME Shell under Wayland); `not_needed` when the
 *   host cannot say
 * @property {(keep: Record<string, string>) => Promise<void>} clearWebStorage  removes the web
 *   view's local storage, files and all, then writes `keep` back; answers once it has started
 * @property {() => Promise<import('../types.js').DesktopFacts>} desktopFacts  what the host
 *   knows of this computer; rejects when the host cannot say
 * @property {() => Promise<void>} [unlockSecretStore]  asks the system to unlock the credential
 *   store (its own prompt); absent where the host has no such command
 */

/**
 * @typedef {object} ShellExtensionState
 * @property {'not_needed'|'on_now'|'on_at_next_login'|'left_off'|'cannot'} state
 * @property {string} uuid   the extension's, for the command that switches it on
 */

/**
 * @param {(command: string, args?: object) => Promise<any>} invoke the bridge's invoke
 * @param {{error: (...args: any[]) => void}} [log]
 * @returns {Host}
 */
export function createHost(invoke, log = console) {
  return {
    deviceInfo: () => invoke('device_info'),
    startTracking: async () => {
      await invoke('start_tracking');
    },
    stopTracking: async () => {
      await invoke('stop_tracking');
    },
    drainSamples: () => invoke('drain_samples'),
    async readStartAtLogin() {
      try {
        return (await invoke('plugin:autostart|is_enabled')) === true;
      } catch {
        return false;
      }
    },
    readyToQuit: async () => {
      await invoke('quit_ready');
    },
    async setStartAtLogin(on) {
      try {
        await invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
      } catch (error) {
        log.error('autostart', error);
      }
    },
    secrets: {
      read: (name) => invoke('read_secret', { name }),
      write: async (name, value) => {
        await invoke('write_secret', { name, value });
      },
      remove: async (name) => {
        await invoke('delete_secret', { name });
      },
    },
    unlockSecretStore: async () => (await invoke('unlock_secret_store')) === true,
    async shellExtensionState() {
      try {
        const answer = await invoke('shell_extension_state');
        return {
          state: typeof answer?.state === 'string' ? answer.state : 'not_needed',
          uuid: typeof answer?.uuid === 'string' ? answer.uuid : '',
        };
      } catch (error) {
        log.error('shell extension', error);
        return { state: 'not_needed', uuid: '' };
      }
    },
    clearWebStorage: async (keep) => {
      await invoke('clear_web_storage', { keep });
    },
    desktopFacts: () => invoke('desktop_facts'),
  };
}
