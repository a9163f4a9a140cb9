import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const repo = new URL('../../../', import.meta.url);

test('each built extension asks for the bridge the data file names', async (t) => {
  const out = mkdtempSync(join(tmpdir(), 'korvane-extension-'));
  t.after(() => rmSync(out, { recursive: true, force: true }));
  execFileSync(process.execPath, [
    new URL('../scripts/build.js', import.meta.url).pathname,
    '--outdir',
    out,
  ]);
  const { bridgeName } = JSON.parse(
    readFileSync(new URL('data/browser-extension.json', repo), 'utf8'),
  );
  for (const family of ['chromium', 'firefox']) {
    const built = await import(pathToFileURL(join(out, family, 'bridge-name.js')).href);
    assert.equal(built.BRIDGE_NAME, bridgeName, family);
  }
});
