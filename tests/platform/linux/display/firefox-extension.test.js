// The browser extension in Debian's Firefox ESR, unsigned (its preference allows that), against
// the companion's sampling pass and channel (site_probe) and the real bridge. Firefox has no
// host mapping switch; its DNS preference sends every name to 127.0.0.1, and the HSTS preload
// list is switched off so the sites can be plain http. Runs inside tests/support/with-desktop.js.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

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
const xpi = process.env.KORVANE_EXTENSION_XPI ?? '';
const artifacts = process.env.KORVANE_ARTIFACTS ?? join(tmpdir(), 'korvane-artifacts');
const figures = {};

let sites;
let home;
let probe;
let firefox;

const prefs = {
  'xpinstall.signatures.required': false,
  'extensions.autoDisableScopes': 0,
  'extensions.enabledScopes': 15,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'browser.aboutwelcome.enabled': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'network.dns.forceResolve': '127.0.0.1',
  'network.stricttransportsecurity.preloadlist': false,
  'dom.security.https_first': false,
  'browser.tabs.warnOnClose': false,
};

const keys = (...combo) => run('xdotool', ['key', '--clearmodifiers', ...combo]);

before(async () => {
  sites = await startSites({ tls: false });
  const made = privateHome(['.mozilla']);
  home = made.home;
  probe = await startProbe(made.env);
  const manifest = join(home, '.mozilla', 'native-messaging-hosts', `${ids.bridgeName}.json`);
  assert.ok(existsSync(manifest), 'the per-user manifest was written');
  assert.deepEqual(JSON.parse(readFileSync(manifest, 'utf8')).allowed_extensions, [ids.firefoxId]);

  // The add-on installed as a file in the profile, where Firefox picks up side-loaded ones.
  const profile = join(home, 'profile');
  mkdirSync(join(profile, 'extensions'), { recursive: true });
  copyFileSync(xpi, join(profile, 'extensions', `${ids.firefoxId}.xpi`));
  writeFileSync(
    join(profile, 'user.js'),
    Object.entries(prefs)
      .map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`)
      .join('\n'),
  );
  firefox = spawn(
    'firefox-esr',
    [
      '--profile',
      profile,
      '--no-remote',
      ...siteTabs.map(([host, path]) => sites.page(host, path)),
    ],
    { env: made.env, stdio: 'ignore' },
  );
  probe.on();
  // The add-on connects once Firefox has started it; the first sample with a site says so.
  await probe.sampleAfter(0, 'with a site from Firefox', (s) => s.domain !== null, 60000);
});

after(() => {
  firefox?.kill();
  probe?.stop();
  sites?.server.close();
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(
    join(artifacts, 'firefox-extension-figures.json'),
    JSON.stringify(figures, null, 2),
  );
  console.log('figures:', JSON.stringify(figures));
});

test('Firefox ESR: each tab switch gives samples with its host and section', async () => {
  // Alt+1 to Alt+4: the tabs by their place.
  const { seen, figure } = await switchThroughSiteTabs(probe, (i) => keys(`alt+${i + 1}`));
  figures.tabSwitchToSampleMs = figure;
  for (const sample of seen) assert.equal(sample.appId, 'firefox-esr');
});

test('Firefox ESR: an about: page and a private window give no site', async () => {
  let at = Date.now();
  await keys('ctrl+t');
  await probe.sampleAfter(at, 'without a site for a new tab', (s) => s.domain === null);
  await keys('ctrl+w');

  at = Date.now();
  await keys('ctrl+shift+p');
  await probe.sampleAfter(
    at,
    'from the private window',
    (s) => /private browsing/i.test(s.title ?? ''),
    10000,
  );
  await keys('ctrl+l');
  await run('xdotool', ['type', '--delay', '20', sites.page('www.youtube.com', '/watch?private')]);
  await keys('Return');
  const first = await probe.sampleAfter(
    at,
    'of the private page',
    (s) => (s.title ?? '').includes('private') && !/^mozilla/i.test(s.title ?? ''),
    10000,
  );
  await new Promise((resolve) => setTimeout(resolve, 1500));
  for (const s of probe.samplesSince(first.at))
    assert.equal(s.sample?.domain ?? null, null, JSON.stringify(s.sample));
  await keys('ctrl+shift+w');
  at = Date.now();
  await probe.sampleAfter(
    at,
    'with a site once the private window is gone',
    (s) => s.domain !== null,
  );
});

test('Firefox ESR: not sampling, the extension sends nothing and the bridge idles', async () => {
  const pid = bridgePid(home);
  assert.ok(pid, 'Firefox started the bridge');
  probe.off();
  const quiet = await quietBridge(pid, async () => {
    for (let i = 0; i < 6; i += 1) {
      await keys(`alt+${(i % 4) + 1}`);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  });
  assert.equal(quiet.readBytes, 0, 'the bridge read nothing from the browser');
  figures.bridgeNotSampling = quiet.figures;
});
