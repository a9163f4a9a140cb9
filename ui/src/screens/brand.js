// The word mark: a ring with a 250-degree arc and two bars (you and your rival), then the name.

/**
 * @param {ReturnType<import('./dom.js').createBuilder>} b
 * @returns {HTMLElement}
 */
export function brandMark(b) {
  const picture = b.svg(
    'svg',
    { width: '24', height: '24', viewBox: '0 0 100 100', 'aria-hidden': 'true' },
    [
      b.svg('circle', {
        class: 'track',
        cx: '50',
        cy: '50',
        r: '32.2',
        fill: 'none',
        'stroke-width': '8',
      }),
      b.svg('path', {
        class: 'arc',
        d: 'M50 17.8 A32.2 32.2 0 1 1 19.74 61.01',
        fill: 'none',
        'stroke-width': '8',
        'stroke-linecap': 'round',
      }),
      b.svg('rect', {
        class: 'you',
        x: '37.3',
        y: '33.4',
        width: '10.7',
        height: '33.2',
        rx: '5.35',
      }),
      b.svg('rect', {
        class: 'rival',
        x: '52',
        y: '45.1',
        width: '10.7',
        height: '21.5',
        rx: '5.35',
      }),
    ],
  );
  return b.el('div', { class: 'brand' }, [picture, 'korvane']);
}
