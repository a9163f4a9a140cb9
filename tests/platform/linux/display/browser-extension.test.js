// The browser extension in Debian's chromium, against the companion's sampling pass and its
// channel (site_probe) and the real bridge: pages under real host names (mapped to a local
// server), tabs switched as a user would, and the samples the pass gives for them. Runs inside
// tests/support/with-desktop.js (DISPLAY, openbox, the session bus).

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { classify } from '../../../../ui/src/classifier.js';
import { followLines } from '../../../support/lines.js';
import { waitFor } from '../../../support/wait.js';

const run = promisify(execFile);
const bin = process.env.KORVANE_BIN ?? '';
const extensionDir = process.env.KORVANE_EXTENSION_DIR ?? '';
const artifacts = process.env.KORVANE_ARTIFACTS ?? join(tmpdir(), 'korvane-artifacts');
const ids = JSON.parse(
  readFileSync(new URL('../../../../data/browser-extension.json', import.meta.url), 'utf8'),
);
/** The figures this run measured, printed at the end and kept in the artifacts. */
const figures = {};

// The sites are served over https, as browsers insist for the HSTS-preloaded ones, with a
// certificate made for the run; Chromium is told to accept it.
const keys = mkdtempSync(join(tmpdir(), 'korvane-tls-'));
await run('openssl', [
  'req',
  '-x509',
  '-newkey',
  'rsa:2048',
  '-nodes',
  '-days',
  '1',
  '-subj',
  '/CN=korvane-test',
  '-keyout',
  join(keys, 'key.pem'),
  '-out',
  join(keys, 'cert.pem'),
]);
// Every page has a title of its own, so a sample's title tells which tab it was taken from.
const tls = {
  key: readFileSync(join(keys, 'key.pem')),
  cert: readFileSync(join(keys, 'cert.pem')),
};
const server = createServer(tls, (request, response) => {
  const url = new URL(request.url ?? '/', `http://${request.headers.host}`);
  const title = `${url.hostname}${url.pathname}${url.search.includes('private') ? ' private' : ''}`;
  // Only the host and the path's first segment may reach the companion; the rest of the
  // address and the title are the extension's to keep.
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  response.end(`<!doctype html><title>${title}</title><h1>${title}</h1>`);
});

let home = '';
let probe;
let probeOut;
let chromium;
let devtools = '';
let port = 0;

const page = (host, path) => `https://${host}:${port}${path}`;

async function devtoolsCall(path, method = 'GET') {
  const response = await fetch(`${devtools}${path}`, { method });
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  const text = await response.text();
  return text.trimStart().startsWith('{') || text.trimStart().startsWith('[')
    ? JSON.parse(text)
    : text;
}

function samplesSince(at) {
  return probeOut.lines
    .filter((l) => l.at >= at && l.line.startsWith('{'))
    .map((l) => ({ at: l.at, ...JSON.parse(l.line) }));
}

/** The first sample after `at` that `match` accepts, and how long after `at` it came. */
async function sampleAfter(at, what, match, ms = 5000) {
  return probeOut.until(
    () => {
      const found = samplesSince(at).find((s) => s.sample && match(s.sample));
      return found ? { ...found, delay: found.at - at } : undefined;
    },
    {
      ms,
      failure: () => {
        const last = samplesSince(at)
          .slice(-3)
          .map((s) => JSON.stringify(s.sample));
        return new Error(`no sample ${what} within ${ms} ms; the last:\n${last.join('\n')}`);
      },
    },
  );
}

function bridgePid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      if (cmd.includes('korvane-site-bridge')) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

function processFigures(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const io = readFileSync(`/proc/${pid}/io`, 'utf8');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return {
    cpuTicks: Number(fields[11]) + Number(fields[12]),
    readCalls: Number(/syscr: (\d+)/.exec(io)?.[1]),
    readBytes: Number(/rchar: (\d+)/.exec(io)?.[1]),
    pssKiB: Number(/Pss:\s+(\d+)/.exec(rollup)?.[1]),
    rssKiB: Number(/Rss:\s+(\d+)/.exec(rollup)?.[1]),
  };
}

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  home = mkdtempSync(join(tmpdir(), 'korvane-browser-'));
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const userData = join(home, '.config', 'chromium');
  mkdirSync(userData, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
  };

  probe = spawn(join(bin, 'site_probe'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  probeOut = followLines(probe.stdout);
  await probeOut.until(() => probeOut.lines.find((l) => l.line.startsWith('ready')), {
    ms: 10000,
    failure: () => new Error('site_probe did not start'),
  });
  // The companion registered the bridge for the browser whose folder is there.
  const manifest = join(userData, 'NativeMessagingHosts', `${ids.bridgeName}.json`);
  assert.ok(existsSync(manifest), 'the per-user manifest was written');
  assert.deepEqual(JSON.parse(readFileSync(manifest, 'utf8')).allowed_origins, [
    `chrome-extension://${ids.chromiumId}/`,
  ]);

  const args = [
    `--user-data-dir=${userData}`,
    `--load-extension=${extensionDir}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--password-store=basic',
    '--remote-debugging-port=0',
    `--host-resolver-rules=MAP * 127.0.0.1`,
    '--ignore-certificate-errors',
    // Chromium turns --load-extension off by default now.
    '--disable-features=DisableLoadExtensionCommandLineSwitch',
    '--window-size=1200,800',
    page('www.youtube.com', '/watch?v=1'),
  ];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  chromium = spawn('chromium', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let chromiumLog = '';
  chromium.stderr.on('data', (chunk) => (chromiumLog += chunk));
  const portFile = join(userData, 'DevToolsActivePort');
  await waitFor('chromium to open its DevTools port', () => existsSync(portFile), {
    timeoutMs: 30000,
  }).catch((error) => {
    throw new Error(`${error.message}\n${chromiumLog.slice(-2000)}`);
  });
  devtools = `http://127.0.0.1:${readFileSync(portFile, 'utf8').split('\n')[0]}`;
  await waitFor('the extension to be loaded under its fixed id', async () =>
    (await devtoolsCall('/json/list')).some((t) =>
      t.url.startsWith(`chrome-extension://${ids.chromiumId}/`),
    ),
  );
});

after(async () => {
  chromium?.kill();
  probe?.stdin.end();
  probe?.kill();
  server.close();
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(
    join(artifacts, 'browser-extension-figures.json'),
    JSON.stringify(figures, null, 2),
  );
  console.log('figures:', JSON.stringify(figures));
});

test('Chromium: each tab switch gives samples with its host and section', async () => {
  const tabs = [
    ['www.youtube.com', '/watch?v=1', 'watch'],
    ['docs.google.com', '/document/d/1abc/edit', 'document'],
    ['www.instagram.com', '/reels/', 'reels'],
    ['www.instagram.com', '/', ''],
  ];
  const targets = [(await devtoolsCall('/json/list')).find((t) => t.type === 'page')];
  for (const [host, path] of tabs.slice(1))
    targets.push(await devtoolsCall(`/json/new?${page(host, path)}`, 'PUT'));
  await waitFor('the pages to load', async () => {
    const list = await devtoolsCall('/json/list');
    return tabs.every(([host, path]) =>
      list.some((l) => l.title === `${host}${new URL(page(host, path)).pathname}`),
    );
  });

  probe.stdin.write('on\n');
  const delays = [];
  const seen = [];
  for (let round = 0; round < 2; round += 1) {
    for (const [i, [host, , section]] of tabs.entries()) {
      const at = Date.now();
      await devtoolsCall(`/json/activate/${targets[i].id}`);
      const found = await sampleAfter(
        at,
        `for ${host} "${section}"`,
        (s) => s.domain === host && s.section === section,
      );
      delays.push(found.delay);
      seen.push(found.sample);
      assert.ok(found.delay <= 2000, `${host}/${section} after ${found.delay} ms`);
    }
  }
  figures.tabSwitchToSampleMs = {
    max: Math.max(...delays),
    median: delays.sort((a, b) => a - b)[Math.floor(delays.length / 2)],
    all: delays,
  };
  // What the session makes of them: the site rules, not the titles.
  assert.equal(classify(seen[0], 'code'), 'distract');
  assert.equal(classify(seen[1], 'code'), 'work');
  assert.equal(classify(seen[2], 'social'), 'distract');
  assert.equal(classify(seen[3], 'social'), 'work');
  assert.equal(classify(seen[3], 'code'), 'distract');
  for (const sample of seen) assert.equal(sample.appId, 'chromium');
});

test('Chromium: a browser page and a private window give no site', async () => {
  let at = Date.now();
  const settings = await devtoolsCall('/json/new?chrome://version', 'PUT');
  await devtoolsCall(`/json/activate/${settings.id}`);
  await sampleAfter(at, 'without a site for chrome://version', (s) => s.domain === null);

  // A private window: the running browser opens it when asked from the command line, as a
  // desktop's "New Incognito window" action does.
  at = Date.now();
  await run('chromium', [
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    `--user-data-dir=${join(home, '.config', 'chromium')}`,
    '--incognito',
    page('www.youtube.com', '/watch?private'),
  ]);
  const privateSample = await sampleAfter(
    at,
    'of the private page',
    (s) => (s.title ?? '').includes('private'),
    10000,
  );
  const later = Date.now();
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const fromPrivate = samplesSince(privateSample.at).filter(
    (s) => s.at <= later + 1500 && (s.sample?.title ?? '').includes('private'),
  );
  assert.ok(fromPrivate.length > 0);
  for (const s of fromPrivate) assert.equal(s.sample.domain, null, JSON.stringify(s.sample));
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+w']);
  // Back in the normal window, whose tab is the browser page: still no site.
  at = Date.now();
  await sampleAfter(at, 'from the normal window again', (s) =>
    (s.title ?? '').startsWith('About Version'),
  );
  const youtube = (await devtoolsCall('/json/list')).find((t) => t.url.includes('watch?v=1'));
  at = Date.now();
  await devtoolsCall(`/json/activate/${youtube.id}`);
  await sampleAfter(
    at,
    'with the site of the tab switched to',
    (s) => s.domain === 'www.youtube.com',
  );
});

test('Chromium: not sampling, the extension sends nothing and the bridge idles', async () => {
  const pid = bridgePid();
  assert.ok(pid, 'the browser started the bridge');
  probe.stdin.write('off\n');
  await new Promise((resolve) => setTimeout(resolve, 500));
  const before = processFigures(pid);
  const list = (await devtoolsCall('/json/list')).filter((t) => t.type === 'page');
  const started = Date.now();
  for (let i = 0; i < 6; i += 1) {
    await devtoolsCall(`/json/activate/${list[i % list.length].id}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  await new Promise((resolve) => setTimeout(resolve, 7000));
  const seconds = (Date.now() - started) / 1000;
  const afterwards = processFigures(pid);
  assert.equal(afterwards.readBytes, before.readBytes, 'the bridge read nothing from the browser');
  const ticksPerSecond = 100;
  figures.bridgeNotSampling = {
    seconds,
    cpuPercent: ((afterwards.cpuTicks - before.cpuTicks) / ticksPerSecond / seconds) * 100,
    readCalls: afterwards.readCalls - before.readCalls,
    pssKiB: afterwards.pssKiB,
    rssKiB: afterwards.rssKiB,
  };
});
