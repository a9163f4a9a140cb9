// The Windows page in the engine WebView2 runs on. No WebView2 runtime exists on this machine,
// so Debian's Chromium stands in for it: every request under the app origin is answered by the
// Windows window's own response code (run natively by e2e_windows_page_host: its files, headers,
// security policy and origin), and a `chrome.webview` stand-in carries the page's id-numbered
// messages to the real host core's command dispatch and its answers back, as WebView2's
// postMessage / PostWebMessageAsString do. The page boots, is linked through the development
// backend, answers the quit handshake, and meets a refused command as a refusal.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBackend, phoneFor } from './lib/backend.js';
import { checkBundle, required } from './lib/suite.js';
import { stop } from '../support/processes.js';
import { waitFor } from '../support/wait.js';
import { chromium } from '../../ui/node_modules/playwright-core/index.mjs';
import { findChromium } from '../../ui/test/browser/harness.js';

const settings = {
  pageHost: required('KORVANE_WINDOWS_PAGE_HOST'),
  devbackend: required('KORVANE_DEVBACKEND'),
  uiDist: required('KORVANE_UI_DIST'),
  artifacts: required('KORVANE_E2E_ARTIFACTS'),
  backendUrl: new URL(required('KORVANE_BACKEND_URL')).origin,
  backendPort: Number(new URL(required('KORVANE_BACKEND_URL')).port),
};

/**
 * The host tool as the window's side of the web view: requests and messages go in as lines,
 * its answers come back as lines, each waited for by what it names.
 */
function startPageHost(program) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const seen = [];
  const waiters = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    seen.push(message);
    for (const waiter of waiters) waiter();
  });
  let nextRequest = 1;
  const host = {
    child,
    seen,
    send: (message) => child.stdin.write(`${JSON.stringify(message)}\n`),
    /** The first line since `from` that `match` accepts. */
    next(match, from = 0, timeoutMs = 15000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = seen.slice(from).find(match);
          if (!found) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`the page host did not answer in ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    async request(uri) {
      const id = nextRequest++;
      const from = seen.length;
      host.send({ type: 'request', id, uri });
      return host.next((m) => m.type === 'response' && m.id === id, from);
    },
  };
  return host;
}

/** The CRLF header block the window hands CreateWebResourceResponse, as an object. */
function headersOf(block) {
  const headers = {};
  for (const line of block.split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0)
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

/** WebView2's `chrome.webview` as the page meets it, in front of the page's own script. */
function webviewStandIn() {
  window.__policyViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const listeners = [];
  window.chrome = window.chrome ?? {};
  window.chrome.webview = {
    // postMessage sends a string as it is; the host reads it with TryGetWebMessageAsString.
    postMessage: (message) => window.__korvanePost(String(message)),
    addEventListener: (type, listener) => {
      if (type === 'message') listeners.push(listener);
    },
    removeEventListener: () => {},
  };
  // PostWebMessageAsString: the page's listeners get the envelope's text as event.data.
  window.__korvaneDeliver = (text) => {
    const event = { data: text };
    for (const listener of listeners) listener(event);
  };
}

let backend;
let phone;
let host;
let browser;
let page;
let dir;
const served = [];

before(async () => {
  await checkBundle(settings);
  await rm(settings.artifacts, { recursive: true, force: true });
  await mkdir(settings.artifacts, { recursive: true });
  dir = await mkdtemp(join(tmpdir(), 'korvane-windows-page-'));
  const db = join(dir, 'backend.db');
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', TZ: 'UTC', HOME: dir };
  const started = await startBackend({
    bin: settings.devbackend,
    dir: settings.artifacts,
    db,
    env,
    port: settings.backendPort,
  });
  backend = started.server;
  phone = phoneFor({ bin: settings.devbackend, env, db, port: () => started.port });

  host = startPageHost(settings.pageHost);
  const ready = await host.next((m) => m.type === 'ready');
  settings.origin = ready.origin;
  settings.document = `${ready.origin}/${ready.document}`;

  browser = await chromium.launch({
    executablePath: await findChromium(),
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      // A document answered by request interception has no address of its own, so the engine
      // asks the user before it may reach a loopback address, here the development backend. The
      // hosted backend is public and never asks; the Windows window's answer to that request is
      // not what this suite shows.
      '--disable-features=LocalNetworkAccessChecks',
    ],
  });
  const context = await browser.newContext({ viewport: { width: 420, height: 640 } });
  // WebResourceRequested with a filter on the origin: every request there is the window's.
  await context.route(`${settings.origin}/**`, async (route) => {
    const answer = await host.request(route.request().url());
    served.push({ url: route.request().url(), status: answer.status, headers: answer.headers });
    await route.fulfill({
      status: answer.status,
      headers: headersOf(answer.headers),
      body: Buffer.from(answer.body, 'hex'),
    });
  });
  await context.exposeBinding('__korvanePost', async ({ frame }, message) => {
    // get_Source: the URI of the document that posted.
    host.send({ type: 'message', source: frame.url(), message });
  });
  await context.addInitScript(webviewStandIn);
  page = await context.newPage();
  // What the page said and what it could not load, for a failure's artifacts.
  const pageLog = [];
  settings.pageLog = pageLog;
  page.on('console', (message) => pageLog.push(`${message.type()}: ${message.text()}`));
  page.on('requestfailed', (request) =>
    pageLog.push(`failed: ${request.method()} ${request.url()} ${request.failure()?.errorText}`),
  );
  // Answers and scripts go into the page as the window's PostWebMessageAsString and ExecuteScript.
  let delivered = 0;
  const pump = setInterval(async () => {
    while (delivered < host.seen.length) {
      const message = host.seen[delivered++];
      try {
        if (message.type === 'post')
          await page.evaluate((text) => window.__korvaneDeliver(text), message.text);
        if (message.type === 'script') await page.evaluate(message.code);
      } catch {
        // the page is navigating; the page's call gives up after its own bound
      }
    }
  }, 20);
  settings.stopPump = () => clearInterval(pump);
  await page.goto(settings.document);
});

after(async () => {
  settings.stopPump?.();
  await page?.screenshot({ path: join(settings.artifacts, 'last.png') }).catch(() => {});
  if (settings.pageLog)
    await writeFile(join(settings.artifacts, 'page.log'), settings.pageLog.join('\n'));
  await browser?.close();
  if (host) {
    host.child.stdin.end();
    await new Promise((resolve) => {
      if (host.child.exitCode !== null) return resolve();
      host.child.once('exit', resolve);
      setTimeout(() => host.child.kill('SIGKILL'), 5000);
    });
  }
  if (backend) await stop(backend);
  if (dir) await rm(dir, { recursive: true, force: true });
});

test('the documents come with the Windows headers and nothing breaks the policy', async () => {
  await waitFor('the first screen', () =>
    page.getByRole('heading', { name: 'Link this computer' }).first().isVisible(),
  );
  const documentAnswer = served.find((s) => s.url === settings.document);
  assert.ok(documentAnswer, `the document was requested: ${served.map((s) => s.url).join(', ')}`);
  const headers = headersOf(documentAnswer.headers);
  assert.equal(documentAnswer.status, 200);
  assert.match(headers['content-security-policy'] ?? '', /default-src 'self'/);
  assert.ok(
    (headers['content-security-policy'] ?? '').includes(settings.backendUrl),
    'the policy lets the page reach the backend it was built for',
  );
  assert.equal(headers['x-content-type-options'], 'nosniff');
  const missing = await host.request(`${settings.origin}/no-such-file.js`);
  assert.equal(missing.status, 404);
  assert.deepEqual(await page.evaluate(() => window.__policyViolations), []);
});

test('the page is linked through the development backend', async () => {
  const codes = await waitFor('a pairing code at the backend', async () => {
    const open = await phone.codes();
    return open.length > 0 ? open : null;
  });
  assert.equal(codes[0].platform, 'windows', 'the page told the backend it runs on Windows');
  assert.equal(codes[0].name, 'Test PC');
  const shown = `${codes[0].code.slice(0, 4)}-${codes[0].code.slice(4)}`;
  await waitFor('the code on the screen', () => page.getByText(shown).first().isVisible());
  await phone.approve(codes[0].code);
  await waitFor(
    'the linked screen',
    () =>
      page
        .getByText(/Waiting for a session/i)
        .first()
        .isVisible(),
    {
      timeoutMs: 30000,
    },
  );
  // The start-at-login card names where a Windows user finds the companion.
  await waitFor('the start-at-login card', () =>
    page
      .getByText(/Starts hidden in the notification area,/)
      .first()
      .isVisible(),
  );
  const status = await phone.status();
  assert.ok(JSON.stringify(status).includes('Test PC'), JSON.stringify(status));
});

test('a session from the phone is sampled through the host and reaches the backend', async () => {
  await phone.start('code', 1);
  // The window in front is the code editor, work under the code profile.
  const segments = await waitFor(
    'a pushed segment',
    async () => {
      const held = await phone.segments();
      return held.length > 0 ? held : null;
    },
    { timeoutMs: 30000 },
  );
  assert.equal(segments[0].state, 'work', JSON.stringify(segments));
});

test('a command the host refuses reaches the page as a refusal', async () => {
  const answers = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const ids = new Set([9001, 9002]);
        const got = {};
        window.chrome.webview.addEventListener('message', (event) => {
          const data = JSON.parse(event.data);
          if (!ids.has(data?.id)) return;
          got[data.id] = data;
          if (Object.keys(got).length === ids.size) resolve(got);
        });
        window.chrome.webview.postMessage(JSON.stringify({ id: 9001, cmd: 'format_disk' }));
        window.chrome.webview.postMessage(
          JSON.stringify({ id: 9002, cmd: 'write_secret', args: { name: 'not-ours', value: 'x' } }),
        );
      }),
  );
  for (const id of ['9001', '9002']) {
    assert.equal(answers[id].ok, false, JSON.stringify(answers[id]));
    assert.equal(typeof answers[id].error, 'string');
  }
});

test('Quit is answered by the page before the loop ends', async () => {
  const from = host.seen.length;
  host.send({ type: 'quit' });
  const script = await host.next((m) => m.type === 'script', from);
  assert.match(script.code, /korvane-quit/);
  await host.next((m) => m.type === 'quit_ready', from, 10000);
  const ended = await host.next((m) => m.type === 'ended', from, 10000);
  assert.ok(ended);
});
