// Bundles the UI document into dist/: index.html, one module script (app.js), one style sheet
// (styles.css) and the font files it names. dist/ is what the native build embeds, so it is
// emptied first and holds nothing else.
//
// Backend settings come from the environment variables SUPABASE_URL and
// SUPABASE_PUBLISHABLE_KEY; without them the bundle talks to the local development backend.
import { build } from 'esbuild';
import { copyFile, mkdir, readdir, rm, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const distDir = join(uiDir, 'dist');

export const defaultSettings = {
  SUPABASE_URL: 'http://127.0.0.1:54321',
  SUPABASE_PUBLISHABLE_KEY: 'sb_publishable_korvanedevelopmentkey0000000000',
};

/** @param {NodeJS.ProcessEnv} env */
export function settingsFrom(env) {
  return {
    SUPABASE_URL: env.SUPABASE_URL || defaultSettings.SUPABASE_URL,
    SUPABASE_PUBLISHABLE_KEY: env.SUPABASE_PUBLISHABLE_KEY || defaultSettings.SUPABASE_PUBLISHABLE_KEY,
  };
}

async function main() {
  const settings = settingsFrom(process.env);
  await rm(distDir, { recursive: true, force: true });
  await mkdir(distDir, { recursive: true });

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
    entryPoints: { styles: 'src/styles.css' },
    outdir: distDir,
    loader: { '.woff2': 'file', '.woff': 'file' },
    assetNames: 'fonts/[name]',
  });

  await copyFile(join(uiDir, 'index.html'), join(distDir, 'index.html'));

  const files = await listFiles(distDir);
  let total = 0;
  for (const file of files) total += (await stat(join(distDir, file))).size;
  console.log(`ui/dist: ${files.length} files, ${(total / 1024).toFixed(1)} KiB`);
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
    console.error(error);
    process.exit(1);
  });
}
