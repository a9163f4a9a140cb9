// The one small element builder the screens use. It works on whatever document it is given,
// so the screens draw into a test document as they draw into the page.

const svgNs = 'http://www.w3.org/2000/svg';

/**
 * @typedef {string|number|boolean|null|undefined|((event: Event) => void)} AttrValue
 * @typedef {Record<string, AttrValue>} Attrs
 * @typedef {Node|string|null|undefined|false} Child
 */

/**
 * Element builder bound to one document.
 * `el(tag, attrs, children)`: attributes are set in the order given; a value that is null,
 * undefined or false is left out, true gives an empty attribute, and a function under a name
 * starting with "on" becomes a listener for the event after "on". Children are appended in
 * order; absent ones and empty texts are skipped.
 * @param {Document} doc
 */
export function createBuilder(doc) {
  /**
   * @param {Element} node
   * @param {Attrs} attrs
   * @param {Child[]} children
   */
  function fill(node, attrs, children) {
    for (const [name, value] of Object.entries(attrs)) {
      if (value === null || value === undefined || value === false) continue;
      if (typeof value === 'function') {
        if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
        continue;
      }
      node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false || child === '') continue;
      node.append(typeof child === 'string' ? doc.createTextNode(child) : child);
    }
    return node;
  }

  return {
    /**
     * @param {string} tag
     * @param {Attrs} [attrs]
     * @param {Child[]} [children]
     * @returns {HTMLElement}
     */
    el(tag, attrs = {}, children = []) {
      return /** @type {HTMLElement} */ (fill(doc.createElement(tag), attrs, children));
    },

    /**
     * @param {string} tag
     * @param {Attrs} [attrs]
     * @param {Child[]} [children]
     * @returns {SVGElement}
     */
    svg(tag, attrs = {}, children = []) {
      return /** @type {SVGElement} */ (fill(doc.createElementNS(svgNs, tag), attrs, children));
    },

    /**
     * A button of type "button"; an empty class gives a plain button.
     * @param {string} label
     * @param {string} className
     * @param {() => void} onClick
     * @returns {HTMLButtonElement}
     */
    button(label, className, onClick) {
      const node = doc.createElement('button');
      return /** @type {HTMLButtonElement} */ (
        fill(node, { type: 'button', class: className || null, onclick: () => onClick() }, [label])
      );
    },
  };
}

/**
 * Puts a screen's top-level elements under the root in one replacement, dropping absent ones.
 * @param {Element} root
 * @param {Child[]} nodes
 */
export function replaceScreen(root, nodes) {
  const present = /** @type {Node[]} */ (nodes.filter((n) => n !== null && n !== undefined && n !== false));
  root.replaceChildren(...present);
}
