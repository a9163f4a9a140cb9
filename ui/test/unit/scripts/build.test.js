import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtemp, readFile, readdir, rm, writeFile, mkdir } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { bundle, defaultSettings, outDirFrom, settingsFrom } from '../../../scripts/build.js';
import { buildSettings } from '../../../src/backend/backend-settings.js';

test('the output folder comes from --outdir, relative to the working directory', () => {
  const cwd = '/some/where';
  const cases = [
    [['--outdir', 'out'], resolve(cwd, 'out')],
    [['--outdir=/abs/dist'], '/abs/dist'],
    [['--outdir', 'a', '--outdir', 'b'], resolve(cwd, 'b')],
  ];
  for (const [args, expected] of cases)
    assert.equal(outDirFrom(args, cwd), expected, args.join(' '));
  assert.match(outDirFrom([], cwd), /ui[/\\]dist$/);
  for (const args of [['--outdir'], ['--outdir='], ['--out', 'x'], ['dist']]) {
    assert.throws(() => outDirFrom(args, cwd), undefined, args.join(' '));
  }
});

test('backend settings: defaults for unset or empty variables, refused when unusable', () => {
  assert.deepEqual(settingsFrom({}), defaultSettings);
  assert.deepEqual(
    settingsFrom({ SUPABASE_URL: '', SUPABASE_PUBLISHABLE_KEY: '' }),
    defaultSettings,
  );
  assert.deepEqual(
    settingsFrom({ SUPABASE_URL: 'https://x.example', SUPABASE_PUBLISHABLE_KEY: 'k' }),
    {
      SUPABASE_URL: 'https://x.example',
      SUPABASE_PUBLISHABLE_KEY: 'k',
    },
  );
  assert.throws(() => settingsFrom({ SUPABASE_URL: 'not a url' }), /SUPABASE_URL/);
  assert.throws(() => settingsFrom({ SUPABASE_URL: 'ftp://x.example' }), /SUPABASE_URL/);
  assert.throws(
    () => settingsFrom({ SUPABASE_PUBLISHABLE_KEY: '   ' }),
    /SUPABASE_PUBLISHABLE_KEY/,
  );
});

test('backend settings: the development defaults are the shared ones of data/dev-backend.json', () => {
  const shared = JSON.parse(
    readFileSync(new URL('../../../../data/dev-backend.json', import.meta.url), 'utf8'),
  );
  assert.deepEqual(defaultSettings, {
    SUPABASE_URL: shared.url,
    SUPABASE_PUBLISHABLE_KEY: shared.publishableKey,
  });
  assert.deepEqual(buildSettings(), { url: shared.url, key: shared.publishableKey });
});

test('a bundle holds the page, one script, one style sheet and fonts, with the given backend', async (t) => {
  const scratch = await mkdtemp(join(tmpdir(), 'korvane-ui-build-'));
  t.after(() => rm(scratch, { recursive: true, force: true }));
  const out = join(scratch, 'dist');
  const env = {
    SUPABASE_URL: 'http://127.0.0.1:6123',
    SUPABASE_PUBLISHABLE_KEY: 'sb_publishable_testkey',
  };

  // A folder left by an earlier bundle is emptied first.
  await mkdir(join(out, 'fonts'), { recursive: true });
  await writeFile(join(out, 'fonts', 'stale.woff2'), '');
  await bundle(out, env);

  assert.deepEqual((await readdir(out)).sort(), ['app.js', 'fonts', 'index.html', 'styles.css']);
  const fonts = await readdir(join(out, 'fonts'));
  assert.ok(!fonts.includes('stale.woff2'));
  assert.equal(fonts.filter((f) => f.endsWith('.woff2')).length, 14);
  assert.equal(fonts.filter((f) => f.endsWith('.woff')).length, 14);
  const script = await readFile(join(out, 'app.js'), 'utf8');
  assert.ok(script.includes(env.SUPABASE_URL));
  assert.ok(script.includes(env.SUPABASE_PUBLISHABLE_KEY));
  assert.ok(!script.includes(defaultSettings.SUPABASE_PUBLISHABLE_KEY));
  const styles = await readFile(join(out, 'styles.css'), 'utf8');
  assert.ok(
    styles.includes('url("./fonts/manrope-latin-500-normal.woff2")'),
    'fonts are named relative to the sheet',
  );

  await t.test('a folder with anything else in it is refused and left as it was', async () => {
    const other = join(scratch, 'other');
    await mkdir(other);
    await writeFile(join(other, 'notes.txt'), 'keep me');
    await assert.rejects(bundle(other, env), /not a UI bundle/);
    assert.equal(await readFile(join(other, 'notes.txt'), 'utf8'), 'keep me');
  });
});
