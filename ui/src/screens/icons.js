// Three line icons in a 24 by 24 box; the style sheet sizes and colours them.

/** @typedef {ReturnType<import('./dom.js').createBuilder>} Builder */

/**
 * @param {Builder} b
 * @param {import('./dom.js').Child[]} parts
 */
function lineIcon(b, parts) {
  return b.svg(
    'svg',
    {
      class: 'icon',
      'aria-hidden': 'true',
      viewBox: '0 0 24 24',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': '2',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    },
    parts,
  );
}

/**
 * A shield with a check mark inside (privacy card).
 * @param {Builder} b
 * @returns {SVGElement}
 */
export function shieldIcon(b) {
  return lineIcon(b, [
    b.svg('path', {
      d: 'M20 13c0 5-3.5 7.5-7.66 8.95a1 1 0 0 1-.67-.01C7.5 20.5 4 18 4 13V6a1 1 0 0 1 1-1c2 0 4.5-1.2 6.24-2.72a1.17 1.17 0 0 1 1.52 0C14.51 3.81 17 5 19 5a1 1 0 0 1 1 1z',
    }),
    b.svg('path', { d: 'm9 12 2 2 4-4' }),
  ]);
}

/**
 * A monitor on a stand with a phone at its lower right (session card).
 * @param {Builder} b
 * @returns {SVGElement}
 */
export function monitorPhoneIcon(b) {
  return lineIcon(b, [
    b.svg('path', { d: 'M18 8V6a2 2 0 0 0-2-2H4a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h8' }),
    b.svg('path', { d: 'M10 19v-3.96 3.15' }),
    b.svg('path', { d: 'M7 19h5' }),
    b.svg('rect', { x: '16', y: '12', width: '6', height: '10', rx: '2' }),
  ]);
}

/**
 * An open laptop (waiting card).
 * @param {Builder} b
 * @returns {SVGElement}
 */
export function laptopIcon(b) {
  return lineIcon(b, [
    b.svg('path', {
      d: 'M18 5a2 2 0 0 1 2 2v8.526a2 2 0 0 0 .212.897l1.068 2.127a1 1 0 0 1-.9 1.45H3.62a1 1 0 0 1-.9-1.45l1.068-2.127A2 2 0 0 0 4 15.526V7a2 2 0 0 1 2-2z',
    }),
    b.svg('path', { d: 'M20.054 15.987H3.946' }),
  ]);
}
