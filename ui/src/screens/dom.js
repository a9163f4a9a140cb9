// The one small element builder the screens use, and the patch that puts a freshly built
// screen onto the page. It works on whatever document it is given, so the screens draw into a
// test document as they draw into the page.
//
// Every render builds the whole screen anew, but the page keeps the elements that did not
// change: a focused button, a ticked box that has the keyboard, a selected code and the scroll
// position then survive the once-a-second redraw, and a live region stays the same element,
// so assistive technology hears only what changed.

const svgNs = 'http://www.w3.org/2000/svg';

/**
 * @typedef {string|number|boolean|null|undefined|((event: Event) => void)} AttrValue
 * @typedef {Record<string, AttrValue>} Attrs
 * @typedef {Node|string|null|undefined|false} Child
 */

// What the builder knows about an element that is not in the document: the key that tells two
// elements of the same tag apart when a screen is patched, and the element's event actions.
/** @type {WeakMap<Node, string>} */
const keys = new WeakMap();
/** @type {WeakMap<Node, Record<string, (event: Event) => void>>} */
const actions = new WeakMap();
/** @type {WeakMap<Node, Set<string>>} */
const listened = new WeakMap();

/**
 * Each event type gets one listener for the element's life; it runs whichever action the
 * latest render gave, so a kept element answers with the new screen's action.
 * @param {Element} node
 * @param {string} type
 */
function listen(node, type) {
  const types = listened.get(node) ?? new Set();
  if (types.has(type)) return;
  types.add(type);
  listened.set(node, types);
  node.addEventListener(type, (event) => actions.get(node)?.[type]?.(event));
}

/**
 * Element builder bound to one document.
 * `el(tag, attrs, children)`: attributes are set in the order given; a value that is null,
 * undefined or false is left out, true gives an empty attribute, and a function under a name
 * starting with "on" becomes the action for the event after "on". The name `key` is not an
 * attribute: when a screen is patched, an element is only ever patched into one of the same
 * tag and key, and an element without a key goes by its class.
 * Children are appended in order; absent ones and empty texts are skipped.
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
      if (name === 'key') {
        keys.set(node, String(value));
        continue;
      }
      if (typeof value === 'function') {
        if (!name.startsWith('on')) continue;
        const type = name.slice(2);
        const own = actions.get(node) ?? {};
        own[type] = value;
        actions.set(node, own);
        listen(node, type);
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
 * Puts a screen's top-level elements under the root, dropping absent ones. Afterwards the
 * root's tree equals the given one in tags, attributes, texts, ticked boxes and actions; the
 * elements the page already had where the new screen has the same are kept.
 * @param {Element} root
 * @param {Child[]} nodes built by a builder of the root's document
 */
export function replaceScreen(root, nodes) {
  const present = /** @type {Node[]} */ (
    nodes.filter((n) => n !== null && n !== undefined && n !== false)
  );
  patchChildren(root, present);
}

/**
 * Old children are matched to the new ones in order, each to the next old child of the same
 * kind; a matched child is patched where it stands, new ones are inserted and the unmatched
 * old ones removed. No kept node is ever moved, since moving a node takes the focus from it.
 * @param {Node} parent
 * @param {Node[]} next
 */
function patchChildren(parent, next) {
  let cursor = parent.firstChild;
  for (const node of next) {
    const match = findMatch(cursor, node);
    if (!match) {
      parent.insertBefore(node, cursor);
      continue;
    }
    while (cursor !== match) {
      const gone = /** @type {ChildNode} */ (cursor);
      cursor = gone.nextSibling;
      gone.remove();
    }
    patchNode(match, node);
    cursor = match.nextSibling;
  }
  while (cursor) {
    const gone = /** @type {ChildNode} */ (cursor);
    cursor = gone.nextSibling;
    gone.remove();
  }
}

/**
 * @param {ChildNode|null} from
 * @param {Node} node
 */
function findMatch(from, node) {
  for (let old = from; old; old = old.nextSibling) {
    if (sameKind(old, node)) return old;
  }
  return null;
}

/**
 * @param {Node} old
 * @param {Node} node
 */
function sameKind(old, node) {
  if (old.nodeType !== node.nodeType) return false;
  if (node.nodeType !== 1) return true;
  const a = /** @type {Element} */ (old);
  const b = /** @type {Element} */ (node);
  return a.namespaceURI === b.namespaceURI && a.localName === b.localName && keyOf(a) === keyOf(b);
}

/**
 * An element without a key of its own goes by its class, so a QR frame is never patched into
 * the countdown row beside it.
 * @param {Element} node
 */
function keyOf(node) {
  return keys.get(node) ?? node.getAttribute('class') ?? '';
}

/**
 * @param {Node} old
 * @param {Node} node of the same kind
 */
function patchNode(old, node) {
  if (old.nodeType !== 1) {
    if (old.nodeValue !== node.nodeValue) old.nodeValue = node.nodeValue;
    return;
  }
  const target = /** @type {Element} */ (old);
  const source = /** @type {Element} */ (node);
  patchAttributes(target, source);
  // A box the user has clicked no longer follows its attribute; the screen's state is the truth.
  if (target.localName === 'input') {
    const box = /** @type {HTMLInputElement} */ (target);
    const wanted = /** @type {HTMLInputElement} */ (source).checked;
    if (box.checked !== wanted) box.checked = wanted;
  }
  patchActions(target, source);
  patchChildren(target, Array.from(source.childNodes));
}

/**
 * Only attributes whose value differs are written: writing a canvas's size, even the same
 * one, wipes its picture.
 * @param {Element} target
 * @param {Element} source
 */
function patchAttributes(target, source) {
  for (const { name } of Array.from(target.attributes)) {
    if (!source.hasAttribute(name)) target.removeAttribute(name);
  }
  for (const { name, value } of Array.from(source.attributes)) {
    if (target.getAttribute(name) !== value) target.setAttribute(name, value);
  }
}

/**
 * @param {Element} target
 * @param {Element} source
 */
function patchActions(target, source) {
  const wanted = actions.get(source) ?? {};
  for (const type of Object.keys(wanted)) listen(target, type);
  actions.set(target, { ...wanted });
}
