// A key-value store that never throws. It needs the web view's local storage, which can
// refuse any access (a full disk, a private mode, a data folder the web process cannot
// write); even touching `globalThis.localStorage` may throw, so that happens inside the guard.

/**
 * @typedef {object} KeyValueStore
 * @property {(key: string) => string|null} getItem
 * @property {(key: string, value: string) => void} setItem
 * @property {(key: string) => void} removeItem
 */

/**
 * Wraps a store so that a failed read gives null and a failed write or removal is ignored.
 * @param {() => (KeyValueStore|null|undefined)} [resolve] finds the underlying store at each
 *   access; the page's local storage when left out
 * @returns {KeyValueStore}
 */
export function guardedStorage(resolve = () => globalThis.localStorage) {
  return {
    getItem(key) {
      try {
        const value = resolve()?.getItem(key);
        return typeof value === 'string' ? value : null;
      } catch {
        return null;
      }
    },
    setItem(key, value) {
      try {
        resolve()?.setItem(key, value);
      } catch {
        // A refused write keeps nothing; the next read reports that.
      }
    },
    removeItem(key) {
      try {
        resolve()?.removeItem(key);
      } catch {
        // A refused removal changes nothing; the next read still reports what is stored.
      }
    },
  };
}
