import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KEEP_ALIVE_MS, RECONNECT_MS, startReporter } from '../src/reporter.js';

const BRIDGE_NAME = 'app.example.bridge';

function event() {
  /** @type {Function[]} */
  const listeners = [];
  return {
    addListener: (fn) => listeners.push(fn),
    fire: (...args) => listeners.forEach((fn) => fn(...args)),
  };
}

// A browser with windows of tabs, one port at a time to the bridge, and a hand-driven clock.
function fakeBrowser() {
  const browser = {
    windows: [
      {
        id: 1,
        focused: true,
        incognito: false,
        tabs: [{ url: 'https://www.youtube.com/watch?v=1', active: true }],
      },
    ],
    ports: [],
    connectFails: false,
    clock: 0,
    intervals: new Map(),
    timeouts: [],
  };
  const api = {
    windows: {
      onFocusChanged: event(),
      getLastFocused: async () => browser.windows.find((w) => w.focused) ?? browser.windows[0],
    },
    tabs: {
      onActivated: event(),
      onUpdated: event(),
      onRemoved: event(),
      query: async ({ windowId }) =>
        browser.windows.find((w) => w.id === windowId).tabs.filter((t) => t.active),
    },
    runtime: {
      lastError: undefined,
      connectNative(name) {
        assert.equal(name, BRIDGE_NAME);
        if (browser.connectFails) throw new Error('Specified native messaging host not found.');
        const port = { sent: [], onMessage: event(), onDisconnect: event() };
        port.postMessage = (m) => port.sent.push(m);
        browser.ports.push(port);
        return port;
      },
    },
  };
  let nextId = 1;
  const timers = {
    now: () => browser.clock,
    setInterval: (fn, ms) => {
      const id = nextId++;
      browser.intervals.set(id, { fn, ms, next: browser.clock + ms });
      return id;
    },
    clearInterval: (id) => browser.intervals.delete(id),
    setTimeout: (fn, ms) => browser.timeouts.push({ fn, at: browser.clock + ms }),
  };
  browser.advance = async (ms) => {
    const end = browser.clock + ms;
    for (;;) {
      const due = [...browser.intervals.values()].filter((t) => t.next <= end);
      const timeouts = browser.timeouts.filter((t) => t.at <= end);
      if (due.length === 0 && timeouts.length === 0) break;
      for (const t of due) {
        browser.clock = Math.max(browser.clock, t.next);
        t.next += t.ms;
        t.fn();
      }
      for (const t of timeouts) {
        browser.clock = Math.max(browser.clock, t.at);
        browser.timeouts.splice(browser.timeouts.indexOf(t), 1);
        t.fn();
      }
    }
    browser.clock = end;
    await settle();
  };
  browser.port = () => browser.ports.at(-1);
  return { browser, api, timers };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const site = (host, section, focused = true) => ({ type: 'site', focused, host, section });

async function sampling(on, browser) {
  browser.port().onMessage.fire({ type: 'sampling', on });
  await settle();
}

test('silent until the companion samples, then one report per change', async () => {
  const { browser, api, timers } = fakeBrowser();
  const reporter = startReporter(api, BRIDGE_NAME, timers);
  api.tabs.onActivated.fire({ tabId: 1 });
  await settle();
  assert.deepEqual(browser.port().sent, [], 'nothing before sampling');

  await sampling(true, browser);
  assert.deepEqual(browser.port().sent, [site('www.youtube.com', 'watch')]);

  // Another video on the same site and section, and a repeated event: nothing new to say.
  browser.windows[0].tabs[0].url = 'https://www.youtube.com/watch?v=2';
  api.tabs.onUpdated.fire(1, { url: browser.windows[0].tabs[0].url }, browser.windows[0].tabs[0]);
  await reporter.refresh();
  assert.equal(browser.port().sent.length, 1);

  // A navigation by the history API arrives as an updated address.
  browser.windows[0].tabs[0].url = 'https://www.youtube.com/shorts/x';
  api.tabs.onUpdated.fire(1, { url: browser.windows[0].tabs[0].url }, browser.windows[0].tabs[0]);
  await settle();
  assert.deepEqual(browser.port().sent.at(-1), site('www.youtube.com', 'shorts'));

  // An update of a tab in the background changes nothing.
  const background = { url: 'https://news.example/', active: false };
  browser.windows[0].tabs.push(background);
  api.tabs.onUpdated.fire(2, { url: background.url }, background);
  await settle();
  assert.equal(browser.port().sent.length, 2);

  // Switching tabs.
  browser.windows[0].tabs[0].active = false;
  background.active = true;
  api.tabs.onActivated.fire({ tabId: 2 });
  await settle();
  assert.deepEqual(browser.port().sent.at(-1), site('news.example', ''));
});

test('window focus, private windows and browser pages', async () => {
  const { browser, api, timers } = fakeBrowser();
  startReporter(api, BRIDGE_NAME, timers);
  await sampling(true, browser);
  browser.windows.push({
    id: 2,
    focused: false,
    incognito: true,
    tabs: [{ url: 'https://secret.example/a', active: true }],
  });
  browser.windows.push({
    id: 3,
    focused: false,
    incognito: false,
    tabs: [{ url: 'chrome://settings/', active: true }],
  });
  const focus = async (id) => {
    browser.windows.forEach((w) => (w.focused = w.id === id));
    api.windows.onFocusChanged.fire(id ?? -1);
    await settle();
  };
  await focus(2);
  assert.deepEqual(browser.port().sent.at(-1), site(null, null));
  await focus(3);
  assert.equal(browser.port().sent.length, 2, 'no site and no site again is not news');
  await focus(null); // another program in front
  assert.deepEqual(browser.port().sent.at(-1), site('www.youtube.com', 'watch', false));
  await focus(1);
  assert.deepEqual(browser.port().sent.at(-1), site('www.youtube.com', 'watch'));
  assert.ok(browser.port().sent.every((m) => m.host !== 'secret.example'));
});

test('a keep-alive after a quiet while, and silence once sampling stops', async () => {
  const { browser, api, timers } = fakeBrowser();
  startReporter(api, BRIDGE_NAME, timers);
  await sampling(true, browser);
  await browser.advance(KEEP_ALIVE_MS - 1);
  assert.equal(browser.port().sent.length, 1);
  await browser.advance(1);
  assert.deepEqual(browser.port().sent.at(-1), { type: 'keepalive' });
  await browser.advance(KEEP_ALIVE_MS * 3);
  assert.equal(browser.port().sent.length, 5);

  await sampling(false, browser);
  const before = browser.port().sent.length;
  browser.windows[0].tabs[0].url = 'https://docs.google.com/document/d/1';
  api.tabs.onUpdated.fire(1, { url: browser.windows[0].tabs[0].url }, browser.windows[0].tabs[0]);
  await browser.advance(KEEP_ALIVE_MS * 4);
  assert.equal(browser.port().sent.length, before, 'not sampling: nothing at all');

  // Sampling again: the current site at once, even if it was the last one sent before.
  await sampling(true, browser);
  assert.deepEqual(browser.port().sent.at(-1), site('docs.google.com', 'document'));
});

test('a missing or closed bridge is tried again quietly', async () => {
  const { browser, api, timers } = fakeBrowser();
  browser.connectFails = true;
  startReporter(api, BRIDGE_NAME, timers);
  assert.equal(browser.ports.length, 0);
  browser.connectFails = false;
  await browser.advance(RECONNECT_MS);
  assert.equal(browser.ports.length, 1);

  await sampling(true, browser);
  browser.port().onDisconnect.fire();
  await browser.advance(RECONNECT_MS);
  assert.equal(browser.ports.length, 2);
  // The new port starts out not sampling: events send nothing until the bridge says so.
  api.tabs.onActivated.fire({ tabId: 1 });
  await settle();
  assert.deepEqual(browser.port().sent, []);
});
