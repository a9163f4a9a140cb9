// Whether the page can be seen. A companion started at login spends most of its life with the
// window hidden; the screen is only worth building while someone can look at it.

/**
 * @typedef {object} Visibility
 * @property {() => boolean} hidden  true while nobody can see the page
 * @property {(listener: () => void) => void} onShown  calls the listener each time the page
 *   becomes visible again
 */

/**
 * The page is always visible: for documents without the visibility API and for tests that
 * are not about it.
 * @type {Visibility}
 */
export const alwaysShown = Object.freeze({
  hidden: () => false,
  onShown: () => {},
});

/**
 * The page's visibility as the document reports it.
 * @param {Document} doc
 * @returns {Visibility}
 */
export function documentVisibility(doc) {
  if (typeof doc.visibilityState !== 'string') return alwaysShown;
  return {
    hidden: () => doc.visibilityState === 'hidden',
    onShown(listener) {
      doc.addEventListener('visibilitychange', () => {
        if (doc.visibilityState !== 'hidden') listener();
      });
    },
  };
}
