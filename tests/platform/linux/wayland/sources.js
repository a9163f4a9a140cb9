// What the Wayland display tests share: windows with a chosen app id and title, the sources as
// wayland_tool shows them, and the checks every desktop family must pass. Runs inside
// with-wayland-desktop.sh, which provides WAYLAND_DISPLAY and the session bus.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { followLines } from '../../../support/lines.js';

export const run = promisify(execFile);
export const bin = process.env.KORVANE_BIN;
export const tool = join(bin, 'wayland_tool');

/** @param {number} ms */
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Lines of a child's stdout as they come, with the time each arrived. */
function follow(child) {
  const { lines, until } = followLines(child.stdout);
  return {
    lines,
    /** The first line from index `from` on that passes `probe`; rejects after `ms`. */
    waitFor(probe, { from = 0, ms = 10000, what = 'line' } = {}) {
      return until(() => lines.slice(from).find(({ line }) => probe(line)), {
        ms,
        failure: () => new Error(`no ${what} in ${ms} ms; last: ${lines.at(-1)?.line}`),
      });
    },
  };
}

/** The unique bus name of the connection that process `pid` opened. */
export async function busNameOf(pid) {
  const dbus = ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus'];
  const ask = async (...args) =>
    (await run('gdbus', ['call', '--session', ...dbus, '--method', ...args])).stdout.trim();
  const names = (await ask('org.freedesktop.DBus.ListNames')).match(/':[0-9.]+'/g);
  for (const quoted of names) {
    const name = quoted.slice(1, -1);
    const owner = await ask('org.freedesktop.DBus.GetConnectionUnixProcessID', name).catch(
      () => '',
    );
    if (owner === `(uint32 ${pid},)`) return name;
  }
  throw new Error(`no bus connection of ${pid}`);
}

/**
 * bus_impostor: another program taking the desktop's well-known `names`, once it holds them all.
 * `calls()` are the calls it has received ("call METHOD from SENDER"); `stop()` lets the names go.
 */
export async function impostor(names) {
  const child = spawn(join(bin, 'bus_impostor'), names, { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = follow(child);
  for (const name of names) {
    await out.waitFor((line) => line === `owned ${name}`, { what: `${name} taken` });
  }
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    calls: () => out.lines.map(({ line }) => line).filter((line) => line.startsWith('call ')),
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

/** A copy of a program of the build at a path of its own, which nothing names. */
export function strangerCopy(program) {
  const copy = join(mkdtempSync(join(tmpdir(), 'korvane-stranger-')), program);
  copyFileSync(join(bin, program), copy);
  return copy;
}

/**
 * A GTK window on the Wayland display. `program` is the test window or a copy of it (the copy's
 * file name is what the companion names the application by).
 */
export async function openWindow({ program = join(bin, 'wl_window'), appId, title }) {
  const child = spawn(program, [appId, title], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = follow(child);
  await out.waitFor((line) => line === 'shown', { what: `${appId} shown` });
  return {
    child,
    pid: child.pid,
    setTitle: (text) => child.stdin.write(`${text}\n`),
    close: () => {
      child.stdin.end();
      child.kill();
    },
  };
}

/** A copy of the test window named like a browser, in a folder with spaces and non-ASCII. */
export function browserProgram() {
  const folder = join(mkdtempSync(join(tmpdir(), 'korvane-wayland-')), 'Browser Dir ü');
  mkdirSync(folder);
  const program = join(folder, 'firefox');
  copyFileSync(join(bin, 'wl_window'), program);
  return program;
}

/**
 * wayland_tool watching a route: `latest()` is what it printed last, `until(probe)` waits for a
 * state that passes `probe` and gives the time it was printed. `stop()` closes its stdin, which
 * makes it destroy its sources and exit.
 */
export async function watch(route, { program = tool, via = [] } = {}) {
  // `via`: a command that runs the program (["unshare", "--mount"]).
  const [command, ...args] = [...via, program, 'watch', route];
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const out = follow(child);
  const first = await Promise.race([
    out.waitFor(() => true, { what: `${route} output` }),
    exited.then((code) => ({ line: `exited ${code}` })),
  ]);
  const parse = (line) => (line.startsWith('{') ? JSON.parse(line) : null);
  return {
    child,
    first: first.line,
    stderr: () => stderr,
    latest: () => parse(out.lines.at(-1)?.line ?? ''),
    /** Every state printed from index `from` of the lines on. */
    states: (from = 0) => out.lines.slice(from).map(({ line }) => parse(line)),
    lineCount: () => out.lines.length,
    async until(probe, { ms = 10000, what = 'state' } = {}) {
      const from = out.lines.length;
      const found = await out.waitFor(
        (line) => {
          const state = parse(line);
          return state !== null && probe(state);
        },
        { from: Math.max(0, from - 1), ms, what },
      );
      return { state: parse(found.line), at: found.at };
    },
    async stop() {
      child.stdin.end();
      return exited;
    },
  };
}

/**
 * The checks every route must pass: a browser in front gives its title, another program its
 * name and no title, a browser's new title shows within a second. `focus(pid)` puts a window
 * in front the way the family allows.
 */
export async function checkFocus(t, { route, focus }) {
  const browser = await openWindow({
    program: browserProgram(),
    appId: 'firefox',
    title: 'News — Example',
  });
  const other = await openWindow({ appId: 'org.example.Notes', title: 'Private notes' });
  const watcher = await watch(route);
  try {
    assert.ok(
      watcher.first.startsWith('{'),
      `${route} opened: ${watcher.first} ${watcher.stderr()}`,
    );
    await t.test('a browser in front gives its title', async () => {
      await focus(browser.pid);
      const { state } = await watcher.until((s) => s.focus?.pid === browser.pid, {
        what: 'the browser in front',
      });
      assert.deepEqual(state.focus, {
        appId: 'firefox',
        pid: browser.pid,
        title: 'News — Example',
      });
      assert.equal(state.sample.appId, 'firefox');
      assert.equal(state.sample.title, 'News — Example');
    });
    await t.test("a browser's new title shows within a second", async () => {
      const title = 'Grüße 😀 — second page';
      const before = Date.now();
      browser.setTitle(title);
      const { state, at } = await watcher.until((s) => s.sample?.title === title, {
        what: 'the new title',
      });
      console.log(`${route}: title change seen after ${at - before} ms`);
      assert.ok(at - before < 1000, `seen after ${at - before} ms`);
      assert.equal(state.focus.pid, browser.pid);
    });
    await t.test('another program gives its name and no title', async () => {
      await focus(other.pid);
      const { state } = await watcher.until((s) => s.focus?.pid === other.pid, {
        what: 'the other program in front',
      });
      assert.equal(state.focus.appId, 'org.example.Notes');
      assert.equal(state.sample.appId, 'wl_window');
      assert.equal(state.sample.appName, 'wl_window');
      assert.equal(state.sample.title, null);
    });
    await t.test('closing the window in front drops it', async () => {
      other.close();
      const { state } = await watcher.until((s) => s.focus?.pid !== other.pid, {
        what: 'the closed window gone',
      });
      assert.notEqual(state.sample?.appName, 'wl_window');
    });
  } finally {
    await watcher.stop();
    browser.close();
    other.close();
  }
}
