// Escape leaves a view wherever the focus is, also after a click on its text.

/** @typedef {import('../types.js').ControllerState} ControllerState */

/**
 * @param {Element} root   the document's `main#app`; its document takes the listener
 * @param {{state: ControllerState, hideComputer: () => void, hideSent: () => void}} views
 */
export function listenForEscape(root, { state, hideComputer, hideSent }) {
  root.ownerDocument?.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (state.showingComputer) {
      event.preventDefault();
      hideComputer();
    } else if (state.showingSent) {
      event.preventDefault();
      hideSent();
    }
  });
}
