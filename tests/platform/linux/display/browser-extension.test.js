// The browser extension in Debian's chromium, against the companion's sampling pass and its
// channel (site_probe) and the real bridge: sites under their real host names (mapped to a local
// https server), tabs switched as a user would, and the samples the pass gives for them. Runs
// inside tests/support/with-desktop.js (DISPLAY, openbox, the session bus).

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { classify } from '../../../../ui/src/rules/classifier.js';
import { waitFor } from '../../../support/wait.js';
import {
  bridgePid,
  ids,
  privateHome,
  quietBridge,
  siteTabs,
  startProbe,
  startSites,
  switchThroughSiteTabs,
} from './browser-harness.js';

const run = promisify(execFile);
const extensionDir = process.env.KORVANE_EXTENSION_DIR ?? '';
const artifacts = process.env.KORVANE_ARTIFACTS ?? join(tmpdir(), 'korvane-artifacts');
/** The figures this run measured, printed at the end and kept in the artifacts. */
const figures = {};

let sites;
let home;
let probe;
let chromium;
let devtools = '';
const userData = () => join(home, '.config', 'chromium');
const rootArgs = () => (process.getuid?.() === 0 ? ['--no-sandbox'] : []);

async function devtoolsCall(path, method = 'GET') {
  const response = await fetch(`${devtools}${path}`, { method });
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  const text = (await response.text()).trimStart();
  return text.startsWith('{') || text.startsWith('[') ? JSON.parse(text) : text;
}

before(async () => {
  sites = await startSites({ tls: true });
  const made = privateHome(['.config/chromium']);
  home = made.home;
  probe = await startProbe(made.env);
  // The companion registered the bridge for the browser whose folder is there.
  const manifest = join(userData(), 'NativeMessagingHosts', `${ids.bridgeName}.json`);
  assert.ok(existsSync(manifest), 'the per-user manifest was written');
  assert.deepEqual(JSON.parse(readFileSync(manifest, 'utf8')).allowed_origins, [
    `chrome-extension://${ids.chromiumId}/`,
  ]);

  chromium = spawn(
    'chromium',
    [
      ...rootArgs(),
      `--user-data-dir=${userData()}`,
      `--load-extension=${extensionDir}`,
      '--no-first-run',
      '--no-default-browser-check',
      '--password-store=basic',
      '--remote-debugging-port=0',
      '--host-resolver-rules=MAP * 127.0.0.1',
      // The sites are HSTS-preloaded, so https it is, with the run's own certificate.
      '--ignore-certificate-errors',
      // Chromium turns --load-extension off by default now.
      '--disable-features=DisableLoadExtensionCommandLineSwitch',
      '--window-size=1200,800',
      sites.page('www.youtube.com', '/watch?v=1'),
    ],
    { env: made.env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  chromium.stderr.on('data', (chunk) => (log += chunk));
  const portFile = join(userData(), 'DevToolsActivePort');
  await waitFor('chromium to open its DevTools port', () => existsSync(portFile), {
    timeoutMs: 30000,
  }).catch((error) => {
    throw new Error(`${error.message}\n${log.slice(-2000)}`);
  });
  devtools = `http://127.0.0.1:${readFileSync(portFile, 'utf8').split('\n')[0]}`;
  await waitFor('the extension to be loaded under its fixed id', async () =>
    (await devtoolsCall('/json/list')).some((t) =>
      t.url.startsWith(`chrome-extension://${ids.chromiumId}/`),
    ),
  );
});

after(() => {
  chromium?.kill();
  probe?.stop();
  sites?.server.close();
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(
    join(artifacts, 'chromium-extension-figures.json'),
    JSON.stringify(figures, null, 2),
  );
  console.log('figures:', JSON.stringify(figures));
});

test('Chromium: each tab switch gives samples with its host and section', async () => {
  const targets = [(await devtoolsCall('/json/list')).find((t) => t.type === 'page')];
  for (const [host, path] of siteTabs.slice(1))
    targets.push(await devtoolsCall(`/json/new?${sites.page(host, path)}`, 'PUT'));
  await waitFor('the pages to load', async () => {
    const list = await devtoolsCall('/json/list');
    return siteTabs.every(([host, path]) => list.some((l) => l.title === sites.title(host, path)));
  });

  probe.on();
  const { seen, figure } = await switchThroughSiteTabs(probe, (i) =>
    devtoolsCall(`/json/activate/${targets[i].id}`),
  );
  figures.tabSwitchToSampleMs = figure;
  assert.equal(classify(seen[3], 'code'), 'distract');
  for (const sample of seen) assert.equal(sample.appId, 'chromium');
});

test('Chromium: a browser page and a private window give no site', async () => {
  let at = Date.now();
  const version = await devtoolsCall('/json/new?chrome://version', 'PUT');
  await devtoolsCall(`/json/activate/${version.id}`);
  await probe.sampleAfter(
    at,
    'without a site for chrome://version',
    (s) => (s.title ?? '').startsWith('About Version') && s.domain === null,
  );

  // A private window: the running browser opens it when asked from the command line, as a
  // desktop's "New Incognito window" action does.
  at = Date.now();
  await run('chromium', [
    ...rootArgs(),
    `--user-data-dir=${userData()}`,
    '--incognito',
    sites.page('www.youtube.com', '/watch?private'),
  ]);
  const first = await probe.sampleAfter(
    at,
    'of the private page',
    (s) => (s.title ?? '').includes('private'),
    10000,
  );
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const fromPrivate = probe
    .samplesSince(first.at)
    .filter((s) => (s.sample?.title ?? '').includes('private'));
  for (const s of fromPrivate) assert.equal(s.sample.domain, null, JSON.stringify(s.sample));

  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+w']);
  // Back in the normal window, whose tab is the browser page: still no site.
  at = Date.now();
  await probe.sampleAfter(at, 'from the normal window again', (s) =>
    (s.title ?? '').startsWith('About Version'),
  );
  const youtube = (await devtoolsCall('/json/list')).find((t) => t.url.includes('watch?v=1'));
  at = Date.now();
  await devtoolsCall(`/json/activate/${youtube.id}`);
  await probe.sampleAfter(
    at,
    'with the site of the tab switched to',
    (s) => s.domain === 'www.youtube.com',
  );
});

test('Chromium: not sampling, the extension sends nothing and the bridge idles', async () => {
  const pid = bridgePid(home);
  assert.ok(pid, 'the browser started the bridge');
  probe.off();
  const list = (await devtoolsCall('/json/list')).filter((t) => t.type === 'page');
  const quiet = await quietBridge(pid, async () => {
    for (let i = 0; i < 6; i += 1) {
      await devtoolsCall(`/json/activate/${list[i % list.length].id}`);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  });
  assert.equal(quiet.readBytes, 0, 'the bridge read nothing from the browser');
  figures.bridgeNotSampling = quiet.figures;
});

test('Chromium: after a long quiet while the extension still hears the companion', async () => {
  // A service worker without events is stopped after 30 s; the open port to the bridge is what
  // keeps this one running, so the next session's start reaches it.
  await new Promise((resolve) => setTimeout(resolve, 35000));
  const at = Date.now();
  probe.on();
  const found = await probe.sampleAfter(
    at,
    'with a site after the quiet while',
    (s) => s.domain !== null,
  );
  figures.samplingOnToSiteMs = found.delay;
});
