// The one small element builder the screens use, and the patch that puts a freshly built
// screen onto the page. It works on whatever document it is given, so the screens draw into a
// test document as they draw into the page.
//
// A render describes the whole screen, but the page keeps the elements that did not change: a
// focused button, a ticked box that has the keyboard, a selected code and the scroll position
// then survive the once-a-second redraw, and a live region stays the same element, so
// assistive technology hears only what changed. A part of the screen whose inputs are the ones
// it was drawn from is not even built again: a stand-in tells the patch to leave the drawn
// element as it is, so a second passing costs what the clock and the totals need, not a
// whole screen built and compared.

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
 * A part as the page shows it: the inputs it was built from and the element it is now.
 * @typedef {{inputs: unknown[], node: Node}} DrawnPart
 */
/** @type {WeakMap<Element, Map<string, DrawnPart>>} */
const drawnParts = new WeakMap();
// Which part each built element is, so the patch can say which page element the part became.
/** @type {WeakMap<Node, {slot: string, entry: DrawnPart}>} */
const builtParts = new WeakMap();
// Which part a page element shows now. An element another part (or no part) was patched into
// no longer shows the old part's inputs.
/** @type {WeakMap<Node, string>} */
const shownSlot = new WeakMap();
/**
 * A stand-in: the page element to keep, and how to build the part anew where it cannot be.
 * @typedef {{node: Node, build: () => Node}} StandIn
 */
/** @type {WeakMap<Node, StandIn>} */
const standIns = new WeakMap();
// Stand-ins made since the last patch; one that lands inside a newly inserted element has no
// page element beside it to keep, and is built after all.
/** @type {ChildNode[]} */
let pendingStandIns = [];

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
 * @param {unknown[]} a
 * @param {unknown[]} b
 */
function sameInputs(a, b) {
  return a.length === b.length && a.every((value, k) => Object.is(value, b[k]));
}

/**
 * The next render builds every part anew, as when the page's elements may no longer show what
 * they were drawn from (a box the user ticked that the host then refused).
 * @param {object} root
 */
export function forgetDrawnParts(root) {
  drawnParts.delete(/** @type {Element} */ (root));
}

/**
 * Element builder bound to one document.
 * `el(tag, attrs, children)`: attributes are set in the order given; a value that is null,
 * undefined or false is left out, true gives an empty attribute, and a function under a name
 * starting with "on" becomes the action for the event after "on". The name `key` is not an
 * attribute: when a screen is patched, an element is only ever patched into one of the same
 * tag and key, and an element without a key goes by its class.
 * Children are appended in order; absent ones and empty texts are skipped.
 * With a root, `part` keeps the parts drawn under that root that have not changed.
 * @param {Document} doc
 * @param {Element|null} [root] where the screen being built is drawn
 */
export function createBuilder(doc, root = null) {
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

    /**
     * One part of the screen, named by its slot. `inputs` are everything `build` reads, each
     * compared by identity (texts and numbers by value, actions as the same function): while
     * they are the ones the page's element was built from, the element is left as it is.
     * The part must hold nothing the user can change, such as a box to tick.
     * @param {string} slot
     * @param {unknown[]} inputs
     * @param {() => Node} build
     * @returns {Node}
     */
    part(slot, inputs, build) {
      const fresh = () => {
        const node = build();
        if (root) {
          const entry = { inputs, node };
          partsOf(root).set(slot, entry);
          builtParts.set(node, { slot, entry });
          shownSlot.set(node, slot);
        }
        return node;
      };
      const drawn = root ? drawnParts.get(root)?.get(slot) : undefined;
      if (
        !drawn ||
        !root?.contains(drawn.node) ||
        shownSlot.get(drawn.node) !== slot ||
        !sameInputs(drawn.inputs, inputs)
      ) {
        return fresh();
      }
      const standIn = doc.createComment('');
      standIns.set(standIn, { node: drawn.node, build: fresh });
      pendingStandIns.push(standIn);
      return standIn;
    },
  };
}

/** @param {Element} root */
function partsOf(root) {
  let parts = drawnParts.get(root);
  if (!parts) {
    parts = new Map();
    drawnParts.set(root, parts);
  }
  return parts;
}

/**
 * The element a built node is on the page after the patch: itself where it was inserted,
 * the old element where it was patched into one.
 * @param {Node} built
 * @param {Node} shown
 */
function becomes(built, shown) {
  const part = builtParts.get(built);
  if (part) {
    part.entry.node = shown;
    shownSlot.set(shown, part.slot);
  } else if (shownSlot.has(shown)) {
    shownSlot.delete(shown);
  }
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
  try {
    patchChildren(root, present);
    // A stand-in still on the page sits inside an element that was inserted whole.
    for (let k = 0; k < pendingStandIns.length; k += 1) {
      const standIn = pendingStandIns[k];
      const kept = standIns.get(standIn);
      if (kept && root.contains(standIn)) standIn.replaceWith(kept.build());
    }
  } finally {
    pendingStandIns = [];
    // A part gone from the page is built anew if it comes back; holding it would keep its
    // elements (the pairing code's canvas and its pixels, say) for the program's life.
    const parts = drawnParts.get(root);
    parts?.forEach((drawn, slot) => {
      if (!root.contains(drawn.node)) parts.delete(slot);
    });
  }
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
  for (const item of next) {
    let node = item;
    const standIn = standIns.get(item);
    if (standIn) {
      const kept = findSelf(cursor, standIn.node);
      if (kept) {
        cursor = removeUpTo(cursor, kept).nextSibling;
        continue;
      }
      // The element to keep is not where this part now goes: the part is built after all.
      node = standIn.build();
    }
    const match = findMatch(cursor, node);
    if (!match) {
      parent.insertBefore(node, cursor);
      continue;
    }
    cursor = removeUpTo(cursor, match);
    patchNode(match, node);
    becomes(node, match);
    cursor = match.nextSibling;
  }
  while (cursor) {
    const gone = /** @type {ChildNode} */ (cursor);
    cursor = gone.nextSibling;
    gone.remove();
  }
}

/**
 * Removes the old children from `from` up to `kept`, which stays.
 * @param {ChildNode|null} from
 * @param {ChildNode} kept
 * @returns {ChildNode}
 */
function removeUpTo(from, kept) {
  let cursor = from;
  while (cursor !== kept) {
    const gone = /** @type {ChildNode} */ (cursor);
    cursor = gone.nextSibling;
    gone.remove();
  }
  return kept;
}

/**
 * @param {ChildNode|null} from
 * @param {Node} node
 * @returns {ChildNode|null}
 */
function findSelf(from, node) {
  for (let old = from; old; old = old.nextSibling) {
    if (old === node) return old;
  }
  return null;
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
