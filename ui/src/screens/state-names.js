// The states in the words the screens use for them outside the chip, and the order the bar
// and its legend draw them in.

/** @typedef {import('../types.js').ActivityState} ActivityState */

/** @type {Record<ActivityState, string>} */
export const stateNames = {
  work: 'Working',
  neutral: 'Neutral',
  unknown: 'Grey zone',
  idle: 'Idle',
  distract: 'Distracted',
};

/** The bar's fixed order, whatever order the totals come in. */
/** @type {ActivityState[]} */
export const barOrder = ['work', 'neutral', 'unknown', 'idle', 'distract'];
