// The view of what was sent: every segment the backend accepted from this computer for the
// running session and the last ended one, on the local clock, with what still waits. It has no
// live region: it changes with every push, and is read when someone goes to it.
import { formatLength, formatShare, formatTimeOfDay } from './format.js';
import { barOrder, stateNames } from './state-names.js';

/** @typedef {ReturnType<typeof import('./dom.js').createBuilder>} Builder */
/** @typedef {import('./sent-view-model.js').SentView} SentView */
/** @typedef {import('./sent-view-model.js').SentSessionView} SentSessionView */
/** @typedef {import('../types.js').StateTotals} StateTotals */

export const sentViewTitle = 'What was sent';
export const nothingElseLine =
  'Nothing else leaves this computer: no app or site names, no window titles.';

/**
 * "Working 12 min, Distracted under 1 min", the states with time only, in the bar's order.
 * @param {StateTotals} totals
 */
export function totalsText(totals) {
  const parts = barOrder
    .filter((state) => totals[state] > 0)
    .map((state) => `${stateNames[state]} ${formatShare(totals[state])}`);
  return parts.length > 0 ? parts.join(', ') : 'nothing yet';
}

/**
 * @param {Builder} b
 * @param {SentSessionView} session
 */
function sessionBlock(b, session) {
  const title = session.kind === 'running' ? 'This session' : 'Last session';
  const span = `${formatTimeOfDay(session.startedAt)} to ${formatTimeOfDay(session.endedAt)}`;
  const heading = `${title}, ${span}`;
  const waitingLine =
    session.waitingSec > 0
      ? b.el('p', { class: 'muted small' }, [
          `Waiting to be sent: ${formatLength(session.waitingSec)}.`,
        ])
      : null;
  const rows = session.rows.map((row) =>
    b.el('tr', { class: row.waiting ? 'waiting' : null }, [
      b.el('td', {}, [`${formatTimeOfDay(row.startMs)}–${formatTimeOfDay(row.endMs)}`]),
      b.el('td', {}, [
        b.el('span', { class: `swatch ${row.state}`, 'aria-hidden': 'true' }),
        stateNames[row.state] ?? row.state,
        row.waiting ? b.el('span', { class: 'tag' }, ['waiting']) : null,
      ]),
      b.el('td', {}, [formatLength((row.endMs - row.startMs) / 1000)]),
    ]),
  );
  const table =
    rows.length > 0
      ? b.el('table', { class: 'segments small' }, [
          b.el('caption', { class: 'hidden-caption' }, [`Segments of ${title.toLowerCase()}`]),
          b.el('thead', {}, [
            b.el('tr', {}, [
              b.el('th', { scope: 'col' }, ['Time']),
              b.el('th', { scope: 'col' }, ['State']),
              b.el('th', { scope: 'col' }, ['Length']),
            ]),
          ]),
          b.el('tbody', {}, rows),
        ])
      : b.el('p', { class: 'muted small' }, ['Nothing sent yet.']);
  return b.el('section', { class: 'card', key: `sent-${session.kind}` }, [
    b.el('h2', {}, [heading]),
    b.el('p', { class: 'small' }, [`Accepted: ${totalsText(session.accepted)}.`]),
    waitingLine,
    table,
  ]);
}

/**
 * The view as the screen's elements after the brand mark.
 * @param {Builder} b
 * @param {SentView} view
 */
export function sentViewElements(b, view) {
  const body =
    view.sessions.length > 0
      ? view.sessions.map((session) => sessionBlock(b, session))
      : [b.el('p', { class: 'muted' }, ['No session has been sent from this computer yet.'])];
  return [
    b.el(
      'section',
      { class: 'sent-view', key: 'sent-view', 'aria-labelledby': 'sent-view-title' },
      [
        b.el('div', { class: 'row' }, [
          b.el('h1', { id: 'sent-view-title', tabindex: '-1' }, [sentViewTitle]),
          b.el('span', { class: 'spacer' }),
          b.button('Back', 'link', view.onBack),
        ]),
        b.el('p', { class: 'muted small' }, [nothingElseLine]),
        b.el(
          'div',
          {
            class: 'sent-list',
            tabindex: '0',
            role: 'region',
            'aria-label': 'Segments sent',
          },
          body,
        ),
      ],
    ),
  ];
}
