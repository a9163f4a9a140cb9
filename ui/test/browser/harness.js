// What the browser tests need: the built ui/dist served over local HTTP with the host's
// content security policy, Debian's chromium found on PATH, a fake host behind the page's
// message handler, and a fake backend answering at the build's default backend address.
import { createServer } from 'node:http';
import { access, mkdir, readFile } from 'node:fs/promises';
import { constants } from 'node:fs';
import { delimiter, dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { developmentSettings } from '../../src/backend/backend-settings.js';
import { defaultDesktopFacts } from '../support/fake-desktops.js';
import {
  hostSecretRules,
  keepRefusal,
  secretCommandRefusal,
} from '../support/host-secret-rules.js';

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const distDir = join(uiDir, 'dist');
export const artifactsDir = join(uiDir, '..', 'artifacts', 'ui');
export const backendUrl = developmentSettings().url;

// The policy the native host serves the document with.
export const contentSecurityPolicy = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self' data:",
  `connect-src 'self' ${backendUrl}`,
].join('; ');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/** Serves dist/ on a free local port. */
export async function serveDist() {
  await access(join(distDir, 'index.html')).catch(() => {
    throw new Error('ui/dist/index.html is missing: run `npm run build` first');
  });
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(
      /^(\.\.[/\\])+/,
      '',
    );
    const file = join(distDir, path === '/' ? 'index.html' : path);
    if (!file.startsWith(distDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': contentTypes[extname(file)] ?? 'application/octet-stream',
        'content-security-policy': contentSecurityPolicy,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** The system's chromium on PATH; the tests never download a browser. */
export async function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        await access(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('chromium is not on PATH (Debian package "chromium")');
}

/**
 * Init script run in the page before its own: a fake host behind
 * window.webkit.messageHandlers.korvane that speaks JSON text both ways, optional local
 * storage entries, and a record of policy violations.
 * `secrets` are what the credential store holds at start; with `keyringLocked` it refuses every
 * call as a locked keyring does until the page asks it to unlock. `shellExtension` is the host's
 * answer to shell_extension_state.
 * @param {{storage?: Record<string, string>, samples?: object[], startAtLogin?: boolean,
 *   desktopFacts?: object, secrets?: Record<string, string>, keyringLocked?: boolean,
 *   shellExtension?: {state: string, uuid: string}}} setup
 */
export function pageSetup(setup) {
  // The page gets the script as text, so the host's refusals go with it as text: the same
  // functions and rules the Node fakes use.
  return new Function(
    'setup',
    `const rules = ${JSON.stringify(hostSecretRules)};
    const secretCommandRefusal = ${secretCommandRefusal.toString()};
    const keepRefusal = ${keepRefusal.toString()};
    const defaults = { desktopFacts: ${JSON.stringify(defaultDesktopFacts)} };
    return (${pageScript.toString()})(setup, rules, secretCommandRefusal, keepRefusal, defaults);`,
  );
}

/**
 * @param {{storage?: Record<string, string>, samples?: object[], startAtLogin?: boolean,
 *   desktopFacts?: object, secrets?: Record<string, string>, keyringLocked?: boolean,
 *   shellExtension?: {state: string, uuid: string}}} setup
 * @param {{names: string[], maxBytes: number}} rules the host's secret rules
 * @param {typeof secretCommandRefusal} refuseSecretCommand
 * @param {typeof keepRefusal} refuseKeep
 * @param {{desktopFacts: object}} defaults what the host answers unless the test says otherwise
 */
function pageScript(setup, rules, refuseSecretCommand, refuseKeep, defaults) {
  return (({
    storage,
    samples,
    startAtLogin,
    desktopFacts,
    secrets: held,
    keyringLocked,
    shellExtension,
  }) => {
    window.__hostCalls = [];
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
    for (const [key, value] of Object.entries(storage ?? {})) localStorage.setItem(key, value);
    // `samples` are what the sampler has taken by the page's first drain after it starts
    // tracking. Like the real sampler, it takes none while tracking is off: a drain then gets
    // nothing, and stopping drops what was not drained.
    let tracking = false;
    let pending = [];
    let startAtLoginOn = startAtLogin ?? false;
    // A credential store that answers at once, as an unlocked keyring does (or refuses every
    // call as a locked one does until the page asks it to unlock), and refuses what the host
    // refuses.
    const secrets = new Map(Object.entries(held ?? {}));
    let locked = keyringLocked ?? false;
    const refuse = (text) => {
      if (text !== null) throw new Error(text);
    };
    const unlocked = () => {
      if (locked) throw new Error('locked: the collection is locked');
    };
    const answers = {
      read_secret: ({ name }) => {
        refuse(refuseSecretCommand(rules, 'read_secret', name));
        unlocked();
        return secrets.get(name) ?? null;
      },
      write_secret: ({ name, value }) => {
        refuse(refuseSecretCommand(rules, 'write_secret', name, value));
        unlocked();
        secrets.set(name, value);
        return null;
      },
      delete_secret: ({ name }) => {
        refuse(refuseSecretCommand(rules, 'delete_secret', name));
        unlocked();
        secrets.delete(name);
        return null;
      },
      unlock_secret_store: () => {
        locked = false;
        return true;
      },
      // As the host does once its web view has cleared local storage: what the page kept comes back.
      clear_web_storage: ({ keep }) => {
        refuse(refuseKeep(rules, keep));
        localStorage.clear();
        for (const [key, value] of Object.entries(keep)) localStorage.setItem(key, value);
        return null;
      },
      shell_extension_state: () => ({
        state: 'not_needed',
        uuid: '',
        detail: '',
        ...shellExtension,
      }),
      device_info: () => ({ platform: 'linux', name: 'Test computer' }),
      // An X11 desktop where everything works, unless the test hands in another.
      desktop_facts: () => desktopFacts ?? defaults.desktopFacts,
      start_tracking: () => {
        if (!tracking) pending = samples ?? [];
        tracking = true;
        return null;
      },
      stop_tracking: () => {
        tracking = false;
        pending = [];
        return null;
      },
      drain_samples: () => {
        const out = pending;
        pending = [];
        return out;
      },
      dev_log: () => null,
      'plugin:autostart|is_enabled': () => startAtLoginOn,
      'plugin:autostart|enable': () => {
        startAtLoginOn = true;
        return null;
      },
      'plugin:autostart|disable': () => {
        startAtLoginOn = false;
        return null;
      },
    };
    window.webkit = {
      messageHandlers: {
        korvane: {
          // Answers in the host's envelope, refusals included, as the real channel does.
          postMessage: async (text) => {
            const { id, cmd, args } = JSON.parse(text);
            window.__hostCalls.push(cmd);
            const answer = answers[cmd];
            try {
              if (!answer) throw new Error(`unknown command ${cmd}`);
              return JSON.stringify({ id, ok: true, result: answer(args ?? {}) });
            } catch (failure) {
              return JSON.stringify({ id, ok: false, error: failure.message });
            }
          },
        },
      },
    };
  })(setup);
}

/** A structurally valid, unsigned access token; the fake backend never checks signatures. */
export function fakeAccessToken(userId, expSec) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub: userId, exp: expSec, role: 'authenticated' })}.c2ln`;
}

/**
 * Routes every request to the backend's address to a fake that answers the calls the
 * companion makes. `handlers` maps "METHOD /path" to a function of the parsed body giving
 * [status, body]; unknown calls answer 404 and are recorded.
 * @param {import('playwright-core').BrowserContext} context
 * @param {Record<string, (body: any, request: any) => [number, any]>} handlers
 */
export async function routeBackend(context, handlers) {
  const calls = [];
  await context.route(`${backendUrl}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const key = `${request.method()} ${url.pathname}`;
    calls.push(key);
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': '*',
      'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
    };
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 204, headers: cors });
      return;
    }
    const handler = handlers[key];
    if (!handler) {
      await route.fulfill({
        status: 404,
        headers: cors,
        contentType: 'application/json',
        body: '{"message":"not found"}',
      });
      return;
    }
    let body = null;
    try {
      body = request.postDataJSON();
    } catch {
      body = null;
    }
    const [status, answer] = handler(body, request);
    await route.fulfill({
      status,
      headers: cors,
      contentType: 'application/json',
      body: answer === undefined ? '' : JSON.stringify(answer),
    });
  });
  return calls;
}

/**
 * What one test file needs before its first test: the built document served, Chromium started
 * and the artifacts folder made. `close` ends the browser and the server.
 * @returns {Promise<{server: {url: string, close: () => Promise<void>}, browser: import('playwright-core').Browser, close: () => Promise<void>}>}
 */
export async function openBrowser() {
  const server = await serveDist();
  try {
    const browser = await chromium.launch({ executablePath: await findChromium(), headless: true });
    await mkdir(artifactsDir, { recursive: true });
    return {
      server,
      browser,
      /**
       * The document in a fresh context: the fake host set up from `setup` (what `pageSetup`
       * takes), the backend answered by `handlers`, the console's errors and the page's own
       * failures collected. The window is the companion's default unless the options say.
       * @param {object} setup
       * @param {Record<string, Function>} handlers
       * @param {import('playwright-core').BrowserContextOptions} [contextOptions]
       */
      async openPage(setup, handlers, contextOptions = {}) {
        const context = await browser.newContext({
          viewport: { width: 420, height: 640 },
          ...contextOptions,
        });
        const backendCalls = await routeBackend(context, handlers);
        const page = await context.newPage();
        /** @type {string[]} */
        const consoleErrors = [];
        page.on('console', (message) => {
          if (message.type() === 'error') consoleErrors.push(message.text());
        });
        page.on('pageerror', (error) => consoleErrors.push(String(error)));
        await page.addInitScript(pageSetup(setup), setup);
        await page.goto(server.url);
        return { context, page, backendCalls, consoleErrors };
      },
      close: async () => {
        await browser.close();
        await server.close();
      },
    };
  } catch (failure) {
    await server.close();
    throw failure;
  }
}

/**
 * The page's accessibility tree as Chromium builds it: the role, name and live-region setting
 * of every node that is not ignored.
 * @param {import('playwright-core').Page} page
 */
export async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes
    .filter((node) => !node.ignored)
    .map((node) => {
      const props = Object.fromEntries(
        (node.properties ?? []).map((p) => [p.name, p.value?.value]),
      );
      return { role: node.role?.value, name: node.name?.value ?? '', live: props.live };
    });
}
