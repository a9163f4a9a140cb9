// The "This computer" view: the host's facts, asked for at start and every few seconds while
// the view is open, and when the page last reached the Korvane service.

/** @typedef {import('../types.js').ControllerState} ControllerState */

// How often the view asks the host again while it is open.
export const desktopFactsIntervalMs = 5000;

/**
 * @typedef {object} ThisComputer
 * @property {() => Promise<void>} readFacts   never fails
 * @property {(t: number) => Promise<void>} readFactsWhenDue
 * @property {(reached: boolean) => void} noteServiceContact   a backend call got an answer, or
 *   did not
 * @property {(shown: boolean) => void} show   opens or closes the view
 */

/**
 * @param {{state: ControllerState, host: Pick<import('../host/host.js').Host, 'desktopFacts'>,
 *   clock: {now: () => number}, log: {error: (...args: any[]) => void},
 *   render: () => void}} deps
 * @returns {ThisComputer}
 */
export function createThisComputer({ state, host, clock, log, render }) {
  async function readFacts() {
    state.desktopFactsAt = clock.now();
    try {
      const facts = await host.desktopFacts?.();
      if (facts && typeof facts === 'object') state.desktopFacts = facts;
    } catch (failure) {
      log.error('desktop facts', failure);
    }
  }

  return {
    readFacts,
    async readFactsWhenDue(t) {
      if (t - state.desktopFactsAt >= desktopFactsIntervalMs) await readFacts();
    },
    noteServiceContact(reached) {
      const now = clock.now();
      if (reached) {
        state.service = { lastReachedAt: now, failingSince: null };
      } else if (state.service.failingSince === null) {
        state.service = { ...state.service, failingSince: now };
      }
    },
    show(shown) {
      if (state.showingComputer === shown) return;
      state.showingComputer = shown;
      if (shown) {
        state.showingSent = false;
        readFacts().then(render, (failure) => log.error('desktop facts', failure));
      }
      render();
    },
  };
}
