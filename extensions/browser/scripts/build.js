#!/usr/bin/env node
// Makes the extension for both browser families from one source:
//   OUTDIR/chromium/            unpacked, for "Load unpacked" (Manifest V3, the fixed key)
//   OUTDIR/firefox/             unpacked, for a temporary add-on (Manifest V2, the fixed id)
//   OUTDIR/korvane-chromium.zip the archive a Chromium-family store takes
//   OUTDIR/korvane-firefox.xpi  the same for Firefox, unsigned
// The ids and the bridge's name come from data/browser-extension.json, which the companion's
// native messaging manifests read too, so every manifest names the same extension and the
// extension the same bridge; the version is the program's own, from data/identity.json.

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const repo = resolve(root, '..', '..');

/**
 * @param {string[]} argv
 * @returns {string}
 */
function outdirFrom(argv) {
  const at = argv.indexOf('--outdir');
  if (at < 0 || !argv[at + 1]) throw new Error('usage: build.js --outdir DIR');
  return resolve(argv[at + 1]);
}

/**
 * The manifest of one family with the shared ids and the program's version put in.
 * @param {'chromium'|'firefox'} family
 * @param {{chromiumKey: string, firefoxId: string}} ids
 * @param {string} version
 * @returns {object}
 */
export function manifestFor(family, ids, version) {
  const source = JSON.parse(readFileSync(join(root, 'manifests', `${family}.json`), 'utf8'));
  const manifest = { ...source, version };
  if (family === 'chromium') return { ...manifest, key: ids.chromiumKey };
  manifest.browser_specific_settings.gecko.id = ids.firefoxId;
  return manifest;
}

/**
 * The module that gives background.js the bridge's name.
 * @param {string} name
 * @returns {string}
 */
export function bridgeNameModule(name) {
  return `// Written by scripts/build.js from data/browser-extension.json.\nexport const BRIDGE_NAME = ${JSON.stringify(name)};\n`;
}

const sources = {
  chromium: ['background.js', 'reporter.js', 'report-rules.js'],
  firefox: ['background.html', 'background.js', 'reporter.js', 'report-rules.js'],
};

function build(outdir) {
  const ids = JSON.parse(readFileSync(join(repo, 'data', 'browser-extension.json'), 'utf8'));
  const { version } = JSON.parse(readFileSync(join(repo, 'data', 'identity.json'), 'utf8'));
  mkdirSync(outdir, { recursive: true });
  for (const family of /** @type {const} */ (['chromium', 'firefox'])) {
    const dir = join(outdir, family);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    const files = [
      ...sources[family],
      'bridge-name.js',
      'icon-48.png',
      'icon-256.png',
      'manifest.json',
    ];
    for (const file of sources[family]) copyFileSync(join(root, 'src', file), join(dir, file));
    writeFileSync(join(dir, 'bridge-name.js'), bridgeNameModule(ids.bridgeName));
    copyFileSync(join(repo, 'icons', 'korvane-48.png'), join(dir, 'icon-48.png'));
    copyFileSync(join(repo, 'icons', 'korvane-256.png'), join(dir, 'icon-256.png'));
    writeFileSync(
      join(dir, 'manifest.json'),
      JSON.stringify(manifestFor(family, ids, version), null, 2) + '\n',
    );
    const archive = join(
      outdir,
      family === 'chromium' ? 'korvane-chromium.zip' : 'korvane-firefox.xpi',
    );
    rmSync(archive, { force: true });
    // Python's zipfile stores the names as given, so the manifest sits at the archive's root.
    execFileSync('python3', ['-m', 'zipfile', '-c', archive, ...files], { cwd: dir });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  build(outdirFrom(process.argv.slice(2)));
}
