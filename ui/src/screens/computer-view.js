// The "This computer" view: one row a concern, its state and, where the user can act, what to
// do. Like the view of what was sent it has no live region; it is read when someone goes to it.
import { computerTexts as t } from './messages.js';

/** @typedef {ReturnType<typeof import('./dom.js').createBuilder>} Builder */
/** @typedef {import('./computer-view-model.js').ComputerView} ComputerView */
/** @typedef {import('./computer-view-model.js').ComputerRow} ComputerRow */

export const computerViewTitle = t.title;

/**
 * @param {Builder} b
 * @param {ComputerRow} row
 * @param {ComputerView} view
 */
function rowElement(b, row, view) {
  const unlock = row.unlock && view.onUnlockKeyring;
  return b.el(
    'li',
    { class: row.needsUser ? 'concern needs-user' : 'concern', key: `concern-${row.id}` },
    [
      b.el('h2', {}, [row.title]),
      ...row.states.map((state) => b.el('p', { class: 'state' }, [state])),
      row.todo ? b.el('p', { class: 'muted small todo' }, [row.todo]) : null,
      row.command ? b.el('code', { class: 'command' }, [row.command]) : null,
      unlock
        ? b.button(t.unlock, 'unlock', /** @type {() => void} */ (view.onUnlockKeyring))
        : null,
    ],
  );
}

/**
 * The view as the screen's elements after the brand mark.
 * @param {Builder} b
 * @param {ComputerView} view
 */
export function computerViewElements(b, view) {
  return [
    b.el(
      'section',
      { class: 'computer-view', key: 'computer-view', 'aria-labelledby': 'computer-view-title' },
      [
        b.el('div', { class: 'row' }, [
          b.el('h1', { id: 'computer-view-title', tabindex: '-1' }, [computerViewTitle]),
          b.el('span', { class: 'spacer' }),
          b.button('Back', 'link', view.onBack),
        ]),
        b.el('p', { class: 'muted small' }, [t.intro]),
        b.el(
          'div',
          {
            class: 'computer-list',
            tabindex: '0',
            role: 'region',
            'aria-label': computerViewTitle,
          },
          [
            view.rows.length > 1 ? null : b.el('p', { class: 'muted small' }, [t.notReadYet]),
            b.el(
              'ul',
              { class: 'concerns' },
              view.rows.map((row) => rowElement(b, row, view)),
            ),
          ],
        ),
      ],
    ),
  ];
}
