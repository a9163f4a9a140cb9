// What the status screen is handed, with nothing to show but the account: a test names only
// the fields its case is about.

/** Seconds per state for a session nothing was tracked in yet. */
export const zeroTotals = Object.freeze({ work: 0, neutral: 0, distract: 0, unknown: 0, idle: 0 });

/**
 * @param {object} [overrides]
 * @returns {import('../../src/types.js').StatusModel}
 */
export function statusModel(overrides = {}) {
  return {
    account: '@mira',
    platform: 'linux',
    session: null,
    error: null,
    startAtLogin: 'on',
    onToggleStartAtLogin: () => {},
    onUnlink: () => {},
    ...overrides,
  };
}
