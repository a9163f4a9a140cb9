// Stand-ins for the web view's local storage.

/** A working store; `entries` shows what is kept. */
export class MemoryStorage {
  /** @type {Map<string, string>} */
  entries = new Map();

  getItem(key) {
    return this.entries.has(key) ? this.entries.get(key) : null;
  }

  setItem(key, value) {
    this.entries.set(key, String(value));
  }

  removeItem(key) {
    this.entries.delete(key);
  }

  get length() {
    return this.entries.size;
  }

  /** @param {number} index */
  key(index) {
    return [...this.entries.keys()][index] ?? null;
  }
}

/** A store that refuses every access, as a broken or forbidden local storage does. */
export class RefusingStorage {
  getItem() {
    throw new Error('storage refused the read');
  }

  setItem() {
    throw new Error('storage refused the write');
  }

  removeItem() {
    throw new Error('storage refused the removal');
  }
}
