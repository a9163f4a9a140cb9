import assert from 'node:assert/strict';
import { test } from 'node:test';
import { purgeLocalStorage, storageSnapshot } from '../../../src/backend/web-storage-purge.js';
import { MemoryStorage, RefusingStorage } from '../../support/memory-storage.js';

const quiet = { error: () => {} };

function pageStorage() {
  const storage = new MemoryStorage();
  storage.setItem('korvane-device-id', 'd-1');
  storage.setItem('korvane-desktop-auth', '{"refresh_token":"r"}');
  storage.setItem('korvane-unsent-segments', '[{"from":1}]');
  return storage;
}

test('the host is given every item but the dropped ones to write back', async () => {
  const storage = pageStorage();
  /** @type {Record<string, string>[]} */
  const asked = [];
  const started = await purgeLocalStorage({
    storage: () => storage,
    drop: ['korvane-desktop-auth'],
    clear: async (keep) => {
      asked.push(keep);
    },
    log: quiet,
  });
  assert.equal(started, true);
  assert.deepEqual(asked, [
    { 'korvane-device-id': 'd-1', 'korvane-unsent-segments': '[{"from":1}]' },
  ]);
});

test('nothing is cleared when the storage cannot be listed whole, and a refusal never throws', async (t) => {
  const unlistable = [
    { name: 'refusing', storage: () => new RefusingStorage() },
    { name: 'no key()', storage: () => ({ length: 1, getItem: () => 'x' }) },
    {
      name: 'a key that cannot be read',
      storage: () => ({ length: 1, key: () => 'k', getItem: () => null }),
    },
    {
      name: 'touching it throws',
      storage: () => {
        throw new Error('SecurityError');
      },
    },
  ];
  for (const { name, storage } of unlistable) {
    await t.test(name, async () => {
      let cleared = 0;
      const started = await purgeLocalStorage({
        storage: /** @type {any} */ (storage),
        drop: [],
        clear: async () => {
          cleared += 1;
        },
        log: quiet,
      });
      assert.equal(started, false);
      assert.equal(cleared, 0);
    });
  }
  await t.test('the host refuses', async () => {
    const started = await purgeLocalStorage({
      storage: () => pageStorage(),
      drop: [],
      clear: async () => {
        throw new Error('unavailable: there is no web view');
      },
      log: quiet,
    });
    assert.equal(started, false);
  });
  assert.deepEqual(storageSnapshot(new MemoryStorage(), ['a']), {});
});
