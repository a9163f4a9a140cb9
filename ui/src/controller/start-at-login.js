// Start at login as the host keeps it; the state holds what the host last said.

/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * @typedef {object} StartAtLogin
 * @property {() => Promise<void>} read
 * @property {() => Promise<void>} switchOn   a completed link; the host's answer is read back
 * @property {() => Promise<void>} switchOff   the link ended
 * @property {() => Promise<void>} toggle   the status screen's box
 */

/**
 * @param {{state: ControllerState,
 *   host: Pick<import('../host/host.js').Host, 'readStartAtLogin'|'setStartAtLogin'>,
 *   redraw: () => void}} deps
 * @returns {StartAtLogin}
 */
export function createStartAtLogin({ state, host, redraw }) {
  async function read() {
    state.startAtLogin = (await host.readStartAtLogin()) ? 'on' : 'off';
  }

  return {
    read,
    async switchOn() {
      await host.setStartAtLogin(true);
      await read();
    },
    async switchOff() {
      await host.setStartAtLogin(false);
      state.startAtLogin = 'off';
    },
    async toggle() {
      await host.setStartAtLogin(state.startAtLogin !== 'on');
      await read();
      // The click has already flipped the box on the screen; when the host refused, the state
      // and so the screen's key are unchanged, and only a fresh drawing puts the box back.
      redraw();
    },
  };
}
