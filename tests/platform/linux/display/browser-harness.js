// What the real-browser tests share: sites under their real host names served by a local
// server, a private home and runtime folder, the companion's sampling pass with the extension's
// channel (site_probe) and its samples, and the bridge's figures from /proc.

import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { promisify } from 'node:util';

import { classify } from '../../../../ui/src/rules/classifier.js';
import { followLines } from '../../../support/lines.js';

const run = promisify(execFile);
export const bin = process.env.KORVANE_BIN ?? '';
export const ids = JSON.parse(
  readFileSync(new URL('../../../../data/browser-extension.json', import.meta.url), 'utf8'),
);

/** @param {number} ms */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Every page has a title of its own (host, path, and " private" for a query holding it), so a
 * sample's title tells which tab it was taken from. Only the host and the path's first segment
 * may reach the companion; the rest of the address and the title are the extension's to keep.
 * @param {{ tls: boolean }} options https with a certificate made for the run, or plain http
 */
export async function startSites({ tls }) {
  const handler = (request, response) => {
    const url = new URL(request.url ?? '/', `http://${request.headers.host}`);
    const title = `${url.hostname}${url.pathname}${url.search.includes('private') ? ' private' : ''}`;
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><title>${title}</title><h1>${title}</h1>`);
  };
  let server;
  if (tls) {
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
    const pair = {
      key: readFileSync(join(keys, 'key.pem')),
      cert: readFileSync(join(keys, 'cert.pem')),
    };
    server = createHttpsServer(pair, handler);
  } else {
    server = createHttpServer(handler);
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const scheme = tls ? 'https' : 'http';
  return {
    server,
    page: (host, path) => `${scheme}://${host}:${port}${path}`,
    title: (host, path) => `${host}${new URL(`${scheme}://${host}${path}`).pathname}`,
  };
}

/**
 * A home of its own with the browsers' configuration folders given (relative to it) made
 * beforehand, as an installed browser would have them, and the environment for it.
 * @param {string[]} browserFolders
 */
export function privateHome(browserFolders) {
  const home = mkdtempSync(join(tmpdir(), 'korvane-browser-'));
  const runtime = join(home, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  for (const folder of browserFolders) mkdirSync(join(home, folder), { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
  };
  return { home, env };
}

/**
 * site_probe in that home: the companion's registration, channel and sampling pass.
 * `on()`/`off()` switch sampling; `sampleAfter(at, what, match)` waits for the first sample
 * after `at` that `match` accepts and tells how long after `at` it came.
 */
export async function startProbe(env) {
  const child = spawn(join(bin, 'site_probe'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const out = followLines(child.stdout);
  await out.until(() => out.lines.find((l) => l.line.startsWith('ready')), {
    ms: 10000,
    failure: () => new Error('site_probe did not start'),
  });
  const samplesSince = (at) =>
    out.lines
      .filter((l) => l.at >= at && l.line.startsWith('{'))
      .map((l) => ({ at: l.at, ...JSON.parse(l.line) }));
  return {
    child,
    on: () => child.stdin.write('on\n'),
    off: () => child.stdin.write('off\n'),
    samplesSince,
    sampleAfter(at, what, match, ms = 5000) {
      return out.until(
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
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

/** The running bridge of the browser whose home is given, by its command line. */
export function bridgePid(home) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      const environ = readFileSync(`/proc/${name}/environ`, 'utf8');
      if (cmd.includes('korvane-site-bridge') && environ.includes(`HOME=${home}\0`))
        return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

/** CPU ticks, bytes and calls read, and memory of a process. */
export function processFigures(pid) {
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

/**
 * Not sampling: `act` switches tabs meanwhile; the bridge must read nothing from the browser.
 * Answers the bridge's CPU and memory over the quiet while.
 */
export async function quietBridge(pid, act, quietMs = 7000) {
  await sleep(500);
  const before = processFigures(pid);
  const started = Date.now();
  await act();
  await sleep(quietMs);
  const seconds = (Date.now() - started) / 1000;
  const after = processFigures(pid);
  return {
    readBytes: after.readBytes - before.readBytes,
    figures: {
      seconds,
      cpuPercent: ((after.cpuTicks - before.cpuTicks) / 100 / seconds) * 100,
      readCalls: after.readCalls - before.readCalls,
      pssKiB: after.pssKiB,
      rssKiB: after.rssKiB,
    },
  };
}

/** The four tabs each browser opens: host, path, and the section the extension must report. */
export const siteTabs = [
  ['www.youtube.com', '/watch?v=1', 'watch'],
  ['docs.google.com', '/document/d/1abc/edit', 'document'],
  ['www.instagram.com', '/reels/', 'reels'],
  ['www.instagram.com', '/', ''],
];

/**
 * Brings each of siteTabs to the front twice over (`activate(i)` does it the browser's way)
 * and waits, at most 2 s a switch, for the sample that names its host and section. What the
 * session makes of the first round's samples must be the site lists' states. Gives the samples,
 * the delays and the figure the tests print.
 */
export async function switchThroughSiteTabs(probe, activate) {
  const delays = [];
  const seen = [];
  for (let round = 0; round < 2; round += 1) {
    for (const [i, [host, , section]] of siteTabs.entries()) {
      const at = Date.now();
      await activate(i);
      const found = await probe.sampleAfter(
        at,
        `for ${host} "${section}"`,
        (s) => s.domain === host && s.section === section,
      );
      delays.push(found.delay);
      seen.push(found.sample);
      assert.ok(found.delay <= 2000, `${host}/${section} after ${found.delay} ms`);
    }
  }
  // What the session makes of them: the site lists, not the titles.
  assert.equal(classify(seen[0], 'code'), 'distract');
  assert.equal(classify(seen[1], 'code'), 'work');
  assert.equal(classify(seen[2], 'social'), 'distract');
  assert.equal(classify(seen[3], 'social'), 'work');
  return { seen, figure: { max: Math.max(...delays), all: delays } };
}
