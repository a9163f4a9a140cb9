// The web view's own process dying under the shell (a crash, the out-of-memory killer): the
// document is loaded again and its tick goes on, and a page that keeps dying is brought back
// ever more slowly. Uses the fixture probe, whose page reports a tick every second.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';

import { eventually, launch, reports } from './desktop.js';

/** The pids of the processes whose parent is `pid` and whose name starts with `name`. */
function childrenNamed(pid, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const close = stat.lastIndexOf(')');
    const comm = stat.slice(stat.indexOf('(') + 1, close);
    const ppid = Number(stat.slice(close + 2).split(' ')[1]);
    if (ppid === pid && comm.startsWith(name)) found.push(Number(entry));
  }
  return found;
}

const webProcess = (app) =>
  eventually(() => childrenNamed(app.child.pid, 'WebKitWebProces')[0], { what: 'web process' });

const tickTimes = (app) =>
  reports(app, 'tick ').map(({ message }) => Number(message.split(' ')[2]));

test('a killed web process: the document is loaded again and ticks on within seconds', async () => {
  const app = launch('korvane_probe_fixture', { args: ['--hidden'] });
  try {
    await app.waitFor(/"message":"tick 3 /);
    const killed = await webProcess(app);
    const killedAt = Date.now();
    process.kill(killed, 'SIGKILL');

    await app.waitFor(/^loaded app:\/\/main\//, { count: 2, ms: 10000 });
    const before = tickTimes(app).filter((t) => t < killedAt).length;
    await eventually(() => tickTimes(app).filter((t) => t > killedAt).length >= 3, {
      ms: 10000,
      what: 'three ticks after the kill',
    });
    const firstAfter = tickTimes(app).find((t) => t > killedAt);
    assert.ok(
      firstAfter - killedAt < 3000,
      `first tick ${firstAfter - killedAt} ms after the kill`,
    );
    assert.ok(before >= 3, 'ticked before the kill');
    assert.match(
      app.stderr(),
      /the web view's process crashed; loading the document again in 0 ms/,
    );
    // The reloaded document is the same document with the same storage: its run count goes on.
    assert.equal(reports(app, 'runs 2').length, 1, 'the reloaded page finds its storage');
    assert.notEqual(await webProcess(app), killed);
    assert.equal(app.child.exitCode, null, 'the companion itself runs on');
  } finally {
    await app.stop();
  }
});

test('a web process that keeps dying is brought back after a growing wait', async () => {
  const app = launch('korvane_probe_fixture', { args: ['--hidden'] });
  try {
    await app.waitFor(/"message":"tick 1 /);
    for (let load = 2; load <= 3; load += 1) {
      process.kill(await webProcess(app), 'SIGKILL');
      await app.waitFor(/^loaded app:\/\/main\//, { count: load, ms: 10000 });
    }
    // The third death within moments of the second: two seconds' wait.
    const killedAt = Date.now();
    process.kill(await webProcess(app), 'SIGKILL');
    const [, , , fourth] = await app.waitFor(/^loaded app:\/\/main\//, { count: 4, ms: 10000 });
    assert.ok(fourth.at - killedAt >= 1900, `loaded ${fourth.at - killedAt} ms after the kill`);
    const waits = [...app.stderr().matchAll(/loading the document again in (\d+) ms/g)].map(
      ([, ms]) => Number(ms),
    );
    assert.deepEqual(waits, [0, 1000, 2000]);
  } finally {
    await app.stop();
  }
});
