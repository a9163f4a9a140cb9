// Bundles the UI document into dist/ (or the folder after --outdir): index.html, one module
// script (app.js), one style sheet (styles.css) and the font files it names. That folder is
// what the native build embeds, so it is emptied first and holds nothing else.
//
// Backend settings come from the environment variables SUPABASE_URL and
// SUPABASE_PUBLISHABLE_KEY; without them the bundle talks to the local development backend.
import { build } from 'esbuild';
import { copyFile, mkdir, readdir, rm, stat } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { checkSettings, developmentSettings } from '../src/backend/backend-settings.js';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const defaultOutDir = join(uiDir, 'dist');

// What a bundle folder holds. An existing folder with anything else in it is refused rather
// than emptied, so a mistyped --outdir cannot wipe an unrelated folder.
const bundleEntries = new Set(['index.html', 'app.js', 'styles.css', 'fonts']);
// The most the page's script may weigh, gzip-compressed: room for the screens' own growth, not for a
// library part pulled in by mistake.
export const maxScriptGzipBytes = 64 * 1024;

export const defaultSettings = {
  SUPABASE_URL: developmentSettings().url,
  SUPABASE_PUBLISHABLE_KEY: developmentSettings().key,
};

/**
 * The backend settings of the bundle; an unset or empty variable takes the development value.
 * Throws when the result could not start the app (an unparsable URL, an empty key).
 * @param {NodeJS.ProcessEnv} env
 */
export function settingsFrom(env) {
  const url = env.SUPABASE_URL || defaultSettings.SUPABASE_URL;
  const key = env.SUPABASE_PUBLISHABLE_KEY || defaultSettings.SUPABASE_PUBLISHABLE_KEY;
  checkSettings({ url, key });
  return { SUPABASE_URL: url, SUPABASE_PUBLISHABLE_KEY: key };
}

/**
 * The output folder from the command line: `--outdir <dir>` or `--outdir=<dir>`, relative to
 * the working directory; ui/dist when absent.
 * @param {string[]} args the arguments after the script's name
 * @param {string} [cwd]
 * @returns {string}
 */
export function outDirFrom(args, cwd = process.cwd()) {
  let outDir = defaultOutDir;
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    let value;
    if (arg === '--outdir') {
      value = args[i + 1];
      i += 1;
    } else if (arg.startsWith('--outdir=')) {
      value = arg.slice('--outdir='.length);
    } else {
      throw new Error(`Unknown argument: ${arg} (usage: build.js [--outdir <dir>])`);
    }
    if (!value) throw new Error('--outdir needs a folder');
    outDir = resolve(cwd, value);
  }
  return outDir;
}

/**
 * Empties the output folder, or creates it. Refuses a folder that holds anything a bundle
 * does not.
 * @param {string} outDir
 */
async function prepareOutDir(outDir) {
  let entries = [];
  try {
    entries = await readdir(outDir);
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  const foreign = entries.filter((name) => !bundleEntries.has(name));
  if (foreign.length > 0) {
    const named = foreign.slice(0, 3).join(', ');
    throw new Error(`${outDir} holds files that are not a UI bundle (${named}); not emptying it`);
  }
  for (const name of entries) await rm(join(outDir, name), { recursive: true, force: true });
  await mkdir(outDir, { recursive: true });
}

/**
 * Builds the bundle into a folder with the backend settings of `env`.
 * @param {string} distDir
 * @param {NodeJS.ProcessEnv} [env]
 */
export async function bundle(distDir, env = process.env) {
  const settings = settingsFrom(env);
  await prepareOutDir(distDir);

  const common = {
    absWorkingDir: uiDir,
    bundle: true,
    minify: true,
    logLevel: 'warning',
    legalComments: 'none',
  };

  await build({
    ...common,
    entryPoints: { app: 'src/main.js' },
    outdir: distDir,
    format: 'esm',
    platform: 'browser',
    target: ['es2022'],
    define: {
      SUPABASE_URL: JSON.stringify(settings.SUPABASE_URL),
      SUPABASE_PUBLISHABLE_KEY: JSON.stringify(settings.SUPABASE_PUBLISHABLE_KEY),
    },
  });

  // Fonts keep their package names under fonts/, referred to relatively from the style sheet,
  // so the page works from any origin that serves dist/ as it is.
  await build({
    ...common,
    entryPoints: { styles: 'src/screens/styles.css' },
    outdir: distDir,
    loader: { '.woff2': 'file', '.woff': 'file' },
    assetNames: 'fonts/[name]',
  });

  await copyFile(join(uiDir, 'index.html'), join(distDir, 'index.html'));

  const files = await listFiles(distDir);
  let total = 0;
  for (const file of files) total += (await stat(join(distDir, file))).size;
  const gzipped = (/** @type {string} */ file) =>
    gzipSync(readFileSync(join(distDir, file)), { level: 9 }).length;
  const kib = (/** @type {number} */ bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
  console.log(`${distDir}: ${files.length} files, ${kib(total)}`);
  for (const file of ['app.js', 'styles.css', 'index.html']) {
    const raw = (await stat(join(distDir, file))).size;
    console.log(`  ${file}: ${kib(raw)} raw, ${kib(gzipped(file))} gzip`);
  }
  console.log(`  backend: ${settings.SUPABASE_URL}`);
  // The web view parses the script at every start, hidden at login too; a library part pulled
  // in by mistake shows here rather than in the start-up cost.
  const script = gzipped('app.js');
  if (script > maxScriptGzipBytes) {
    throw new Error(`app.js is ${kib(script)} gzip, over the ${kib(maxScriptGzipBytes)} budget`);
  }
}

async function main() {
  await bundle(outDirFrom(process.argv.slice(2)));
}

/** @param {string} dir @param {string} [prefix] @returns {Promise<string[]>} */
async function listFiles(dir, prefix = '') {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...(await listFiles(join(dir, entry.name), rel)));
    else out.push(rel);
  }
  return out.sort();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`build: ${error?.message ?? error}`);
    process.exit(1);
  });
}
