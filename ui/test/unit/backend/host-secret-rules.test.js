import assert from 'node:assert/strict';
import { test } from 'node:test';
import { authStorageKey } from '../../../src/backend/backend-client.js';
import { hostSecretRules, parseSecretRules } from '../../support/host-secret-rules.js';
import { MemorySecrets } from '../../support/memory-secrets.js';

test('the key the page keeps its sign-in under is one the host keeps as a secret', () => {
  // Otherwise every write of the sign-in is refused and it stays in the web storage's files.
  assert.ok(
    hostSecretRules.names.includes(authStorageKey),
    `${authStorageKey} is not among the host's secret names ${hostSecretRules.names.join(', ')}`,
  );
});

test('the rules are read from the header as the compiler reads them', () => {
  const header = `inline constexpr std::array<std::string_view, 2> kSecretNames{"a-b", "c"};
inline constexpr std::size_t kMaxSecretBytes = 16 * 1024;`;
  assert.deepEqual(parseSecretRules(header), { names: ['a-b', 'c'], maxBytes: 16_384 });
  assert.throws(() => parseSecretRules('kSecretNames{}'), /no kSecretNames or kMaxSecretBytes/);
});

test('the fake store refuses what the host refuses, at once and with nothing kept', async (t) => {
  const name = hostSecretRules.names[0];
  const longest = 'x'.repeat(hostSecretRules.maxBytes);
  // One more byte through a two-byte character: the bound is in bytes of UTF-8, not characters.
  const tooLong = 'é' + 'x'.repeat(hostSecretRules.maxBytes - 1);
  const cases = [
    { what: 'another name', call: (s) => s.write('korvane-device-id', 'd-1'), refused: /name/ },
    { what: 'another name, read', call: (s) => s.read('korvane-device-id'), refused: /name/ },
    { what: 'another name, remove', call: (s) => s.remove('other'), refused: /name/ },
    { what: 'the longest value', call: (s) => s.write(name, longest), refused: null },
    { what: 'a byte too long', call: (s) => s.write(name, tooLong), refused: /longer than/ },
    { what: 'a NUL character', call: (s) => s.write(name, 'a\0b'), refused: /NUL/ },
  ];
  for (const { what, call, refused } of cases) {
    await t.test(what, async () => {
      const secrets = new MemorySecrets();
      if (refused === null) {
        await call(secrets);
        assert.equal(secrets.entries.get(name), longest);
        return;
      }
      await assert.rejects(call(secrets), refused);
      assert.equal(secrets.entries.size, 0);
    });
  }
});
