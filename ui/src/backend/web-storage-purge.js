// Removing a secret from the web view's local storage for good. The page's removeItem takes a
// key out of what the page reads, but its bytes stay in the storage's files until the engine
// rewrites them; only the web view's data manager, which the host drives, deletes them. It
// deletes every item, so the host is given the others to write back once it is done; the page
// keeps its device id, its unsent segments and the rest.

/**
 * Local storage as far as the snapshot needs it: the page's `localStorage`.
 * @typedef {object} ListableStorage
 * @property {number} length
 * @property {(index: number) => string|null} key
 * @property {(key: string) => string|null} getItem
 */

/**
 * Every item of `storage` except those named in `drop`; null when the storage cannot be read
 * whole (then nothing may be cleared, or items would be lost).
 * @param {ListableStorage|null|undefined} storage
 * @param {readonly string[]} drop
 * @returns {Record<string, string>|null}
 */
export function storageSnapshot(storage, drop) {
  try {
    if (!storage || typeof storage.key !== 'function') return null;
    /** @type {Record<string, string>} */
    const items = {};
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key === null || drop.includes(key)) continue;
      const value = storage.getItem(key);
      if (typeof value !== 'string') return null;
      items[key] = value;
    }
    return items;
  } catch {
    return null;
  }
}

/**
 * Has the host clear the page's local storage and write back every item but `drop`. Never
 * rejects: a storage that cannot be listed is left as it is, and a refused clear changes
 * nothing, so either way the page keeps what it had.
 * @param {{storage: () => (ListableStorage|null|undefined), drop: readonly string[],
 *   clear: (keep: Record<string, string>) => Promise<void>,
 *   log?: {error: (...args: any[]) => void}}} options
 * @returns {Promise<boolean>} whether the clear was started
 */
export async function purgeLocalStorage({ storage, drop, clear, log = console }) {
  let listed;
  try {
    listed = storage();
  } catch {
    listed = null;
  }
  const keep = storageSnapshot(listed, drop);
  if (keep === null) {
    log.error('web storage', 'cannot list local storage; the old copy stays until it is rewritten');
    return false;
  }
  try {
    await clear(keep);
    return true;
  } catch (error) {
    log.error('web storage', error);
    return false;
  }
}
